/*
 * Keeps sent prompts in memory for stepping back and forth, and on disk as JSON lines.
 * PromptHistory::Add and the file's reader and writer all go through addTo, so the same rules on
 * blanks and repeats hold in both places. A queued prompt reaches the disk when Flush hands the
 * queue to AppendPromptHistory, which reads the file, adds to it and renames a new one into place.
 * The list in memory and the file are joined only by the caller, who passes what LoadPromptHistory
 * returns to Load.
 */
#include "ui/chat/history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <nlohmann/json.hpp>

#include "common/fd.h"
#include "common/state_dir.h"

namespace ui {
namespace {

constexpr const char* kFileName = "history";
// A file larger than this was not written by us; it is not read whole.
constexpr off_t kMaxFileBytes = 16 << 20;

// Drops from the front, where the oldest are: 1003 entries with a limit of 1000 lose the first
// three.
void keepNewest(std::vector<std::string>& entries) {
  if (entries.size() > PromptHistory::kLimit) {
    entries.erase(entries.begin(),
                  entries.end() - static_cast<std::ptrdiff_t>(PromptHistory::kLimit));
  }
}

// Compares with the newest entry only: A, B, A keeps all three, A, A keeps one.
void addTo(std::vector<std::string>& entries, const std::string& prompt) {
  if (prompt.empty() || (!entries.empty() && entries.back() == prompt)) return;
  entries.push_back(prompt);
  keepNewest(entries);
}

using qv::Fd;

std::vector<std::string> readEntries(int dir) {
  std::vector<std::string> entries;
  // Non-blocking and without following links: a FIFO or a link planted under
  // the name reads as no history.
  Fd fd(::openat(dir, kFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size > kMaxFileBytes) {
    return entries;
  }
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // With exceptions off, a line that does not parse gives a discarded value, which is no string
    // and is passed over. A last line without a newline still counts, since end falls back to the
    // text's size.
    const auto line =
        nlohmann::json::parse(text.begin() + static_cast<std::ptrdiff_t>(start),
                              text.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
    if (line.is_string()) addTo(entries, line.get<std::string>());
    start = end + 1;
  }
  return entries;
}

std::string errnoText(int err) {
  return std::strerror(err);
}

}  // namespace

void PromptHistory::Load(std::vector<std::string> entries) {
  entries_ = std::move(entries);
  keepNewest(entries_);
  // Must follow the change of the list: index_ means "not stepping" only when it equals the new
  // size.
  StopStepping();
}

void PromptHistory::Add(const std::string& prompt) {
  addTo(entries_, prompt);
  StopStepping();
}

std::optional<std::string> PromptHistory::Older(const std::string& draft) {
  // With three entries index_ starts at 3; repeated calls give entries 2, 1 and 0, then nullopt
  // with index_ left at 0.
  if (entries_.empty() || index_ == 0) return std::nullopt;
  if (!Stepping()) draft_ = draft;
  --index_;
  return entries_[index_];
}

std::optional<std::string> PromptHistory::Newer() {
  if (!Stepping()) return std::nullopt;
  ++index_;
  // From the newest entry the increment makes index_ equal the size, which ends stepping and
  // brings the draft back.
  return Stepping() ? entries_[index_] : draft_;
}

std::vector<std::string> LoadPromptHistory(const std::string& projectRoot) {
  Fd dir(qv::OpenStateDir(projectRoot));
  if (dir.get() < 0) return {};
  return readEntries(dir.get());
}

void PromptHistoryWriter::Queue(std::string prompt) {
  std::lock_guard lock(queueMu_);
  queued_.push_back(std::move(prompt));
}

std::optional<qv::Error> PromptHistoryWriter::Flush() {
  std::lock_guard lock(flushMu_);
  std::vector<std::string> prompts;
  {
    // Held just for the swap, so Queue need not wait for the disk.
    std::lock_guard queueLock(queueMu_);
    prompts.swap(queued_);
  }
  if (prompts.empty()) return std::nullopt;
  return AppendPromptHistory(root_, prompts);
}

std::optional<qv::Error> AppendPromptHistory(const std::string& projectRoot,
                                             const std::vector<std::string>& prompts) {
  // One writer of the file at a time in this process; other processes may
  // still interleave, and then the last rename wins.
  static std::mutex writing;
  static std::atomic<uint64_t> serial{0};
  std::lock_guard lock(writing);
  Fd dir(qv::OpenStateDir(projectRoot));
  if (dir.get() < 0) {
    return qv::Error(std::string(qv::kStateDirName) + " tidak dapat dibuka: " + errnoText(errno));
  }
  // Read under the lock, so prompts written since by another run are carried into the new file.
  std::vector<std::string> entries = readEntries(dir.get());
  for (const std::string& prompt : prompts) addTo(entries, prompt);
  std::string text;
  for (const std::string& e : entries) {
    // dump escapes line breaks inside a prompt, keeping one entry to a line, and replaces invalid
    // UTF-8 instead of throwing.
    text += nlohmann::json(e).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text += '\n';
  }
  // A new file renamed over the old: a reader never sees half of it, and a
  // link planted under the name is replaced, not written through.
  const std::string temp = std::string(kFileName) + ".tmp-" + std::to_string(::getpid()) + "-" +
                           std::to_string(serial.fetch_add(1));
  const int fd =
      ::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return qv::Error("gagal menulis riwayat: " + errnoText(errno));
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool ok = done == text.size() && ::fsync(fd) == 0;
  // Taken before close and unlinkat, which may set errno themselves.
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::renameat(dir.get(), temp.c_str(), dir.get(), kFileName) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlinkat(dir.get(), temp.c_str(), 0);
    return qv::Error("gagal menulis riwayat: " + errnoText(err));
  }
  return std::nullopt;
}

}  // namespace ui
