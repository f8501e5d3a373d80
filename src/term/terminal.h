#pragma once
// The terminal as the program takes it over and gives it back, and the signals that matter to it.

#include <optional>
#include <string>

#include "term/msg.h"

namespace term {

// Puts the terminal into raw mode and turns on the screen modes; Restore (also run by the
// destructor, and by a fatal signal's handler) undoes both. Descriptors that are not terminals are
// left as they are apart from the mode sequences.
class TerminalSession {
 public:
  TerminalSession(int input_fd, int output_fd, bool alt_screen);
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  void Restore();
  // Size from the kernel, when either descriptor is a terminal.
  std::optional<WindowSizeMsg> Size() const;

 private:
  int inputFd_;
  int outputFd_;
  bool active_ = false;
};

// While alive, SIGINT, SIGTERM, SIGHUP and SIGWINCH are reported as bytes on Fd(), and fatal
// signals restore the terminal before the process dies. A second SIGINT, SIGTERM or SIGHUP while
// the first is still unread restores the terminal and ends the process at once.
class SignalWatcher {
 public:
  SignalWatcher();
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  int Fd() const { return readFd_; }
  // Next reported signal number, or 0 when none is waiting.
  int Next();

 private:
  int readFd_ = -1;
  int writeFd_ = -1;
};

// Writes all of data to fd, retrying after interruptions; false when the descriptor fails.
bool WriteAll(int fd, std::string_view data);

}  // namespace term
