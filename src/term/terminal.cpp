/*
 * Switches the terminal to raw mode and the program's screen modes, and gives it back through
 * Restore, the exit hook or a signal handler. Whichever of these runs first clears
 * g_restore.Active, which turns the others into no-ops. SignalWatcher carries signals out of
 * handler context: OnReported writes a byte to a pipe and Next reads it in normal code. Both
 * classes work through globals, so the code relies on one live session and one live watcher at a
 * time.
 */
#include "term/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace term {

namespace {

// Leaving ends a frame cut short by a signal (synchronized output would keep
// the terminal frozen) and turns line wrapping back on.
constexpr std::string_view kLeaveModes = "\x1b[?2026l\x1b[0m\x1b[?7h\x1b[?2004l\x1b[?25h";
constexpr std::string_view kLeaveAlt = "\x1b[?1049l";

// What a signal handler needs to give the terminal back: plain data, set before handlers run.
struct RestoreState {
  volatile sig_atomic_t Active = 0;
  int OutputFd = -1;
  int InputFd = -1;
  bool HaveTermios = false;
  termios Saved{};
  // The longest content is kLeaveModes plus kLeaveAlt, 31 + 8 = 39 bytes. Sequences added to
  // either must keep the sum within this size, since the constructor copies them by their own
  // length.
  std::array<char, 64> Leave{};
  std::size_t LeaveLen = 0;
};
RestoreState g_restore;

std::atomic<int> g_signal_fd{-1};
volatile sig_atomic_t g_stop_pending = 0;

constexpr std::array<int, 4> kReported = {SIGINT, SIGTERM, SIGHUP, SIGWINCH};
constexpr std::array<int, 6> kFatal = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT};
std::array<struct sigaction, 4> g_old_reported{};
std::array<struct sigaction, 6> g_old_fatal{};

// Only async-signal-safe calls: write and tcsetattr. Also run at exit.
void RestoreFromSignal() {
  if (!g_restore.Active) return;
  g_restore.Active = 0;
  [[maybe_unused]] auto r = write(g_restore.OutputFd, g_restore.Leave.data(), g_restore.LeaveLen);
  if (g_restore.HaveTermios) tcsetattr(g_restore.InputFd, TCSAFLUSH, &g_restore.Saved);
}

// The signal is blocked while its handler runs, so the raised one stays pending and ends the
// process when the handler returns. The parent then sees a death by that signal, not a normal
// exit.
void DieBy(int sig) {
  RestoreFromSignal();
  signal(sig, SIG_DFL);
  raise(sig);
}

void OnFatal(int sig) {
  DieBy(sig);
}

void OnReported(int sig) {
  // The handler can interrupt code that is about to read errno, and write may change it.
  const int saved_errno = errno;
  if (sig != SIGWINCH) {
    if (g_stop_pending) DieBy(sig);
    g_stop_pending = 1;
  }
  const int fd = g_signal_fd.load();
  if (fd >= 0) {
    const auto byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] auto r = write(fd, &byte, 1);
  }
  errno = saved_errno;
}

}  // namespace

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const auto n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // A full non-blocking descriptor is waited on for up to 100 ms at a time instead of
      // spinning; the loop goes on until it takes the data or fails.
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 100);
        continue;
      }
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

TerminalSession::TerminalSession(int input_fd, int output_fd, bool alt_screen)
    : inputFd_(input_fd), outputFd_(output_fd) {
  // exit() called while the program runs (from a model, say) skips every destructor.
  static const bool at_exit_registered = std::atexit(RestoreFromSignal) == 0;
  (void)at_exit_registered;
  // Cleared while the fields below are filled, so a handler running in between does not use a
  // half-written state.
  g_restore.Active = 0;
  g_restore.OutputFd = output_fd;
  g_restore.InputFd = input_fd;
  g_restore.HaveTermios = input_fd >= 0 && tcgetattr(input_fd, &g_restore.Saved) == 0;
  std::string leave(kLeaveModes);
  if (alt_screen) leave += kLeaveAlt;
  std::memcpy(g_restore.Leave.data(), leave.data(), leave.size());
  g_restore.LeaveLen = leave.size();

  if (g_restore.HaveTermios) {
    termios raw = g_restore.Saved;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(input_fd, TCSAFLUSH, &raw);
  }
  std::string enter;
  if (alt_screen) enter += "\x1b[?1049h";
  // No line wrapping while running: a character the terminal draws wider
  // than we measured then stays on its row instead of scrolling the screen.
  enter += "\x1b[?7l\x1b[?25l\x1b[?2004h";
  active_ = true;
  // Set before the modes are sent, so a signal during WriteAll still undoes them.
  g_restore.Active = 1;
  WriteAll(output_fd, enter);
}

TerminalSession::~TerminalSession() {
  Restore();
}

void TerminalSession::Restore() {
  if (!active_) return;
  active_ = false;
  if (!g_restore.Active) return;  // a signal handler got there first
  g_restore.Active = 0;
  WriteAll(outputFd_, std::string_view(g_restore.Leave.data(), g_restore.LeaveLen));
  if (g_restore.HaveTermios) tcsetattr(inputFd_, TCSAFLUSH, &g_restore.Saved);
}

std::optional<WindowSizeMsg> TerminalSession::Size() const {
  winsize ws{};
  if (ioctl(outputFd_, TIOCGWINSZ, &ws) == 0 || ioctl(inputFd_, TIOCGWINSZ, &ws) == 0) {
    if (ws.ws_col > 0 && ws.ws_row > 0) return WindowSizeMsg{ws.ws_col, ws.ws_row};
  }
  return std::nullopt;
}

SignalWatcher::SignalWatcher() {
  int fds[2];
  // On failure readFd_ stays -1: no handler is installed, Next returns 0 and the destructor does
  // nothing.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  readFd_ = fds[0];
  writeFd_ = fds[1];
  g_stop_pending = 0;
  g_signal_fd.store(writeFd_);
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = OnReported;
  for (std::size_t i = 0; i < kReported.size(); ++i)
    sigaction(kReported[i], &sa, &g_old_reported[i]);
  sa.sa_handler = OnFatal;
  sa.sa_flags = SA_RESETHAND;
  for (std::size_t i = 0; i < kFatal.size(); ++i) sigaction(kFatal[i], &sa, &g_old_fatal[i]);
}

SignalWatcher::~SignalWatcher() {
  if (readFd_ < 0) return;
  // The old handlers go back first, then the descriptor is withdrawn, and only then is the pipe
  // closed, so OnReported cannot write to a closed or reused descriptor.
  for (std::size_t i = 0; i < kReported.size(); ++i)
    sigaction(kReported[i], &g_old_reported[i], nullptr);
  for (std::size_t i = 0; i < kFatal.size(); ++i) sigaction(kFatal[i], &g_old_fatal[i], nullptr);
  g_signal_fd.store(-1);
  close(readFd_);
  close(writeFd_);
}

int SignalWatcher::Next() {
  unsigned char byte;
  if (readFd_ < 0 || read(readFd_, &byte, 1) != 1) return 0;
  // Reading a stop signal makes the next one count as a first again. A resize neither sets nor
  // clears the flag.
  if (byte != SIGWINCH) g_stop_pending = 0;
  return byte;
}

}  // namespace term
