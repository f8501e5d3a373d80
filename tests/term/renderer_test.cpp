/*
 * Draws frames with a term::Renderer and checks them two ways: on the bytes Render returns, for
 * what was or was not sent, and on a VtScreen that plays those bytes, for what ends up visible.
 * Render sends only what differs from the frame before, so a screen has to receive the output of
 * successive calls in order. Resize takes columns then rows, VtScreen rows then columns.
 */
#include "term/renderer.h"

#include <gtest/gtest.h>

#include <string>

#include "term/style.h"
#include "vterm_screen.h"

namespace {

// Mode 2026 asks a terminal that knows it to hold back repainting until the mode is reset, so a
// half-written frame is not shown.
constexpr std::string_view kSyncOn = "\x1b[?2026h";
constexpr std::string_view kSyncOff = "\x1b[?2026l";

TEST(Renderer, UnchangedFrameWritesNothing) {
  term::Renderer r;
  r.Resize(20, 5);
  EXPECT_FALSE(r.Render("a\nb").empty());
  EXPECT_EQ(r.Render("a\nb"), "");
}

TEST(Renderer, FrameIsOneSynchronizedUpdate) {
  term::Renderer r;
  r.Resize(20, 5);
  const auto bytes = r.Render("hello");
  EXPECT_EQ(bytes.substr(0, kSyncOn.size()), kSyncOn);
  EXPECT_EQ(bytes.substr(bytes.size() - kSyncOff.size()), kSyncOff);
}

TEST(Renderer, RewritesOnlyChangedLines) {
  term::Renderer r;
  r.Resize(20, 5);
  term_test::VtScreen screen(5, 20);
  screen.Write(r.Render("one\ntwo\nthree"));
  const auto bytes = r.Render("one\nTWO\nthree");
  EXPECT_NE(bytes.find("\x1b[2;1HTWO"), std::string::npos);
  EXPECT_EQ(bytes.find("one"), std::string::npos);
  EXPECT_EQ(bytes.find("three"), std::string::npos);
  screen.Write(bytes);
  EXPECT_EQ(screen.Text(), "one\nTWO\nthree\n\n\n");
}

TEST(Renderer, ShorterLinesAndFramesLeaveNoLeftovers) {
  term::Renderer r;
  r.Resize(10, 4);
  term_test::VtScreen screen(4, 10);
  screen.Write(r.Render("long line\nsecond\nthird"));
  screen.Write(r.Render("x"));
  EXPECT_EQ(screen.Text(), "x\n\n\n\n");
}

TEST(Renderer, CutsWideLinesAtTheRightEdge) {
  term::Renderer r;
  r.Resize(5, 2);
  term_test::VtScreen screen(2, 5);
  // The fifth cell of the second row stays blank: each robot takes two cells, two of them fill
  // four, and half of a third cannot be drawn.
  const auto bytes = r.Render("abcdefgh\n🤖🤖🤖");
  EXPECT_EQ(bytes.find('f'), std::string::npos);
  screen.Write(bytes);
  EXPECT_EQ(screen.Row(0), "abcde");
  EXPECT_EQ(screen.Row(1), "🤖🤖");
}

TEST(Renderer, FullWidthLineKeepsItsLastCell) {
  term::Renderer r;
  r.Resize(5, 2);
  term_test::VtScreen screen(2, 5);
  screen.Write(r.Render("abcde\nfghij"));
  // With all five cells filled the cursor still rests on the last one, so an erase to the end of
  // the line sent after the text would wipe the new E.
  screen.Write(r.Render("abcdE\nfghij"));
  EXPECT_EQ(screen.Text(), "abcdE\nfghij\n");
}

TEST(Renderer, TallFrameShowsItsBottomRows) {
  term::Renderer r;
  r.Resize(10, 3);
  term_test::VtScreen screen(3, 10);
  screen.Write(r.Render("1\n2\n3\n4\n5"));
  EXPECT_EQ(screen.Text(), "3\n4\n5\n");
}

TEST(Renderer, ResizeRepaintsEverything) {
  term::Renderer r;
  r.Resize(10, 3);
  term_test::VtScreen screen(3, 10);
  screen.Write(r.Render("a\nb"));
  screen.Write("\x1b[2J");  // what a terminal may do to its contents on resize
  // Same size, yet the call has to forget the last frame: otherwise the equal frame below would
  // give no bytes and the screen would stay blank.
  r.Resize(10, 3);
  screen.Write(r.Render("a\nb"));
  EXPECT_EQ(screen.Text(), "a\nb\n\n");
}

TEST(Renderer, ColouredLinesKeepColoursAndEndClean) {
  term::Renderer r;
  r.Resize(10, 2);
  term_test::VtScreen screen(2, 10);
  // Width(3) pads "ab" with one coloured cell, so columns 0 to 2 have the background; column 3 and
  // the next row must not inherit it.
  const auto line =
      term::Style().Background("#1E1E2A").Width(3).Render("ab", term::Profile::kTrueColor);
  screen.Write(r.Render(line + "\nz"));
  EXPECT_EQ(screen.Bg(0, 0), (term::Rgb{0x1E, 0x1E, 0x2A}));
  EXPECT_EQ(screen.Bg(0, 2), (term::Rgb{0x1E, 0x1E, 0x2A}));
  EXPECT_EQ(screen.Bg(0, 3), std::nullopt);
  EXPECT_EQ(screen.Bg(1, 0), std::nullopt);
}

TEST(Renderer, ControlCharactersCannotMoveTheCursor) {
  term::Renderer r;
  r.Resize(20, 3);
  term_test::VtScreen screen(3, 20);
  screen.Write(r.Render("ab\rc\bd\te\x07\nnext"));
  EXPECT_EQ(screen.Text(), "abcd    e\nnext\n\n");
}

// Text from outside (a command's output) may hold escape sequences: only colours reach the
// terminal; the screen around the line stays as drawn.
TEST(Renderer, OnlyColourSequencesReachTheTerminal) {
  // Some literals are split because \x takes every hex digit after it: joined, the c of the full
  // reset would become part of the escape's number.
  const struct {
    std::string Line;
    std::string Shown;
  } cases[] = {
      {"x\x1b[2Jy", "xy"},                 // clear screen
      {"x\x1b[1;1Hy\x1b[Kz", "xyz"},       // cursor move, erase
      {"x\x1b(0qq\x1b(By", "xqqy"},        // line-drawing character set
      {"x\x1b]0;title\x07y", "xy"},        // window title
      {"x\x1b]8;;http://a\x1b\\y", "xy"},  // hyperlink
      {"x\x1b"
       "cy",
       "xy"},                       // full reset
      {"x\x1b[?1049ly\x7f", "xy"},  // leaving the alternate screen, delete
      {"x\x1b[31my\x1b[0m", "xy"},  // colour: kept
      {"x\xc2\x9b"
       "2Jy",
       "x2Jy"},  // C1 control sequence introducer
      {"x\xc2\x9d"
       "0;t\xc2\x9cy",
       "x0;ty"},  // C1 operating system command
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    term::Renderer r;
    r.Resize(20, 3);
    term_test::VtScreen screen(3, 20);
    // The rows above and below would reveal a clear or cursor move that got through even if the
    // line itself looked right.
    screen.Write(r.Render("top\n" + c.Line + "\nbottom"));
    EXPECT_EQ(screen.Text(), "top\n" + c.Shown + "\nbottom\n");
  }
  term::Renderer r;
  r.Resize(20, 1);
  term_test::VtScreen screen(1, 20);
  screen.Write(r.Render("x\x1b[31my"));
  EXPECT_EQ(screen.Fg(0, 0), std::nullopt);
  EXPECT_NE(screen.Fg(0, 1), std::nullopt);  // the colour arrived
}

TEST(Renderer, UnknownSizeCutsNothing) {
  term::Renderer r;
  term_test::VtScreen screen(2, 30);
  screen.Write(r.Render("a fairly long line of text"));
  EXPECT_EQ(screen.Row(0), "a fairly long line of text");
}

}  // namespace
