/*
 * Checks the text helpers that measure, split, cut, wrap and pad in terminal cells instead of
 * bytes or code points. Tables of exact cases cover the known edges, and a virtual terminal
 * confirms that measured widths match what is drawn. Long runs and random lines then look for
 * errors that depend on position or on a mix of characters. Throughout, escape sequences take no
 * cells, and a two-cell character is kept whole or left out.
 */
#include "term/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "term/safe_text.h"
#include "term/wrap.h"
#include "vterm_screen.h"
#include "width_cases.h"

namespace {

struct WidthCase {
  const char* Name;
  std::string Text;
  int Width;
};

TEST(TextWidth, CountsCellsAndIgnoresEscapes) {
  // For several lines the widest one counts, not the sum: "ab\nabcd\n" gives 4. Of a hyperlink
  // only the visible label is counted, here the 4 cells of "link".
  const std::vector<WidthCase> cases = {
      {"empty", "", 0},
      {"one", "a", 1},
      {"ascii", "hello", 5},
      {"emoji two cells", "🤖", 2},
      {"emoji among text", "a⚡b", 4},
      {"one-cell symbols", "❯●…", 3},
      {"variation selector is zero", "✏️", 1},
      {"combining mark", "e\xcc\x81", 1},
      {"colour escapes", "\x1b[38;2;1;2;3mab\x1b[0m", 2},
      {"hyperlink", "\x1b]8;;http://x\x07link\x1b]8;;\x07", 4},
      {"widest line", "ab\nabcd\n", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(term::Width(c.Text), c.Width) << c.Name;
}

// Measured as the reference terminal draws the text once the renderer has made it safe, whether
// whole, cut or wrapped.
TEST(TextWidth, DisputedTextMeasuresAsDrawn) {
  for (const auto& c : term_test::DisputedWidthCases()) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(term::Width(c.Text), c.Cells);
    // The bar is a marker: columns count from 0, so it must land in the column equal to the width
    // of the text before it.
    std::string shown = c.Text + "|";
    term::KeepOnlyColours(shown, false);
    EXPECT_EQ(term::Width(shown), c.Cells + 1);
    term_test::VtScreen screen(1, 20);
    screen.Write(shown);
    EXPECT_EQ(screen.LastColumnOf(0, U'|'), c.Cells);
    const std::string twice = c.Text + c.Text;
    for (int width = 1; width <= 2 * c.Cells; ++width) {
      EXPECT_LE(term::Width(term::Truncate(twice, width)), width) << "cut at " << width;
      for (const auto& line : term::WrapLine(twice, width)) {
        // Wrapping can't drop a two-cell character, so at width 1 a line may still take 2 cells.
        // Truncate leaves such a character out, hence its strict limit above.
        EXPECT_LE(term::Width(line), std::max(width, 2)) << "wrapped at " << width;
      }
    }
  }
}

// Long ASCII runs are measured several bytes at a time; whatever interrupts a run must be seen at
// every position.
TEST(TextWidth, InterruptionsAnywhereInLongRuns) {
  struct Insert {
    std::string Bytes;
    int Cells;
  };
  // "~" is the last printable ASCII character and counts as one cell, while its neighbour 0x7f
  // counts as none, so the pair checks the exact end of the printable range.
  const std::vector<Insert> inserts = {{"\x7f", 0}, {"\x01", 0}, {"\x1b[1;38;2;1;2;3m", 0},
                                       {"é", 1},    {"🤖", 2}, {"─", 1},
                                       {"~", 1}};
  for (const auto& ins : inserts) {
    // Runs up to and including 20, so the insertion is also tried after the last byte.
    for (std::size_t at = 0; at <= 20; ++at) {
      std::string s(20, 'x');
      s.insert(at, ins.Bytes);
      EXPECT_EQ(term::Width(s), 20 + ins.Cells) << "at " << at;
    }
  }
}

// The height is the number of newlines plus one, so empty text has one line and a final newline
// opens another.
TEST(TextHeight, CountsLines) {
  EXPECT_EQ(term::Height(""), 1);
  EXPECT_EQ(term::Height("a"), 1);
  EXPECT_EQ(term::Height("a\nb"), 2);
  EXPECT_EQ(term::Height("a\n"), 2);
}

TEST(TextSplitLines, TreatsCrLfAsOneBreak) {
  using V = std::vector<std::string>;
  EXPECT_EQ(term::SplitLines(""), V({""}));
  EXPECT_EQ(term::SplitLines("a"), V({"a"}));
  EXPECT_EQ(term::SplitLines("a\r\nb\n"), V({"a", "b", ""}));
}

struct TruncateCase {
  const char* Name;
  std::string Line;
  int Width;
  std::string Want;
};

TEST(TextTruncate, CutsAtCellsAndClosesColours) {
  // The result may be narrower than asked: "a🤖" needs 3 cells, so at width 2 just "a" remains. A
  // reset is added only if a colour is still open at the cut.
  const std::vector<TruncateCase> cases = {
      {"empty", "", 5, ""},
      {"one fits", "a", 1, "a"},
      {"shorter", "ab", 5, "ab"},
      {"cut", "abcdef", 3, "abc"},
      {"zero", "abc", 0, ""},
      {"wide char straddles the edge", "a🤖b", 2, "a"},
      {"wide char fits", "a🤖b", 3, "a🤖"},
      {"open colour closed", "\x1b[31mabcdef\x1b[0m", 3, "\x1b[31mabc\x1b[0m"},
      {"closed colour kept", "\x1b[31mab\x1b[0mcdef", 3, "\x1b[31mab\x1b[0mc"},
  };
  for (const auto& c : cases) EXPECT_EQ(term::Truncate(c.Line, c.Width), c.Want) << c.Name;
}

struct WrapCase {
  const char* Name;
  std::string Line;
  int Width;
  std::vector<std::string> Want;
};

TEST(TextWrap, BreaksAtSpacesAndSplitsLongWords) {
  // Lines come back without fill. In "track  processing" at width 8 both spaces at the break
  // vanish, and the 10-letter word is split after 8.
  const std::vector<WrapCase> cases = {
      {"empty", "", 5, {""}},
      {"one", "a", 5, {"a"}},
      {"fits", "ab cd", 5, {"ab cd"}},
      {"no width", "ab cd", 0, {"ab cd"}},
      {"at spaces", "the quick brown fox", 10, {"the quick", "brown fox"}},
      {"long word split", "abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"long word starts a line", "a bcdefgh", 5, {"a", "bcdef", "gh"}},
      {"spaces at the break dropped", "track  processing", 8, {"track", "processi", "ng"}},
      {"indent kept", "  ab cd", 5, {"  ab", "cd"}},
      {"wide chars split whole", "🤖🤖🤖", 3, {"🤖", "🤖", "🤖"}},
  };
  for (const auto& c : cases) EXPECT_EQ(term::WrapLine(c.Line, c.Width), c.Want) << c.Name;
}

// Each line closes and reopens the colour itself, so it can be drawn or padded on its own.
TEST(TextWrap, ColourSpanningABreakIsReopened) {
  const auto lines = term::WrapLine("\x1b[31mred text\x1b[0m", 4);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "\x1b[31mred\x1b[0m");
  EXPECT_EQ(lines[1], "\x1b[31mtext\x1b[0m");
}

std::string WithoutSpaces(std::string s) {
  std::erase(s, ' ');
  return s;
}

// Random words at random widths: no line is wider than asked (unless one character is), and no
// character other than a dropped space is lost, added or moved.
TEST(TextWrap, RandomTextKeepsItsCharactersWithinTheWidth) {
  const std::vector<std::string> pieces = {"a",  "bc",   "def", "ghijklmno", " ",
                                           "  ", "🤖", "⚡x",  "é"};
  // The fixed seed gives the same lines on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    std::string line;
    // Zero pieces are possible, so empty lines are tried as well.
    const int n = static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) line += pieces[rng() % pieces.size()];
    const int width = 1 + static_cast<int>(rng() % 12);
    const auto lines = term::WrapLine(line, width);
    std::string joined;
    for (const auto& l : lines) {
      EXPECT_LE(term::Width(l), std::max(width, 2)) << "'" << line << "' at " << width;
      joined += l;
    }
    // Spaces are taken out on both sides because wrapping may drop them at a break; all other
    // characters must match in order.
    ASSERT_EQ(WithoutSpaces(joined), WithoutSpaces(line)) << "'" << line << "' at " << width;
  }
}

