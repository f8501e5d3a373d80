/*
 * Pins down how a style turns text into a block of equal-width lines, how blocks are joined, and
 * how colours are reduced to what a terminal can show. Most tests walk a table of named cases,
 * compare exact strings and print the case name on a mismatch. Where the result on screen matters
 * more than the bytes, the block is drawn on a virtual terminal and single cells are asked for
 * their text and colours. The tests share no state, so they can run in any order.
 */
#include "term/style.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "term/join.h"
#include "term/renderer.h"
#include "term/text.h"
#include "vterm_screen.h"
#include "width_cases.h"

namespace {

using term::BorderKind;
using term::Profile;
using term::Style;
using Lines = std::vector<std::string>;

// Want holds one entry per output line, fill included, so a missing or extra space at a line's end
// fails the case.
struct RenderCase {
  const char* Name;
  Style TextStyle;
  std::string Text;
  Lines Want;
};

// The base style is const, so each setter call in the table yields a separate style and no case
// passes its settings on to the next.
TEST(StyleRender, LaysOutBlocks) {
  const Style s;
  // Width and height include padding but not the border. Width 8 with one cell of padding on each
  // side leaves 6 for text, so "hello world" breaks in two; width 4 inside a border gives lines of
  // 6 cells. Width 2 with padding 2 on each side would leave -2, but one text cell is kept, so
  // those lines are 5 wide.
  const std::vector<RenderCase> cases = {
      {"empty text", s, "", {""}},
      {"one character", s, "a", {"a"}},
      {"lines padded to the widest", s, "abc\na", {"abc", "a  "}},
      {"width pads", s.Width(5), "ab", {"ab   "}},
      {"wraps at spaces", s.Width(10), "the quick brown fox", {"the quick ", "brown fox "}},
      {"splits long words", s.Width(4), "abcdefghij", {"abcd", "efgh", "ij  "}},
      {"padding all sides", s.Padding(1, 2), "hi", {"      ", "  hi  ", "      "}},
      {"width includes padding", s.Width(8).Padding(0, 1), "hello world", {" hello  ", " world  "}},
      {"left padding only", s.PaddingLeft(4), "a\nbc", {"    a ", "    bc"}},
      {"top padding only", s.PaddingTop(1), "x", {" ", "x"}},
      {"height is a minimum", s.Height(3), "a", {"a", " ", " "}},
      {"height includes padding", s.Height(3).Padding(1, 0), "a", {" ", "a", " "}},
      {"taller content not cut", s.Height(1), "a\nb", {"a", "b"}},
      {"rounded border", s.Border(BorderKind::kRounded), "hi", {"╭──╮", "│hi│", "╰──╯"}},
      {"square border with width",
       s.Border(BorderKind::kSquare).Width(4),
       "hi",
       {"┌────┐", "│hi  │", "└────┘"}},
      {"border around empty text", s.Border(BorderKind::kRounded), "", {"╭╮", "││", "╰╯"}},
      {"border, padding, height",
       s.Border(BorderKind::kRounded).Padding(0, 1).Width(4).Height(2),
       "ab",
       {"╭────╮", "│ ab │", "│    │", "╰────╯"}},
      {"tab is four spaces", s, "a\tb", {"a    b"}},
      {"crlf is one break", s, "a\r\nb", {"a", "b"}},
      {"two-cell emoji wraps whole", s.Width(4), "🤖 ok", {"🤖  ", "ok  "}},
      {"two-cell emojis split", s.Width(3), "🤖🤖", {"🤖 ", "🤖 "}},
      {"emoji wider than the width is cut", s.Width(1), "🤖", {" "}},
      {"zero width means none", s.Width(0), "abc", {"abc"}},
      {"negative width means none", s.Width(-3).Height(-2), "abc", {"abc"}},
      {"width under padding keeps one cell", s.Width(2).Padding(0, 2), "ab", {"  a  ", "  b  "}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(term::SplitLines(c.TextStyle.Render(c.Text, Profile::kNoColor)), c.Want) << c.Name;
  }
}

TEST(StyleRender, RenderedSizeEqualsAskedSize) {
  const std::vector<std::string> texts = {"",
                                          "a",
                                          "hello world, this is a longer line of text",
                                          "🤖🤖🤖 ⚡ wide",
                                          "a\n\nb\tc",
                                          "supercalifragilisticexpialidocious"};
  for (const auto border : {BorderKind::kNone, BorderKind::kRounded, BorderKind::kSquare}) {
    for (const int width : {3, 7, 20}) {
      for (const int height : {1, 4, 12}) {
        for (const int pad : {0, 1}) {
          const auto style = Style().Border(border).Padding(pad).Width(width).Height(height);
          // A border adds one cell on each of two opposite sides, so the same 2 serves for columns
          // and rows.
          const int frame = border == BorderKind::kNone ? 0 : 2;
          for (const auto& text : texts) {
            const auto out = style.Render(text, Profile::kTrueColor);
            const std::string where = text + " w=" + std::to_string(width) +
                                      " h=" + std::to_string(height) + " p=" + std::to_string(pad);
            for (const auto& line : term::SplitLines(out)) {
              ASSERT_EQ(term::Width(line), width + frame) << where;
            }
            // The exact height is known only if the text fits without wrapping. "a" with padding 1
            // needs 3 rows, so at height 1 just the lower bound below applies, because height
            // never cuts content.
            if (term::Height(text) + 2 * pad <= height && term::Width(text) <= width - 2 * pad) {
              EXPECT_EQ(term::Height(out), height + frame) << where;
            }
            EXPECT_GE(term::Height(out), height + frame) << where;
          }
        }
      }
    }
  }
}

// Text from outside that terminals draw in different ways (joined emoji, noncharacters, code
// points not yet assigned) must not move a box's right border: the renderer hands the terminal
// a form every terminal draws as wide as it was measured.
TEST(StyleRender, RightBorderStaysPutWithTextFromOutside) {
  const auto box = Style().Border(BorderKind::kRounded).Padding(0, 1);
  for (const auto& c : term_test::DisputedWidthCases()) {
    // Width 6 less the padding leaves 4 text cells, so even "plain" has to be split there.
    for (const auto& style : {box, box.Width(6)}) {  // as wide as it needs, then cut and wrapped
      // The two styles are told apart by their empty boxes: 4 cells wide without a set width, 8
      // with width 6.
      SCOPED_TRACE(std::string(c.Name) + (style.Render("") == box.Render("") ? "" : " wrapped"));
      const auto block = style.Render("a" + c.Text + "b\nplain\n" + c.Text + c.Text);
      const auto lines = term::SplitLines(block);
      term::Renderer r;
      r.Resize(40, static_cast<int>(lines.size()));
      term_test::VtScreen screen(static_cast<int>(lines.size()), 40);
      screen.Write(r.Render(block));
      // The expected column comes from the top border, which holds no outside text, so its width
      // is not in dispute.
      const int right = term::Width(lines[0]) - 1;
      EXPECT_EQ(screen.LastColumnOf(0, U'╮'), right);
      for (int row = 1; row + 1 < static_cast<int>(lines.size()); ++row) {
        EXPECT_EQ(screen.LastColumnOf(row, U'│'), right) << "row " << row;
      }
      EXPECT_EQ(screen.LastColumnOf(static_cast<int>(lines.size()) - 1, U'╯'), right);
    }
  }
}

// Sizes at the limits of int must neither overflow nor be taken literally: the huge width is held
// to 65536 cells, and the negative vertical padding adds no rows to the height of 3.
TEST(StyleRender, ExtremeSizesAreSaturated) {
  const auto out = Style()
                       .Width(std::numeric_limits<int>::max())
                       .Height(3)
                       .Padding(std::numeric_limits<int>::min(), 2)
                       .Render("x", Profile::kNoColor);
  EXPECT_EQ(term::Height(out), 3);
  EXPECT_EQ(term::Width(out), 1 << 16);
}

TEST(StyleRender, AttributesAndColoursPerProfile) {
  const auto s = Style().Foreground("#FBBF24").Bold();
  EXPECT_EQ(s.Render("hi", Profile::kTrueColor), "\x1b[1;38;2;251;191;36mhi\x1b[0m");
  EXPECT_EQ(s.Render("hi", Profile::kAnsi256), "\x1b[1;38;5;214mhi\x1b[0m");
  EXPECT_EQ(s.Render("hi", Profile::kAnsi16), "\x1b[1;93mhi\x1b[0m");
  // Dropping colour does not drop attributes: bold stays.
  EXPECT_EQ(s.Render("hi", Profile::kNoColor), "\x1b[1mhi\x1b[0m");
  EXPECT_EQ(Style().Render("hi", Profile::kTrueColor), "hi");
  // A colour that can't be parsed counts as not set, so no escape is written, not even a reset.
  EXPECT_EQ(Style().Foreground("not a colour").Render("hi", Profile::kTrueColor), "hi");
}

TEST(StyleRender, ColoursLandOnTheRightCells) {
  // A styled piece inside a framed, padded block with a background: the piece keeps its colour,
  // the rest of the line keeps the block's, the border has its own.
  const auto piece = Style().Foreground("#F87171").Bold().Render("err", Profile::kTrueColor);
  // Width 12 less the padding leaves 10 cells, and "err then ok" takes 11, so "ok" moves to a
  // second line. With the border in column 0 and padding in column 1, "err" covers columns 2 to 4
  // and "then" starts at column 6.
  const auto box = Style()
                       .Foreground("#CBD5E1")
                       .Background("#1A1A2E")
                       .Border(BorderKind::kRounded)
                       .BorderForeground("#7C3AED")
                       .Padding(0, 1)
                       .Width(12)
                       .Render(piece + " then ok", Profile::kTrueColor);
  term_test::VtScreen screen(5, 20);
  screen.Paint(box);
  EXPECT_EQ(screen.Row(0), "╭────────────╮");
  EXPECT_EQ(screen.Row(1), "│ err then" + std::string(3, ' ') + "│");
  EXPECT_EQ(screen.Row(2), "│ ok" + std::string(9, ' ') + "│");
  EXPECT_EQ(screen.Fg(0, 0), (term::Rgb{0x7C, 0x3A, 0xED}));
  EXPECT_EQ(screen.Fg(1, 0), (term::Rgb{0x7C, 0x3A, 0xED}));
  EXPECT_EQ(screen.Fg(1, 2), (term::Rgb{0xF8, 0x71, 0x71}));
  EXPECT_TRUE(screen.Bold(1, 2));
  EXPECT_EQ(screen.Fg(1, 6), (term::Rgb{0xCB, 0xD5, 0xE1}));  // after the piece's reset
  EXPECT_EQ(screen.Bg(1, 6), (term::Rgb{0x1A, 0x1A, 0x2E}));
  EXPECT_EQ(screen.Bg(1, 1), (term::Rgb{0x1A, 0x1A, 0x2E}));   // padding has the background
  EXPECT_EQ(screen.Bg(1, 12), (term::Rgb{0x1A, 0x1A, 0x2E}));  // so does the fill
  EXPECT_EQ(screen.Bg(1, 13), std::nullopt);                   // the border does not
}

TEST(StyleRender, ColourSpanningAWrapStaysOnBothLines) {
  const auto out = Style().Foreground("#34D399").Width(4).Render("ab cd", Profile::kTrueColor);
  term_test::VtScreen screen(3, 10);
  screen.Paint(out);
  // The block's lines are 4 cells wide, yet the row reads as two letters, since Row leaves out
  // blanks at the end. The fill is therefore checked by its colour at column 3.
  EXPECT_EQ(screen.Row(0), "ab");
  EXPECT_EQ(screen.Row(1), "cd");
  EXPECT_EQ(screen.Fg(1, 0), (term::Rgb{0x34, 0xD3, 0x99}));
  EXPECT_EQ(screen.Fg(1, 3), std::nullopt);  // fill without a background is plain
}

struct JoinCase {
  const char* Name;
  std::vector<std::string> Blocks;
  std::string Want;
};

// Each block is first squared to its own widest line, then short blocks get blank rows. Beside
// "a\nb\nc", the block "xy" adds two spaces to the second and third rows.
TEST(Join, HorizontalAlignsAtTheTop) {
  const std::vector<JoinCase> cases = {
      {"no blocks", {}, ""},
      {"one block", {"ab"}, "ab"},
      {"one ragged block is squared", {"ab\nc"}, "ab\nc "},
      {"empty blocks", {"", ""}, ""},
      {"empty and one", {"", "x"}, "x"},
      {"shorter padded at the bottom", {"a\nb\nc", "xy"}, "axy\nb  \nc  "},
      {"widths kept", {"ab\nc", "x\nyz"}, "abx \nc yz"},
      {"wide characters", {"🤖\na", "|"}, "🤖|\na  "},
  };
  for (const auto& c : cases) EXPECT_EQ(term::JoinHorizontal(c.Blocks), c.Want) << c.Name;
}

// An empty block still takes up a row here, padded to the common width, whereas side by side it
// adds nothing.
TEST(Join, VerticalAlignsAtTheLeft) {
  const std::vector<JoinCase> cases = {
      {"no blocks", {}, ""},
      {"one block", {"ab"}, "ab"},
      {"one ragged block is squared", {"ab\nc"}, "ab\nc "},
      {"empty block is an empty row", {"", "ab"}, "  \nab"},
      {"padded to the widest", {"ab", "c", "def"}, "ab \nc  \ndef"},
      {"wide characters", {"🤖", "a"}, "🤖\na "},
  };
  for (const auto& c : cases) EXPECT_EQ(term::JoinVertical(c.Blocks), c.Want) << c.Name;
}

TEST(Join, StyledBlocksKeepTheirSize) {
  const auto a = Style().Border(BorderKind::kRounded).Width(6).Render("left", Profile::kTrueColor);
  const auto b = Style()
                     .Border(BorderKind::kRounded)
                     .Width(3)
                     .Height(4)
                     .Foreground("#FFFFFF")
                     .Render("r", Profile::kTrueColor);
  const auto joined = term::JoinHorizontal({a, b});
  // With their borders the blocks measure 8 by 3 and 5 by 6. Side by side the widths add up and
  // the larger height wins; stacked, it is the other way round.
  EXPECT_EQ(term::Width(joined), 8 + 5);
  EXPECT_EQ(term::Height(joined), 6);
  const auto stacked = term::JoinVertical({a, b});
  EXPECT_EQ(term::Width(stacked), 8);
  EXPECT_EQ(term::Height(stacked), 3 + 6);
}

// Env is the whole environment a case sees: a name that isn't in it reads as unset, which differs
// from being set to an empty value.
struct ProfileCase {
  const char* Name;
  std::map<std::string, std::string> Env;
  Profile Want;
};

// The order of precedence matters: a dumb terminal or a non-empty NO_COLOR beats COLORTERM, which
// in turn beats the colour count in TERM.
TEST(ColorProfile, DetectedFromTheEnvironment) {
  const std::vector<ProfileCase> cases = {
      {"nothing set", {}, Profile::kAnsi16},
      {"plain xterm", {{"TERM", "xterm"}}, Profile::kAnsi16},
      {"256 colours", {{"TERM", "xterm-256color"}}, Profile::kAnsi256},
      {"tmux 256", {{"TERM", "tmux-256color"}}, Profile::kAnsi256},
      {"truecolor", {{"TERM", "xterm"}, {"COLORTERM", "truecolor"}}, Profile::kTrueColor},
      {"24bit", {{"TERM", "xterm-256color"}, {"COLORTERM", "24bit"}}, Profile::kTrueColor},
      {"NO_COLOR wins", {{"COLORTERM", "truecolor"}, {"NO_COLOR", "1"}}, Profile::kNoColor},
      {"empty NO_COLOR ignored", {{"TERM", "xterm-256color"}, {"NO_COLOR", ""}}, Profile::kAnsi256},
      {"dumb terminal", {{"TERM", "dumb"}, {"COLORTERM", "truecolor"}}, Profile::kNoColor},
  };
  for (const auto& c : cases) {
    // The lookup is passed in, so the cases never touch the environment of the test process. The
    // returned pointers belong to c.Env, which outlives the call.
    const auto got = term::DetectProfile([&](const char* name) -> const char* {
      const auto it = c.Env.find(name);
      return it == c.Env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(got, c.Want) << c.Name;
  }
}

struct ReduceCase {
  const char* Hex;
  std::string Truecolor, Ansi256, Ansi16;
};

TEST(ColorProfile, ReducesToThePalette) {
  // The 256-colour form may land on the grey ramp instead of the colour cube. For #1E1E2A
  // (30,30,42), grey 235 (38,38,38) has a squared distance of 64+64+16=144, against 204 for grey
  // 234 (28,28,28).
  const std::vector<ReduceCase> cases = {
      {"#000000", "38;2;0;0;0", "38;5;16", "30"},
      {"#FFFFFF", "38;2;255;255;255", "38;5;231", "97"},
      {"#FBBF24", "38;2;251;191;36", "38;5;214", "93"},
      {"#34D399", "38;2;52;211;153", "38;5;78", "96"},
      {"#1E1E2A", "38;2;30;30;42", "38;5;235", "30"},
      {"#A16207", "38;2;161;98;7", "38;5;130", "33"},
      {"#F87171", "38;2;248;113;113", "38;5;203", "91"},
      {"#6B7280", "38;2;107;114;128", "38;5;243", "90"},
      {"#7C3AED", "38;2;124;58;237", "38;5;99", "94"},
      {"#00E5FF", "38;2;0;229;255", "38;5;45", "96"},
  };
  for (const auto& c : cases) {
    const auto rgb = term::ParseHex(c.Hex);
    // Must be an ASSERT, as the lines below dereference the result.
    ASSERT_TRUE(rgb) << c.Hex;
    EXPECT_EQ(term::ColorParams(*rgb, Profile::kTrueColor, false), c.Truecolor) << c.Hex;
    EXPECT_EQ(term::ColorParams(*rgb, Profile::kAnsi256, false), c.Ansi256) << c.Hex;
    EXPECT_EQ(term::ColorParams(*rgb, Profile::kAnsi16, false), c.Ansi16) << c.Hex;
    EXPECT_EQ(term::ColorParams(*rgb, Profile::kNoColor, false), "") << c.Hex;
  }
  // The last argument selects the background, which moves each code up by ten: 38 becomes 48 and
  // 30 becomes 40.
  EXPECT_EQ(term::ColorParams({1, 2, 3}, Profile::kTrueColor, true), "48;2;1;2;3");
  EXPECT_EQ(term::ColorParams({0, 0, 0}, Profile::kAnsi16, true), "40");
}

// Digits may be of either case, and in the short form each one is doubled, so F gives FF, or 255.
// A missing hash, a wrong number of digits or a letter past F yields no colour.
TEST(ColorProfile, ParsesHex) {
  EXPECT_EQ(term::ParseHex("#0a0B0c"), (term::Rgb{10, 11, 12}));
  EXPECT_EQ(term::ParseHex("#FFF"), (term::Rgb{255, 255, 255}));
  EXPECT_FALSE(term::ParseHex(""));
  EXPECT_FALSE(term::ParseHex("FBBF24"));
  EXPECT_FALSE(term::ParseHex("#FBBF2"));
  EXPECT_FALSE(term::ParseHex("#GGGGGG"));
}

}  // namespace
