#pragma once

#include <sys/types.h>
#include <termios.h>
#include <vterm.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <utility>  // the emulator below uses std::exchange
#include <vector>

#include "term/vterm_screen.h"

namespace testsupport {

// A program on a real pseudo-terminal, with libvterm as the terminal it
// draws on. Keys go in through libvterm's keyboard, as a terminal sends them.
class PtyProgram {
 public:
  struct Options {
    std::vector<std::string> Argv;
    std::map<std::string, std::string> SetEnv;
    std::vector<std::string> UnsetEnv;
    std::string Cwd;
    int Rows = 24;
    int Cols = 80;
  };

  explicit PtyProgram(const Options& opts);
  ~PtyProgram();
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  bool Started() const { return pid_ > 0 && master_ >= 0; }
  pid_t Pid() const { return pid_; }
  term_test::VtScreen& Screen() { return screen_; }

  // Reads the program's output until cond holds or the bound passes.
  bool WaitFor(const std::function<bool()>& cond,
               std::chrono::milliseconds bound = std::chrono::seconds(20));
  bool WaitForText(const std::string& text);

  void Key(VTermKey key, VTermModifier mod = VTERM_MOD_NONE);
  void Char(uint32_t c, VTermModifier mod = VTERM_MOD_NONE);
  void Type(const std::string& ascii);
  void Send(const std::string& bytes);
  // Pasted text between the bracket marks the terminal sends while the mode is on.
  void Paste(const std::string& text);
  // Resizes the terminal; the kernel sends SIGWINCH to the program.
  void Resize(int rows, int cols);
  void Signal(int sig);
  // The pty's line settings, as the program left them.
  termios Modes() const;

  // Waits for the program to end: its exit status, 128 + signal, or -1.
  int WaitExit();

 private:
  void flush();
  bool pump(int timeoutMs);
  size_t completeLength() const;
  void show(size_t length);

  term_test::VtScreen screen_;
  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string pending_;  // output read but not yet shown: an unfinished frame
};

}  // namespace testsupport
