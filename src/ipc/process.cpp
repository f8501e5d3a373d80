#include "ipc/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <utility>

#include "common/look_path.h"
#include "common/state_dir.h"
#include "common/utf8.h"

namespace ipc {
namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

bool hasName(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.substr(0, name.size()) == name &&
         entry[name.size()] == '=';
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Where a control sequence that starts at `i` ends (one past its last
// character). CSI: parameters and intermediates up to a final byte; anything
// else ends it.
size_t skipCsi(std::u32string_view s, size_t i) {
  for (; i < s.size(); ++i) {
    const char32_t c = s[i];
    if (c >= 0x40 && c <= 0x7e) return i + 1;
    if (c < 0x20 || c > 0x7e) return i;
  }
  return i;
}

// OSC, DCS and the like: up to BEL, ESC \ or ST, or the end of the line.
size_t skipControlString(std::u32string_view s, size_t i) {
  for (; i < s.size(); ++i) {
    const char32_t c = s[i];
    if (c == 0x07 || c == 0x9c) return i + 1;
    if (c == 0x1b && i + 1 < s.size() && s[i + 1] == '\\') return i + 2;
  }
  return i;
}

size_t skipEscape(std::u32string_view s, size_t i) {  // s[i] is ESC
  if (i + 1 >= s.size()) return i + 1;
  const char32_t next = s[i + 1];
  if (next == '[') return skipCsi(s, i + 2);
  if (next == ']' || next == 'P' || next == 'X' || next == '^' || next == '_') {
    return skipControlString(s, i + 2);
  }
  size_t j = i + 1;
  while (j < s.size() && s[j] >= 0x20 && s[j] <= 0x2f) ++j;  // intermediates
  if (j < s.size() && s[j] >= 0x30 && s[j] <= 0x7e) ++j;     // final byte
  return j;
}

// Invisible characters that reorder or hide the text around them.
bool isFormatControl(char32_t cp) {
  return cp == 0x200e || cp == 0x200f || (cp >= 0x202a && cp <= 0x202e) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 || cp == 0x2029 || cp == 0xfeff;
}

// Opens the log file in the state folder for appending, creating it: never
// through a link, and only a plain file with no other name (a hard link to a
// file elsewhere would be written too). -1 when refused.
int openLogFile(int dirFd, const std::string& name) {
  // Non-blocking, so that a FIFO planted under the name cannot hold us.
  const int fd =
      ::openat(dirFd, name.c_str(),
               O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string CleanOutputLine(std::string_view raw) {
  // Decoded first: dropping a byte never joins its neighbours (C2, NUL, 9B
  // would otherwise leave C2 9B, an eight-bit CSI).
  const std::u32string line = qv::DecodeUtf8(raw);
  std::string out;
  out.reserve(raw.size());
  size_t i = 0;
  while (i < line.size()) {
    const char32_t cp = line[i];
    if (cp == 0x1b) {
      i = skipEscape(line, i);
    } else if (cp == '\t') {
      out += ' ';
      ++i;
    } else if (cp == 0x9b) {
      i = skipCsi(line, i + 1);
    } else if (cp == 0x90 || cp == 0x98 || cp == 0x9d || cp == 0x9e || cp == 0x9f) {
      i = skipControlString(line, i + 1);
    } else if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0) || isFormatControl(cp)) {
      ++i;
    } else {
      qv::AppendUtf8(out, cp);
      ++i;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::unique_ptr<RotatingLog> RotatingLog::OpenInStateFolder(const std::string& projectRoot,
                                                            const std::string& name,
                                                            size_t maxBytes) {
  const int dir = qv::OpenStateDir(projectRoot);
  if (dir < 0) return nullptr;  // a link, not a folder, or not ours to use
  const int fd = openLogFile(dir, name);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    ::close(dir);
    return nullptr;
  }
  return std::unique_ptr<RotatingLog>(
      new RotatingLog(dir, fd, name, static_cast<size_t>(st.st_size), maxBytes));
}

RotatingLog::RotatingLog(int dirFd, int fd, std::string name, size_t size, size_t maxBytes)
    : dirFd_(dirFd), fd_(fd), name_(std::move(name)), size_(size), maxBytes_(maxBytes) {}

RotatingLog::~RotatingLog() {
  closeFd(fd_);
  closeFd(dirFd_);
}

bool RotatingLog::rotate() {
  // Renaming replaces whatever "<name>.1" is, a link included, without
  // following it.
  const std::string old = name_ + ".1";
  if (::renameat(dirFd_, name_.c_str(), dirFd_, old.c_str()) != 0) return false;
  closeFd(fd_);
  fd_ = openLogFile(dirFd_, name_);
  size_ = 0;
  return fd_ >= 0;
}

void RotatingLog::Write(std::string_view data) {
  while (fd_ >= 0 && !data.empty()) {
    if (size_ >= maxBytes_ && !rotate()) {
      closeFd(fd_);
      return;
    }
    const std::string_view part = data.substr(0, maxBytes_ - size_);
    const ssize_t n = ::write(fd_, part.data(), part.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      closeFd(fd_);
      return;
    }
    size_ += static_cast<size_t>(n);
    data.remove_prefix(static_cast<size_t>(n));
  }
}

OutputTail::OutputTail(int fd, std::unique_ptr<RotatingLog> log) : fd_(fd), log_(std::move(log)) {
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) == 0) {
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    try {
      reader_ = std::thread([this] { run(); });
      return;
    } catch (const std::system_error&) {
    }
  }
  // Nobody would read: closed at once, so that the child's writes fail
  // instead of blocking once the pipe is full.
  closeFd(fd_);
}

OutputTail::~OutputTail() {
  Stop();
}

void OutputTail::Stop() {
  std::lock_guard lock(stopLock_);
  if (stopped_) return;
  stopped_ = true;
  if (wakeWrite_ >= 0) {
    char byte = 1;
    (void)!::write(wakeWrite_, &byte, 1);
  }
  if (reader_.joinable()) reader_.join();
  closeFd(fd_);
  closeFd(wakeRead_);
  closeFd(wakeWrite_);
}

void OutputTail::run() {
  char buf[4096];
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) break;
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      take(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return;  // the end of the output, or a failure
    }
  }
  // Asked to stop: what the pipe holds now is kept. Bounded, as something
  // still writing (a grandchild holding the pipe) must not hold us here.
  (void)::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  for (int reads = 0; reads < 64; ++reads) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      take(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return;
    }
  }
}

