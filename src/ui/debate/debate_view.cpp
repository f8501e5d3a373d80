#include "ui/debate/debate_view.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

#include "term/join.h"
#include "term/style.h"
#include "ui/codepoints.h"
#include "ui/layout/model.h"

namespace ui {

namespace {

using term::BorderKind;
using term::Style;

constexpr size_t kChunk = 64 * 1024;

// Shown in place of the status of a running agent that asks permission.
constexpr const char* kAwaitingMark = "MENUNGGU JAWABAN";

constexpr const char* kKeys =
    "  ←/→: Pilih Agent  ·  k: Kill Agent  ·  Tab/Ctrl+D: Kembali ke Chat";
// While the selected agent awaits an answer.
constexpr const char* kAnswerKeys =
    "  ←/→: Pilih Agent  ·  y/n: Jawab Izin  ·  k: Kill Agent  ·  Tab/Ctrl+D: Kembali ke Chat";

int64_t bounded(int64_t n) {
  return std::clamp<int64_t>(n, -(1 << 20), 1 << 20);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool readAt(int fd, char* buf, size_t len, off_t offset) {
  size_t done = 0;
  while (done < len) {
    const ssize_t n = ::pread(fd, buf + done, len - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // an error, or the file shrank under us
    done += static_cast<size_t>(n);
  }
  return true;
}

Style statusStyle(const std::string& status) {
  if (status == "running") return Style().Foreground("#FBBF24").Bold();
  if (status == "completed") return Style().Foreground("#34D399");
  return Style().Foreground("#94A3B8");
}

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// More than `limit` code points keep limit − 3 of them (none when that is not
// positive) and end in "...".
std::string cutTask(const std::string& task, int64_t limit) {
  auto cps = SplitCodePoints(task);
  if (static_cast<int64_t>(cps.size()) <= limit) return task;
  std::string out;
  const int64_t keep = std::clamp<int64_t>(limit - 3, 0, static_cast<int64_t>(cps.size()));
  for (int64_t i = 0; i < keep; ++i) out += cps[static_cast<size_t>(i)];
  return out + "...";
}

}  // namespace

std::optional<std::string> readLogTail(const std::string& path, int64_t lines) {
  // Non-blocking, so that a FIFO in the log's place cannot stall a frame; a
  // link there, perhaps from a cloned repository, reads as no log.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (fd.get() < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return std::nullopt;

  // Chunks from the end backwards until the line feed before the first kept
  // line turns up, or the start of the file.
  std::vector<std::string> chunks;
  off_t end = st.st_size;
  int64_t found = 0;
  size_t skip = 0;  // bytes of the first chunk before the kept lines
  while (end > 0) {
    const size_t len = static_cast<size_t>(std::min<off_t>(end, kChunk));
    std::string chunk(len, '\0');
    if (!readAt(fd.get(), chunk.data(), len, end - static_cast<off_t>(len))) return std::nullopt;
    end -= static_cast<off_t>(len);
    bool done = lines <= 0;
    for (size_t i = len; i > 0 && !done; --i) {
      if (chunk[i - 1] == '\n' && ++found == lines) {
        skip = i;
        done = true;
      }
    }
    chunks.push_back(std::move(chunk));
    if (done) {
      if (lines <= 0) skip = chunks.back().size();
      break;
    }
  }

  std::string out;
  size_t total = chunks.back().size() - skip;
  for (size_t i = 0; i + 1 < chunks.size(); ++i) total += chunks[i].size();
  out.reserve(total);
  out.append(chunks.back(), skip);
  for (size_t i = chunks.size() - 1; i > 0; --i) out += chunks[i - 1];
  return out;
}

std::string MainModel::DebateView(int64_t panelWidth, int64_t panelHeight) const {
  panelWidth = bounded(panelWidth);
  panelHeight = bounded(panelHeight);
  // The last list of the agents (the poll's, or the one taken when a key
  // changed them): listing them afresh asks tmux about every agent, which
  // costs far more than a frame may take.
  const std::vector<ghost::GhostAgentInfo>& agents = Sidebar.GhostAgents;
  const int64_t leftWidth = std::min<int64_t>(panelWidth / 3, 32);

  std::string left = Style().Foreground("#A78BFA").Bold().Render("🤖 ACTIVE AGENTS") + "\n\n";
  if (agents.empty()) {
    left += Style().Foreground("#4B5563").Italic().Render(
        "Tidak ada agent aktif.\nKetik /ghost <task> untuk memulai.");
  }
  const auto now = std::chrono::system_clock::now();
  bool selectedAwaits = false;
  for (const ghost::GhostAgentInfo& agent : agents) {
    // One short read of the log's end per running agent, and at most a few run.
    const bool awaits = GhostMgr && agent.Status == "running" && GhostMgr->AwaitingAnswer(agent.ID);
    const bool selected = agent.ID == SelectedDebateAgentID;
    selectedAwaits = selectedAwaits || (selected && awaits);
    const Style item = selected ? Style().Foreground("#FFFFFF").Background("#5B21B6").Bold()
                                : Style().Foreground("#DDD6FE");
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.0f", agent.Runtime(now));
    left +=
        (selected ? "▸ " : "  ") +
        item.Render("#" + std::to_string(agent.ID) + ": " + cutTask(agent.Task, leftWidth - 6)) +
        "\n   " +
        (awaits ? statusStyle("running").Render(kAwaitingMark)
                : statusStyle(agent.Status).Render(upper(agent.Status))) +
        " · " + seconds + "s\n\n";
  }

  std::string content;
  const Style quiet = Style().Foreground("#4B5563").Italic();
  if (SelectedDebateAgentID == 0) {
    content = quiet.Render(
        "Pilih salah satu agent di panel kiri untuk melihat log aktivitas perdebatan secara "
        "real-time.");
  } else {
    auto it = std::find_if(agents.begin(), agents.end(), [this](const ghost::GhostAgentInfo& a) {
      return a.ID == SelectedDebateAgentID;
    });
    // Only the lines that can be shown are read: a log grows without bound.
    std::optional<std::string> log;
    if (it != agents.end() && !it->LogFile.empty()) {
      log = readLogTail(it->LogFile, std::max<int64_t>(0, panelHeight - 10));
    }
    content = log ? *log : quiet.Render("Menunggu output log...");
  }
  const std::string right = Style().Foreground("#FBBF24").Bold().Render(
                                "💬 LOG DISKUSI AGENT #" + std::to_string(SelectedDebateAgentID)) +
                            "\n\n" + content;

  const Style panel =
      Style().Border(BorderKind::kRounded).Height(static_cast<int>(panelHeight - 6));
  const std::string panels = term::JoinHorizontal({
      panel.BorderForeground("#2D3748")
          .Padding(1, 1)
          .Width(static_cast<int>(leftWidth))
          .Render(left),
      panel.BorderForeground("#5B21B6")
          .Padding(1, 2)
          .Width(static_cast<int>(panelWidth - leftWidth - 2))
          .Render(right),
  });
  const std::string footer = Style().Foreground("#6B7280").Italic().PaddingTop(1).Render(
      selectedAwaits ? kAnswerKeys : kKeys);
  return term::JoinVertical({panels, footer});
}

}  // namespace ui
