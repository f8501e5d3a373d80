/*
 * Keeps the selection of the debate view, draws it, and reads the log tails it shows. Keys become
 * intents for the caller to carry out. A refresh delivers the open questions, the clock and a log
 * tail, and drawing works from that stored state alone. Selecting, refreshing and drawing share
 * one test for an open question, so they agree on who is waiting. A log is drawn only under the
 * agent it was read for.
 */
#include "ui/debate/debate_view.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <set>
#include <vector>

#include "common/fd.h"
#include "term/join.h"
#include "term/style.h"
#include "term/text.h"
#include "ui/codepoints.h"
#include "ui/debate/debate.h"
#include "ui/keymap.h"

namespace ui {

namespace {

using term::BorderKind;
using term::Style;

// Bytes read per step from the end of a log, so a short tail of a huge file costs little.
constexpr size_t kChunk = 64 * 1024;

// Shown in place of the status of a running agent that asks permission.
constexpr const char* kAwaitingMark = "MENUNGGU JAWABAN";

// Back and next are settled inside Key; the other actions are handed to the caller as intents.
enum class Action { kBack, kNext, kAnswerYes, kAnswerNo, kKill, kClose };

// Built once, on first use, and shared by the key lookup and the footer. The "y/n" label sits on
// the yes row and stands for both answers.
const KeyMap<Action>& keys() {
  static const KeyMap<Action> map = {
      {Action::kBack, {"h", "left"}, "←/→", "Pilih Agent"},
      {Action::kNext, {"l", "right"}, "", ""},
      {Action::kAnswerYes, {"y", "Y"}, "y/n", "Jawab Izin"},
      {Action::kAnswerNo, {"n", "N"}, "", ""},
      {Action::kKill, {"k"}, "k", "Kill Agent"},
      {Action::kClose, {"esc", "tab", "ctrl+d"}, "Tab/Ctrl+D", "Kembali ke Chat"},
  };
  return map;
}

// The footer; the answer keys only while the selected agent awaits one.
// When another agent's question waits, the footer names it, as the answer
// keys answer only the agent whose question is in view.
std::string footerHints(bool answering, int64_t waitingElsewhere) {
  // A copy, as the shared map must keep its answer keys for Lookup.
  KeyMap<Action> shown = keys();
  if (!answering) {
    // Dropping the yes row is enough, because the no row carries no label of its own.
    std::erase_if(shown, [](const auto& b) { return b.Does == Action::kAnswerYes; });
  }
  std::string waiting;
  if (!answering && waitingElsewhere != 0) {
    waiting = "#" + std::to_string(waitingElsewhere) + " menunggu jawaban (pilih, lalu y/n)  ·  ";
  }
  return "  " + waiting + Hints(shown, "  ·  ", ": ");
}

// The status is tested as well as the set: the set dates from the last refresh, and an agent may
// have ended since.
bool awaits(const std::set<int64_t>& awaiting, const ghost::GhostAgentInfo& agent) {
  return agent.Status == "running" && awaiting.contains(agent.ID);
}

using qv::Fd;

// Fills buf with exactly len bytes or fails. pread may deliver less than asked, so it goes on from
// what has arrived, and an interrupted call is repeated.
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

// The awaiting mark borrows the "running" style; a status not named here gets the grey.
Style statusStyle(const std::string& status) {
  if (status == "running") return Style().Foreground("#FBBF24").Bold();
  if (status == "completed") return Style().Foreground("#34D399");
  return Style().Foreground("#94A3B8");
}

// Changes only the bytes a to z, so multi-byte characters stay whole whatever the locale.
std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

}  // namespace

std::optional<std::string> readLogTail(const std::string& path, int lines) {
  // Non-blocking, so that a FIFO in the log's place cannot stall a frame; a
  // link there, perhaps from a cloned repository, reads as no log.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (fd.get() < 0) return std::nullopt;
  struct stat st;
  // Asked of the open descriptor, so the answer concerns the very file that is read below. An
  // empty file ends here, which guarantees at least one chunk later.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return std::nullopt;

  // Chunks from the end backwards until the line feed before the first kept
  // line turns up, or the start of the file.
  std::vector<std::string> chunks;
  // The size from fstat fixes the end; what is appended during the read is left out.
  off_t end = st.st_size;
  // Counts line feeds across all chunks, so kept lines may span chunk borders.
  int64_t found = 0;
  size_t skip = 0;  // bytes of the first chunk before the kept lines
  while (end > 0) {
    const size_t len = static_cast<size_t>(std::min<off_t>(end, kChunk));
    std::string chunk(len, '\0');
    if (!readAt(fd.get(), chunk.data(), len, end - static_cast<off_t>(len))) return std::nullopt;
    end -= static_cast<off_t>(len);
    // With no lines wanted, one chunk is still read and then skipped whole: the result is an empty
    // text, not nullopt.
    bool done = lines <= 0;
    for (size_t i = len; i > 0 && !done; --i) {
      // For "a\nb\n" and 2 lines, the feed at index 3 is the first found and the one at index 1
      // the second. skip becomes 2 and "b\n" remains: "b" and an empty last line.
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
  // The last chunk collected is the earliest in the file and the only one cut. If the file has too
  // few lines, skip is still 0 and the whole file is returned.
  size_t total = chunks.back().size() - skip;
  for (size_t i = 0; i + 1 < chunks.size(); ++i) total += chunks[i].size();
  out.reserve(total);
  out.append(chunks.back(), skip);
  // The chunks were gathered back to front, so they are joined in reverse.
  for (size_t i = chunks.size() - 1; i > 0; --i) out += chunks[i - 1];
  return out;
}

int DebateLogLines(int height) {
  // Bounding first keeps the subtraction from overflowing. A height of 24 gives 14 lines, and 10
  // or less gives 0.
  return std::max(0, Bounded(height) - 10);
}

// Answers and the kill need a selected agent and otherwise give kNone. Only the arrow actions
// change state here: they move the selection and set Chosen, after which Refreshed leaves the
// selection alone.
DebateModel::Intent DebateModel::Key(const term::KeyMsg& key,
                                     const std::vector<ghost::GhostAgentInfo>& agents) {
  const auto action = Lookup(keys(), key.String());
  if (!action) return Intent::kNone;
  switch (*action) {
    case Action::kClose:
      return Intent::kClose;
    // Typed only while the agent's question is open, never twice for one.
    case Action::kAnswerYes:
      return SelectedDebateAgentID != 0 ? Intent::kAnswerYes : Intent::kNone;
    case Action::kAnswerNo:
      return SelectedDebateAgentID != 0 ? Intent::kAnswerNo : Intent::kNone;
    case Action::kKill:
      return SelectedDebateAgentID != 0 ? Intent::kKill : Intent::kNone;
    case Action::kBack:
    case Action::kNext:
      break;
  }
  if (agents.empty()) return Intent::kNone;
  Chosen = true;
  auto it = std::find_if(agents.begin(), agents.end(), [this](const ghost::GhostAgentInfo& a) {
    return a.ID == SelectedDebateAgentID;
  });
  // The selected agent is no longer listed, so either direction starts again at the first.
  if (it == agents.end()) {
    it = agents.begin();
  } else if (*action == Action::kBack) {
    // Both directions wrap: with agents 1, 2, 3, back from 1 gives 3 and next from 3 gives 1.
    it = it == agents.begin() ? agents.end() - 1 : it - 1;
  } else {
    it = it + 1 == agents.end() ? agents.begin() : it + 1;
  }
  SelectedDebateAgentID = it->ID;
  return Intent::kSelected;
}

// Relies on the list running from oldest to newest, and on Awaiting as the last refresh left it.
// With 1 and 2 running, 3 completed and no question open, the search from the back picks 2.
void DebateModel::Pick(const std::vector<ghost::GhostAgentInfo>& agents) {
  Chosen = false;
  const ghost::GhostAgentInfo* pick = nullptr;
  for (const ghost::GhostAgentInfo& agent : agents) {
    if (awaits(Awaiting, agent)) {
      pick = &agent;  // the oldest question first
      break;
    }
  }
  for (auto it = agents.rbegin(); pick == nullptr && it != agents.rend(); ++it) {
    if (it->Status == "running") pick = &*it;
  }
  if (pick == nullptr && !agents.empty()) pick = &agents.back();
  SelectedDebateAgentID = pick != nullptr ? pick->ID : 0;
}

bool DebateModel::Refreshed(const DebateRefreshedMsg& msg,
                            const std::vector<ghost::GhostAgentInfo>& agents) {
  // Stored before the loop below, since awaits() there must see the new questions. These two are
  // taken even when the log belongs to another agent.
  Awaiting = msg.Awaiting;
  Now = msg.Now;
  if (msg.AgentID == SelectedDebateAgentID) {
    LogAgentID = msg.AgentID;
    LogTail = msg.LogTail;
  }
  if (Chosen) return false;
  bool selectedAwaits = false;
  const ghost::GhostAgentInfo* waiting = nullptr;
  for (const ghost::GhostAgentInfo& agent : agents) {
    if (!awaits(Awaiting, agent)) continue;
    if (agent.ID == SelectedDebateAgentID) selectedAwaits = true;
    if (waiting == nullptr) waiting = &agent;
  }
  // An open question in the selected agent holds the selection, even if an older one waits
  // elsewhere.
  if (selectedAwaits || waiting == nullptr) return false;
  // LogAgentID still names the former agent, so View shows the waiting text until the new log is
  // read.
  SelectedDebateAgentID = waiting->ID;
  return true;
}

std::string DebateModel::View(const std::vector<ghost::GhostAgentInfo>& agents, int panelWidth,
                              int panelHeight) const {
  panelWidth = Bounded(panelWidth);
  panelHeight = Bounded(panelHeight);
  // A third of the width, at most 32 columns: 80 gives 26, and 120 gives 32.
  const int leftWidth = std::min(panelWidth / 3, 32);

  std::string left = Style().Foreground("#A78BFA").Bold().Render("🤖 ACTIVE AGENTS") + "\n\n";
  if (agents.empty()) {
    left += Style().Foreground("#4B5563").Italic().Render(
        "Tidak ada agent aktif.\nKetik /ghost <task> untuk memulai.");
  }
  bool selectedAwaits = false;
  int64_t waitingElsewhere = 0;
  for (const ghost::GhostAgentInfo& agent : agents) {
    const bool asks = awaits(Awaiting, agent);
    const bool selected = agent.ID == SelectedDebateAgentID;
    selectedAwaits = selectedAwaits || (selected && asks);
    // Only the first other agent with a question is named in the footer.
    if (asks && !selected && waitingElsewhere == 0) waitingElsewhere = agent.ID;
    const Style item = selected ? Style().Foreground("#FFFFFF").Background("#5B21B6").Bold()
                                : Style().Foreground("#DDD6FE");
    char seconds[64];
    // Before the first refresh Now is still the epoch, so the agent's own start time is passed
    // instead.
    std::snprintf(
        seconds, sizeof seconds, "%.0f",
        agent.Runtime(Now == std::chrono::system_clock::time_point{} ? agent.StartedAt : Now));
    left += (selected ? "▸ " : "  ") +
            item.Render("#" + std::to_string(agent.ID) + ": " +
                        term::Shorten(agent.Task, leftWidth - 6, "...")) +
            "\n   " +
            (asks ? statusStyle("running").Render(kAwaitingMark)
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
    const bool known = std::any_of(agents.begin(), agents.end(),
                                   [this](const auto& a) { return a.ID == SelectedDebateAgentID; });
    // An agent that has left the list shows no log, even if its tail is still stored.
    const bool fresh = known && LogTail && LogAgentID == SelectedDebateAgentID;
    content = fresh ? *LogTail : quiet.Render("Menunggu output log...");
  }
  // The footer first, wrapped to the panel; the two panels take the rest.
  const std::string footer = Style()
                                 .Foreground("#6B7280")
                                 .Italic()
                                 .PaddingTop(1)
                                 .Width(panelWidth)
                                 .Render(footerHints(selectedAwaits, waitingElsewhere));
  // The floor of 6 leaves at least 2 inner rows on a tiny screen. With 24 rows and a 2-row footer,
  // the panels get 22 and rows is 18.
  const int panelsHeight = std::max(6, panelHeight - term::Height(footer));
  const int rows = panelsHeight - 4;  // inside the border and padding
  const int rightWidth = panelWidth - leftWidth - 2;
  // The log keeps its newest lines in view, below a title that may wrap on a
  // narrow panel; the list keeps its first. Neither may outgrow the panel.
  const Style text = Style().Width(std::max(1, rightWidth - 4));
  const std::string title = text.Foreground("#FBBF24").Bold().Render(
      "💬 LOG DISKUSI AGENT #" + std::to_string(SelectedDebateAgentID));
  // Takes off the title and the blank row below it: 18 rows and a one-row title leave 16 for the
  // log.
  const std::string log = term::TailLines(text.Render(content), rows - term::Height(title) - 1);
  // Cuts once more, for a title that by itself wraps to more than rows.
  const std::string right = term::HeadLines(title + "\n\n" + log, rows);

  const Style panel = Style().Border(BorderKind::kRounded).Height(panelsHeight - 2);
  const std::string panels = term::JoinHorizontal({
      panel.BorderForeground("#2D3748")
          .Padding(1, 1)
          .Width(leftWidth - 2)
          .Render(term::HeadLines(Style().Width(leftWidth - 4).Render(left), rows)),
      panel.BorderForeground("#5B21B6").Padding(1, 2).Width(rightWidth).Render(right),
  });
  return term::JoinVertical({panels, footer});
}

}  // namespace ui