void OutputTail::take(const char* data, size_t size) {
  if (log_) log_->Write(std::string_view(data, size));
  std::lock_guard lock(mu_);
  std::string_view rest(data, size);
  while (!rest.empty()) {
    const size_t eol = rest.find('\n');
    const std::string_view piece = rest.substr(0, eol);
    if (partial_.size() < kMaxLineBytes) {
      partial_.append(piece.substr(0, kMaxLineBytes - partial_.size()));
    }
    if (eol == std::string_view::npos) break;
    keep(std::exchange(partial_, {}));
    rest.remove_prefix(eol + 1);
  }
}

void OutputTail::keep(std::string line) {
  std::string clean = CleanOutputLine(line);
  if (clean.empty()) return;
  bytes_ += clean.size();
  lines_.push_back(std::move(clean));
  while (lines_.size() > kMaxLines || bytes_ > kMaxBytes) {
    bytes_ -= lines_.front().size();
    lines_.pop_front();
  }
}

std::vector<std::string> OutputTail::Lines() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out(lines_.begin(), lines_.end());
  if (std::string last = CleanOutputLine(partial_); !last.empty()) out.push_back(std::move(last));
  return out;
}

std::string FindDaemonPackage(const std::string& exePath, const std::string& sourceDir) {
  std::vector<std::string> candidates;
  if (!exePath.empty()) {
    namespace fs = std::filesystem;
    const fs::path installed = fs::path(exePath).parent_path() / ".." / "share" / "quovarine";
    candidates.push_back((installed / "python").lexically_normal().string());
  }
  if (!sourceDir.empty()) candidates.push_back(sourceDir);
  for (const auto& dir : candidates) {
    if (exists(joinPath(dir, "quovarine/daemon.py"))) return dir;
  }
  return {};
}