// Cut and padded by cells: a wide character that would cross the edge goes,
// and the ellipsis always fits when there is room for it.
TEST(TextFit, ShortenAndPadRight) {
  struct Case {
    std::string text;
    int width;
    std::string ellipsis, shortened, padded;
  };
  // The ellipsis is paid for out of the width: "日本語" at 4 leaves 3 cells, room for one two-cell
  // character, so the result is 3 wide. At width 0 the ellipsis is still returned. PadRight never
  // cuts, so longer text passes unchanged.
  const Case cases[] = {
      {"", 3, "…", "", "   "},
      {"abc", 3, "…", "abc", "abc"},
      {"abcd", 3, "…", "ab…", "abcd"},
      {"abcd", 3, "...", "...", "abcd"},
      {"abcdef", 5, "...", "ab...", "abcdef"},
      {"日本語", 4, "…", "日…", "日本語"},
      {"日本語", 5, "…", "日本…", "日本語"},
      {"日本", 5, "…", "日本", "日本 "},
      {"\x1b[31mmerah\x1b[0m", 4, "…", "\x1b[31mmer\x1b[0m…", "\x1b[31mmerah\x1b[0m"},
      {"ab", 0, "…", "…", "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " at " + std::to_string(c.width));
    EXPECT_EQ(term::Shorten(c.text, c.width, c.ellipsis), c.shortened);
    EXPECT_EQ(term::PadRight(c.text, c.width), c.padded);
  }
}

}  // namespace
