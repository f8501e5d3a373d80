// The demo program on a real pty, with libvterm as the terminal.

#include <signal.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <string>

#include "support/pty_program.h"

namespace {

// The demo program; Quit also answers the line it waits for after its run.
class DemoOnPty : public testsupport::PtyProgram {
 public:
  DemoOnPty(int rows, int cols) : PtyProgram(options(rows, cols)) {}

  void Quit() {
    Char('q');
    EXPECT_TRUE(WaitForText("run ended: ok"));
    Send("\r");
    EXPECT_EQ(WaitExit(), 0);
  }

 private:
  static Options options(int rows, int cols) {
    Options opts;
    opts.Argv = {TERM_DEMO};
    opts.Rows = rows;
    opts.Cols = cols;
    return opts;
  }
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
  int Sig;
  const char* Name;
};

void PrintTo(const StopSignal& s, std::ostream* os) {
  *os << s.Name;
}

class StopSignalTest : public ::testing::TestWithParam<StopSignal> {};

TEST_P(StopSignalTest, RestoresTheTerminal) {
  SKIP_UNDER_TSAN();
  DemoOnPty demo(24, 80);
  ASSERT_TRUE(demo.Started());
  ASSERT_TRUE(demo.WaitForText("size 80x24"));
  demo.Signal(GetParam().Sig);
  ExpectRestored(demo);
  EXPECT_TRUE(
      demo.Screen().Contains(std::string("run ended: stopped by signal ") + GetParam().Name))
      << demo.Screen().Text();
  EXPECT_EQ(demo.WaitExit(), 1);
}

INSTANTIATE_TEST_SUITE_P(Screen, StopSignalTest,
                         ::testing::Values(StopSignal{SIGTERM, "Terminated"},
                                           StopSignal{SIGINT, "Interrupt"},
                                           StopSignal{SIGHUP, "Hangup"}),
                         [](const auto& info) { return std::string(info.param.Name); });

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
