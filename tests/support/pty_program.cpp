#include "support/pty_program.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace testsupport {

PtyProgram::PtyProgram(const Options& opts) : screen_(opts.Rows, opts.Cols) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(opts.Rows);
  ws.ws_col = static_cast<unsigned short>(opts.Cols);
  std::vector<char*> argv;
  for (const auto& a : opts.Argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_ = forkpty(&master_, nullptr, nullptr, &ws);
  if (pid_ == 0) {
    setenv("TERM", "xterm-256color", 1);
    setenv("COLORTERM", "truecolor", 1);
    unsetenv("NO_COLOR");
    // Trusted folders are remembered in the build's config directory.
    setenv("XDG_CONFIG_HOME", QV_TEST_CONFIG_HOME, 1);
    for (const auto& name : opts.UnsetEnv) unsetenv(name.c_str());
    for (const auto& [k, v] : opts.SetEnv) setenv(k.c_str(), v.c_str(), 1);
    if (!opts.Cwd.empty() && chdir(opts.Cwd.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
}

PtyProgram::~PtyProgram() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

bool PtyProgram::WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) {
      show(pending_.size());  // so the failure message shows all that arrived
      return cond();
    }
    pump(20);
  }
  return true;
}

bool PtyProgram::WaitForText(const std::string& text) {
  return WaitFor([&] { return screen_.Contains(text); });
}

void PtyProgram::Key(VTermKey key, VTermModifier mod) {
  vterm_keyboard_key(screen_.Handle(), key, mod);
  flush();
}

void PtyProgram::Char(uint32_t c, VTermModifier mod) {
  vterm_keyboard_unichar(screen_.Handle(), c, mod);
  flush();
}

void PtyProgram::Type(const std::string& ascii) {
  for (char c : ascii) Char(static_cast<unsigned char>(c));
}

void PtyProgram::Send(const std::string& bytes) {
  [[maybe_unused]] auto n = write(master_, bytes.data(), bytes.size());
}

void PtyProgram::Paste(const std::string& text) {
  vterm_keyboard_start_paste(screen_.Handle());
  std::string bytes = screen_.TakeOutput() + text;
  vterm_keyboard_end_paste(screen_.Handle());
  bytes += screen_.TakeOutput();
  Send(bytes);
}

void PtyProgram::Resize(int rows, int cols) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  screen_.Resize(rows, cols);
  ioctl(master_, TIOCSWINSZ, &ws);
}

void PtyProgram::Signal(int sig) {
  kill(pid_, sig);
}

termios PtyProgram::Modes() const {
  termios t{};
  tcgetattr(master_, &t);  // the master reports the terminal's line settings
  return t;
}

int PtyProgram::WaitExit() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      while (pump(0)) {
      }
      show(pending_.size());  // a program that died inside a frame left it unfinished
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    pump(20);
  }
  return -1;
}

void PtyProgram::flush() {
  Send(screen_.TakeOutput());
}

namespace {
constexpr std::string_view kSyncBegin = "\x1b[?2026h";
constexpr std::string_view kSyncEnd = "\x1b[?2026l";
}  // namespace

// Like a terminal that honours synchronized output, the screen takes a frame
// only once it is complete: a read may end in the middle of one, and a check
// made then would see old and new rows side by side.
size_t PtyProgram::completeLength() const {
  size_t shown = 0;
  size_t at = 0;
  bool inFrame = false;
  for (;;) {
    const auto mark = pending_.find(inFrame ? kSyncEnd : kSyncBegin, at);
    if (mark == std::string::npos) break;
    at = mark + kSyncBegin.size();
    inFrame = !inFrame;
    if (!inFrame) shown = at;
  }
  if (!inFrame) {
    // Outside a frame everything may show, except a marker cut by the read.
    shown = pending_.size();
    const auto esc = pending_.rfind('\x1b');
    if (esc != std::string::npos && esc >= at && pending_.size() - esc < kSyncBegin.size() &&
        kSyncBegin.starts_with(std::string_view(pending_).substr(esc))) {
      shown = esc;
    }
  }
  return shown;
}

void PtyProgram::show(size_t length) {
  if (length == 0) return;
  screen_.Write(std::string_view(pending_).substr(0, length));
  pending_.erase(0, length);
  const auto replies = screen_.TakeOutput();
  if (!replies.empty()) Send(replies);
}

bool PtyProgram::pump(int timeoutMs) {
  pollfd p{master_, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return false;
  char buf[16384];
  const auto n = read(master_, buf, sizeof buf);
  if (n <= 0) return false;
  pending_.append(buf, static_cast<size_t>(n));
  show(completeLength());
  return true;
}

}  // namespace testsupport
