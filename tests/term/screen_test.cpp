// The demo program on a real pty, with libvterm as the terminal.

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

#include "vterm_screen.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 10s;  // generous bound; a passing test takes milliseconds

class DemoOnPty {
 public:
  DemoOnPty(int rows, int cols) : screen_(rows, cols) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      setenv("TERM", "xterm-256color", 1);
      setenv("COLORTERM", "truecolor", 1);
      unsetenv("NO_COLOR");
      execl(TERM_DEMO, TERM_DEMO, static_cast<char*>(nullptr));
      _exit(127);
    }
  }

  ~DemoOnPty() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  bool Started() const { return pid_ > 0 && master_ >= 0; }
  term_test::VtScreen& Screen() { return screen_; }
  int Master() const { return master_; }

  // Reads what the program wrote until cond holds or the bound passes.
  bool WaitFor(const std::function<bool()>& cond) {
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (!cond()) {
      if (std::chrono::steady_clock::now() > until) return false;
      Pump(20);
    }
    return true;
  }

  bool WaitForText(const std::string& text) {
    return WaitFor([&] { return screen_.Contains(text); });
  }

  // Keys go through libvterm's keyboard, which produces the bytes a terminal would send.
  void Key(VTermKey key, VTermModifier mod = VTERM_MOD_NONE) {
    vterm_keyboard_key(screen_.Handle(), key, mod);
    Flush();
  }
  void Char(uint32_t c, VTermModifier mod = VTERM_MOD_NONE) {
    vterm_keyboard_unichar(screen_.Handle(), c, mod);
    Flush();
  }
  void Paste(const std::string& text) {
    vterm_keyboard_start_paste(screen_.Handle());
    std::string bytes = screen_.TakeOutput() + text;
    vterm_keyboard_end_paste(screen_.Handle());
    bytes += screen_.TakeOutput();
    Send(bytes);
  }
  void Send(const std::string& bytes) {
    [[maybe_unused]] auto n = write(master_, bytes.data(), bytes.size());
  }

  void Resize(int rows, int cols) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    screen_.Resize(rows, cols);
    ioctl(master_, TIOCSWINSZ, &ws);  // the kernel sends SIGWINCH to the program
  }

  void Signal(int sig) { kill(pid_, sig); }

  // Waits for the program to end and returns its exit status, or -1.
  int WaitExit() {
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        Pump(0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      Pump(20);
    }
    return -1;
  }

  // Quits, then answers the line the demo waits for after its run.
  void Quit() {
    Char('q');
    EXPECT_TRUE(WaitForText("run ended: ok"));
    Send("\r");
    EXPECT_EQ(WaitExit(), 0);
  }

  termios Modes() const {
    termios t{};
    tcgetattr(master_, &t);  // the master reports the terminal's line settings
    return t;
  }

 private:
  void Flush() { Send(screen_.TakeOutput()); }

  void Pump(int timeout_ms) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return;
    char buf[8192];
    const auto n = read(master_, buf, sizeof buf);
    if (n > 0) screen_.Write(std::string_view(buf, static_cast<std::size_t>(n)));
    const auto replies = screen_.TakeOutput();
    if (!replies.empty()) Send(replies);
  }

  term_test::VtScreen screen_;
  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
};

// ThreadSanitizer replays signals to the program's handlers itself and, under load, can lose one
// that lands during its own bookkeeping (the handler then never runs). The signal paths are
// checked by the other builds; under it they would only test the sanitizer.
#if defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_TSAN() GTEST_SKIP() << "signal delivery is emulated by ThreadSanitizer"
#else
#define SKIP_UNDER_TSAN() (void)0
#endif