std::string DaemonPackageDir() {
#ifdef QV_DAEMON_SOURCE_DIR
  const std::string sourceDir = QV_DAEMON_SOURCE_DIR;
#else
  const std::string sourceDir;
#endif
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return FindDaemonPackage(ec ? std::string() : exe.string(), sourceDir);
}

std::string FindInterpreter(const std::string& projectRoot,
                            const std::function<const char*(const char*)>& getenv,
                            bool projectTrusted) {
  if (const char* explicitPath = getenv("QUOVARINE_PYTHON_PATH");
      explicitPath != nullptr && *explicitPath != '\0') {
    return explicitPath;  // taken as given; a bad path fails at launch
  }
  for (const char* rel : {".venv/bin/python3", ".venv/Scripts/python.exe"}) {
    if (!projectTrusted) break;
    std::string candidate = joinPath(projectRoot, rel);
    if (exists(candidate)) return candidate;
  }
  const char* path = getenv("PATH");
  std::string_view searchPath = path ? path : "";
  for (const char* name : {"python3", "python"}) {
    if (std::string found = qv::LookPath(name, searchPath); !found.empty()) return found;
  }
  return {};
}

std::vector<std::string> DaemonCommand(const std::string& python, const std::string& packageDir) {
  // -I ignores PYTHONPATH and PYTHONUNBUFFERED, hence -u and the folder as an
  // argument, put first on the module path before the package is imported.
  // An empty folder is no entry: "" would stand for the working directory.
  static constexpr const char* kBootstrap =
      "import sys, runpy; p = sys.argv.pop(1); p and sys.path.insert(0, p); "
      "runpy.run_module('quovarine.daemon', run_name='__main__', alter_sys=True)";
  return {python, "-I", "-u", "-c", kBootstrap, packageDir};
}

std::vector<std::string> DaemonEnvironment(const char* const* environ,
                                           const std::string& packageDir) {
  static constexpr std::string_view kPythonPath = "PYTHONPATH";
  static constexpr std::string_view kUnbuffered = "PYTHONUNBUFFERED";
  std::vector<std::string> env;
  for (const char* const* e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    // Dropped rather than shadowed: C's getenv returns the first match, so an
    // inherited value would otherwise win over ours.
    if (hasName(entry, kPythonPath) || hasName(entry, kUnbuffered)) continue;
    env.emplace_back(entry);
  }
  if (!packageDir.empty()) env.emplace_back("PYTHONPATH=" + packageDir);
  env.emplace_back("PYTHONUNBUFFERED=1");
  return env;
}

std::variant<std::unique_ptr<ChildProcess>, qv::Error> ChildProcess::Spawn(
    const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdinFd,
    int stdoutFd, int stderrFd, std::function<void(bool killed)> onExit) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
  posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  if (stderrFd >= 0) posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // The child starts with default signal handling, whatever we ignore or block.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return qv::Error("exec " + argv[0] + ": " + std::strerror(rc));
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid, std::move(onExit)));
}

ChildProcess::ChildProcess(pid_t pid, std::function<void(bool killed)> onExit)
    : pid_(pid), onExit_(std::move(onExit)) {
  reaper_ = std::thread([this] { reap(); });
}

ChildProcess::~ChildProcess() {
  Kill();
  if (reaper_.joinable()) reaper_.join();
}

void ChildProcess::reap() {
  // Wait for the exit without reaping, so that the pid cannot be reused while
  // Kill may still signal it; reap under the lock.
  siginfo_t info{};
  while (::waitid(P_PID, pid_, &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  bool killed = false;
  {
    std::lock_guard lock(mu_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    // A child that ended by itself before the signal came is not counted.
    killed = killSent_ && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  if (onExit_) onExit_(killed);
}

void ChildProcess::Kill() {
  std::lock_guard lock(mu_);
  if (!reaped_ && ::kill(pid_, SIGKILL) == 0) killSent_ = true;
}

void ChildProcess::Wait() {
  if (reaper_.joinable()) reaper_.join();
}

}  // namespace ipc