TEST(Screen, KeysReachUpdateAsTheirTexts) {
  DemoOnPty demo(24, 80);
  ASSERT_TRUE(demo.Started());
  ASSERT_TRUE(demo.WaitForText("size 80x24"));
  EXPECT_TRUE(demo.Screen().AltScreen());
  EXPECT_FALSE(demo.Screen().CursorVisible());

  demo.Char('a');
  EXPECT_TRUE(demo.WaitForText("key <a>"));
  demo.Key(VTERM_KEY_ESCAPE);
  EXPECT_TRUE(demo.WaitForText("key <esc>"));
  demo.Char('x', VTERM_MOD_ALT);
  EXPECT_TRUE(demo.WaitForText("key <alt+x>"));
  demo.Key(VTERM_KEY_UP);
  EXPECT_TRUE(demo.WaitForText("key <up>"));
  demo.Key(VTERM_KEY_LEFT, VTERM_MOD_CTRL);
  EXPECT_TRUE(demo.WaitForText("key <ctrl+left>"));
  demo.Key(VTERM_KEY_PAGEDOWN);
  EXPECT_TRUE(demo.WaitForText("key <pgdown>"));
  demo.Key(VTERM_KEY_TAB, VTERM_MOD_SHIFT);
  EXPECT_TRUE(demo.WaitForText("key <shift+tab>"));
  demo.Char('c', VTERM_MOD_CTRL);  // raw mode: Ctrl+C is a key, not a signal
  EXPECT_TRUE(demo.WaitForText("key <ctrl+c>"));
  demo.Paste("pasted\nlines");
  EXPECT_TRUE(demo.WaitForText("key <[pasted"));
  EXPECT_TRUE(demo.WaitForText("lines]>"));
  demo.Key(VTERM_KEY_ENTER);
  EXPECT_TRUE(demo.WaitForText("key <enter>"));

  // Colours arrive as the true-colour values asked for.
  EXPECT_EQ(demo.Screen().Fg(0, 0), (term::Rgb{0x34, 0xD3, 0x99}));
  EXPECT_TRUE(demo.Screen().Bold(0, 0));
  // A line wider than the screen is cut at its right edge.
  EXPECT_TRUE(demo.Screen().Contains("\n" + std::string(80, '=') + "\n"));
  EXPECT_FALSE(demo.Screen().Contains("|"));

  demo.Quit();
}

TEST(Screen, ResizeDeliversAWindowSizeMessage) {
  SKIP_UNDER_TSAN();  // SIGWINCH
  DemoOnPty demo(24, 80);
  ASSERT_TRUE(demo.Started());
  ASSERT_TRUE(demo.WaitForText("size 80x24 #1"));
  demo.Resize(30, 100);
  EXPECT_TRUE(demo.WaitForText("size 100x30 #2"));
  EXPECT_TRUE(demo.WaitFor([&] { return demo.Screen().Row(1) == std::string(100, '='); }));
  demo.Resize(10, 40);
  EXPECT_TRUE(demo.WaitForText("size 40x10 #3"));
  demo.Quit();
}

TEST(Screen, TallFrameShowsItsBottomRows) {
  DemoOnPty demo(24, 80);
  ASSERT_TRUE(demo.Started());
  ASSERT_TRUE(demo.WaitForText("size 80x24"));
  demo.Char('t');
  ASSERT_TRUE(demo.WaitForText("tall end"));
  EXPECT_EQ(demo.Screen().Row(23), "tall end");
  EXPECT_EQ(demo.Screen().Row(22), "row 99");
  EXPECT_EQ(demo.Screen().Row(0), "row 77");
  demo.Char('t');
  EXPECT_TRUE(demo.WaitForText("key <t>"));
  EXPECT_FALSE(demo.Screen().Contains("row 99"));
  demo.Quit();
}

// After the program has given the terminal back: primary screen with its old text, cursor shown,
// bracketed paste off, line editing, echo and output processing on as a new pty has them.
void ExpectRestored(DemoOnPty& demo) {
  ASSERT_TRUE(demo.WaitForText("run ended")) << demo.Screen().Text();
  auto& screen = demo.Screen();
  EXPECT_FALSE(screen.AltScreen());
  EXPECT_TRUE(screen.CursorVisible());
  EXPECT_TRUE(screen.Contains("primary screen text"));
  EXPECT_FALSE(screen.Contains("size 80x24"));
  vterm_keyboard_start_paste(screen.Handle());
  EXPECT_EQ(screen.TakeOutput(), "");  // no bracket: the mode is off
  vterm_keyboard_end_paste(screen.Handle());
  screen.TakeOutput();
  const auto after = demo.Modes();
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), ICANON | ECHO | ISIG);
  EXPECT_EQ(after.c_iflag & ICRNL, ICRNL);
  EXPECT_EQ(after.c_oflag & OPOST, OPOST);
  // Cooked mode for real: the typed line echoes and arrives whole.
  demo.Send("typed\r");
  EXPECT_TRUE(demo.WaitForText("got line <typed>"));
}

TEST(Screen, QuitRestoresTheTerminal) {
  DemoOnPty demo(24, 80);
  ASSERT_TRUE(demo.Started());
  ASSERT_TRUE(demo.WaitForText("size 80x24"));
  EXPECT_EQ(demo.Modes().c_lflag & ICANON, 0u);  // raw while running
  demo.Char('q');
  ExpectRestored(demo);
  EXPECT_TRUE(demo.Screen().Contains("run ended: ok"));
  EXPECT_EQ(demo.WaitExit(), 0);
}

struct StopSignal {
  int sig;
  const char* name;
};

void PrintTo(const StopSignal& s, std::ostream* os) {
  *os << s.name;
}

class StopSignalTest : public ::testing::TestWithParam<StopSignal> {};

TEST_P(StopSignalTest, RestoresTheTerminal) {
  SKIP_UNDER_TSAN();
  DemoOnPty demo(24, 80);
  ASSERT_TRUE(demo.Started());
  ASSERT_TRUE(demo.WaitForText("size 80x24"));
  demo.Signal(GetParam().sig);
  ExpectRestored(demo);
  EXPECT_TRUE(
      demo.Screen().Contains(std::string("run ended: stopped by signal ") + GetParam().name))
      << demo.Screen().Text();
  EXPECT_EQ(demo.WaitExit(), 1);
}

INSTANTIATE_TEST_SUITE_P(Screen, StopSignalTest,
                         ::testing::Values(StopSignal{SIGTERM, "Terminated"},
                                           StopSignal{SIGINT, "Interrupt"},
                                           StopSignal{SIGHUP, "Hangup"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Screen, ExitFromUpdateRestoresTheTerminal) {
  DemoOnPty demo(24, 80);
  ASSERT_TRUE(demo.Started());
  ASSERT_TRUE(demo.WaitForText("size 80x24"));
  demo.Char('x');
  EXPECT_EQ(demo.WaitExit(), 3) << demo.Screen().Text();
  EXPECT_FALSE(demo.Screen().AltScreen());
  EXPECT_TRUE(demo.Screen().CursorVisible());
  EXPECT_TRUE(demo.Screen().Contains("primary screen text"));
  EXPECT_EQ(demo.Modes().c_lflag & (ICANON | ECHO), ICANON | ECHO);
}

TEST(Screen, FatalSignalRestoresTheTerminal) {
  SKIP_UNDER_TSAN();
  DemoOnPty demo(24, 80);
  ASSERT_TRUE(demo.Started());
  ASSERT_TRUE(demo.WaitForText("size 80x24"));
  demo.Signal(SIGQUIT);
  EXPECT_EQ(demo.WaitExit(), 128 + SIGQUIT) << demo.Screen().Text();
  EXPECT_FALSE(demo.Screen().AltScreen());
  EXPECT_TRUE(demo.Screen().CursorVisible());
  EXPECT_TRUE(demo.Screen().Contains("primary screen text"));
  EXPECT_EQ(demo.Modes().c_lflag & (ICANON | ECHO), ICANON | ECHO);
}

}  // namespace
