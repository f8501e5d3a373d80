/*
 * Drives a multi-line text field from outside and compares what it stores with what it draws.
 * Tests feed key and paste messages through Update, then read back the value, cursor position,
 * height, view or revision. For layout, the view is first reduced to plain rows with the cursor in
 * brackets, so expectations read like the screen. The wrapping and editing tables start each case
 * on a fresh field, while the scrolling and revision tests run their steps on one field, where
 * order matters.
 */
#include "term/textarea.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "term/input.h"
#include "term/key.h"
#include "term/safe_text.h"
#include "term/style.h"
#include "term/text.h"

namespace {

using term::Key;
using term::KeyMsg;
using term::KeyType;
using Lines = std::vector<std::string>;

KeyMsg Alt(KeyMsg k) {
  k.Alt = true;
  return k;
}

KeyMsg Paste(std::string text) {
  return KeyMsg{.Runes = std::move(text), .Paste = true};
}

class TextAreaTest : public ::testing::Test {
 protected:
  // The default profile is shared by the whole process, so it is set again before each test.
  // Reverse video is still drawn under it, and Shown depends on that.
  void SetUp() override { term::SetDefaultProfile(term::Profile::kNoColor); }

  // Drops the command that Focus returns, so no blink step arrives by itself and the cursor stays
  // drawn. A width of 0 turns wrapping off.
  static term::TextArea Focused(int width = 0) {
    term::TextArea area;
    area.Focus();
    area.SetWidth(width);
    area.SetMaxHeight(10);
    return area;
  }

  // The view as plain lines, the character under the cursor in brackets.
  static Lines Shown(const term::TextArea& area) {
    std::string view = area.View();
    // Both sequences are four bytes long, hence the 4s. Each pass removes one cursor start, so the
    // search ends. The closing reset is looked for from that point on, which skips resets
    // belonging to earlier text.
    for (std::size_t at; (at = view.find("\x1b[7m")) != std::string::npos;) {
      view.replace(at, 4, "[");
      const auto end = view.find("\x1b[0m", at);
      if (end != std::string::npos) view.replace(end, 4, "]");
    }
    // Has to come after the replacement, because the escape sequences are the one sign of where
    // the cursor is. Line breaks must survive for the split below.
    term::KeepTextOnly(view, true);
    return term::SplitLines(view);
  }

  static void Type(term::TextArea& area, const std::vector<KeyMsg>& keys) {
    for (const auto& k : keys) area.Update(k);
  }
};

// Width counts the cells for text alone. Want holds full rows: the two-cell prompt on the first
// row shown, even after scrolling, and a two-space indent on the others.
struct ViewCase {
  const char* Name;
  int Width;
  int MaxHeight;
  std::string Value;
  int Pos;  // -1: at the end
  Lines Want;
};

// A space past the edge hangs there without a cell: at width 5, "hello world" gives "hello" and
// "world", and a cursor on that space is drawn on the "w" below. A cursor behind a full row needs
// a cell of its own, so "hello" takes a second row with the cursor at its end, but one row with
// the cursor at its start.
TEST_F(TextAreaTest, WrapsAndScrollsToTheCursor) {
  const std::vector<ViewCase> cases = {
      {"short text", 5, 10, "hi", -1, {"> hi[ ]"}},
      {"empty", 5, 10, "", -1, {"> [ ]"}},
      {"exactly the width, cursor inside", 5, 10, "hello", 0, {"> [h]ello"}},
      {"exactly the width, cursor at the end takes a row",
       5,
       10,
       "hello",
       -1,
       {"> hello", "  [ ]"}},
      {"breaks at the last space that fits",
       8,
       10,
       "one two three",
       -1,
       {"> one two ", "  three[ ]"}},
      {"a word ending at the edge keeps the row",
       8,
       10,
       "hi there you",
       -1,
       {"> hi there", "  you[ ]"}},
      {"cursor on a space hanging at the edge", 5, 10, "hello world", 5, {"> hello", "  [w]orld"}},
      {"cursor after a full last row", 5, 10, "hello world", -1, {"> hello", "  world", "  [ ]"}},
      {"long word breaks inside", 5, 10, "abcdefghijkl", -1, {"> abcde", "  fghij", "  kl[ ]"}},
      {"wide character never straddles the edge", 5, 10, "ab界面", -1, {"> ab界", "  面[ ]"}},
      {"wide character filling the row", 5, 10, "abc界x", 3, {"> abc[界]", "  x"}},
      {"several lines", 5, 10, "one\ntwo\n\nfour", -1, {"> one", "  two", "  ", "  four[ ]"}},
      {"cursor at the end of a line before a break", 5, 10, "one\ntwo", 3, {"> one[ ]", "  two"}},
      {"cursor at the end of a full line before a break",
       5,
       10,
       "hello\nx",
       5,
       {"> hello", "  [ ]", "  x"}},
      {"no width: no wrapping", 0, 10, "a long line", -1, {"> a long line[ ]"}},
      {"taller than the most: the cursor's rows",
       5,
       3,
       "a\nb\nc\nd\ne",
       -1,
       {"> c", "  d", "  e[ ]"}},
      {"taller than the most, cursor at the top",
       5,
       3,
       "a\nb\nc\nd\ne",
       0,
       {"> [a]", "  b", "  c"}},
      {"one row at most", 5, 1, "one\ntwo", -1, {"> two[ ]"}},
  };
  for (const auto& c : cases) {
    auto area = Focused(c.Width);
    area.SetMaxHeight(c.MaxHeight);
    area.SetValue(c.Value);
    // The size is in bytes while positions count characters: "ab界面" passes 8 for four characters.
    // The case relies on a position past the end landing at the end.
    area.SetCursor(c.Pos < 0 ? static_cast<int>(c.Value.size()) : c.Pos);
    EXPECT_EQ(Shown(area), c.Want) << c.Name;
    EXPECT_EQ(area.Height(), static_cast<int>(c.Want.size())) << c.Name;
    EXPECT_EQ(term::Height(area.View()), area.Height()) << c.Name;
    if (c.Width > 0) {
      EXPECT_LE(term::Width(area.View()), 2 + c.Width) << c.Name;
    }
  }
}

// A placeholder is cut to the width and not wrapped, so "Type here" at 5 leaves "Type ". The
// second prompt is five bytes but three cells, and the indent follows the cells.
TEST_F(TextAreaTest, PlaceholderAndPromptIndent) {
  auto area = Focused(5);
  area.SetPlaceholder("Type here");
  EXPECT_EQ(Shown(area), Lines{"> [T]ype "});
  EXPECT_EQ(area.Height(), 1);
  area.SetPrompt(" ❯ ");
  area.Update(term::Runes("a"));
  area.Update(Alt(Key(KeyType::kEnter)));
  EXPECT_EQ(Shown(area), (Lines{" ❯ a", "   [ ]"}));
  area.Blur();
  EXPECT_EQ(Shown(area), (Lines{" ❯ a", "   "}));
}

// Moving the cursor through a text taller than the field scrolls only as far as needed, and the
// cursor's row is always drawn.
TEST_F(TextAreaTest, ScrollFollowsTheCursorBothWays) {
  auto area = Focused(4);
  area.SetMaxHeight(3);
  // Five rows of one word each, the spaces between hanging past the edge.
  area.SetValue("aaaa bbbb cccc dddd eeee");
  area.CursorEnd();
  EXPECT_EQ(Shown(area), (Lines{"> dddd", "  eeee", "  [ ]"}));
  // The counter starts at 24 and stands for the presses left; the field moves the cursor itself.
  // After each press three rows must be drawn, exactly one of them with the cursor.
  for (int pos = area.Position(); pos > 0; --pos) {
    area.Update(Key(KeyType::kLeft));
    const auto lines = Shown(area);
    ASSERT_EQ(lines.size(), 3u);
    int with_cursor = 0;
    for (const auto& line : lines) with_cursor += line.find('[') != std::string::npos ? 1 : 0;
    EXPECT_EQ(with_cursor, 1) << "pos " << area.Position();
  }
  EXPECT_EQ(Shown(area), (Lines{"> [a]aaa", "  bbbb", "  cccc"}));
  // A word and its space take five positions, so "cccc" starts at 10 and 12 is its third letter;
  // "dddd" starts at 15, which puts 16 on its second.
  area.SetCursor(12);  // inside "cccc": already in sight, nothing scrolls
  EXPECT_EQ(Shown(area), (Lines{"> aaaa", "  bbbb", "  cc[c]c"}));
  area.SetCursor(16);  // inside "dddd": one row down
  EXPECT_EQ(Shown(area), (Lines{"> bbbb", "  cccc", "  d[d]dd"}));
}

// Positions count characters from 0, with a line break as one of them: in "ab\ncd", 2 is the end
// of the first line and 3 the start of the second.
struct EditCase {
  const char* Name;
  std::string Start;
  int StartPos;  // -1: at the end
  std::vector<KeyMsg> Keys;
  std::string Want;
  int WantPos;
};

// Ctrl+k at a line's end takes the break itself, and ctrl+w stays within its line while alt+b and
// alt+f cross the break. In the paste, "\r\n" and the lone "\r" each become one break and the tab
// four spaces, so the cursor ends at 11.
TEST_F(TextAreaTest, EditingAcrossLineBreaks) {
  const std::vector<EditCase> cases = {
      {"alt+enter inserts a break", "ab", 1, {Alt(Key(KeyType::kEnter))}, "a\nb", 2},
      {"ctrl+j inserts a break", "ab", -1, {Key(KeyType::kCtrlJ), term::Runes("c")}, "ab\nc", 4},
      {"backspace at a line's start joins", "ab\ncd", 3, {Key(KeyType::kBackspace)}, "abcd", 2},
      {"delete at a line's end joins", "ab\ncd", 2, {Key(KeyType::kDelete)}, "abcd", 2},
      {"left crosses a break", "ab\ncd", 3, {Key(KeyType::kLeft), term::Runes("x")}, "abx\ncd", 3},
      {"right crosses a break",
       "ab\ncd",
       2,
       {Key(KeyType::kRight), term::Runes("x")},
       "ab\nxcd",
       4},
      {"ctrl+a goes to the line's start", "ab\ncd", -1, {Key(KeyType::kCtrlA)}, "ab\ncd", 3},
      {"ctrl+a on the first line", "ab\ncd", 1, {Key(KeyType::kCtrlA)}, "ab\ncd", 0},
      {"ctrl+e goes to the line's end", "ab\ncd", 0, {Key(KeyType::kCtrlE)}, "ab\ncd", 2},
      {"ctrl+e on an empty line", "a\n\nb", 2, {Key(KeyType::kCtrlE)}, "a\n\nb", 2},
      {"ctrl+k cuts to the line's end", "ab\ncd", 1, {Key(KeyType::kCtrlK)}, "a\ncd", 1},
      {"ctrl+k at a line's end joins", "ab\ncd", 2, {Key(KeyType::kCtrlK)}, "abcd", 2},
      {"ctrl+u cuts to the line's start", "ab\ncd", -1, {Key(KeyType::kCtrlU)}, "ab\n", 3},
      {"word back stops at the break", "foo\nbar", -1, {Key(KeyType::kCtrlW)}, "foo\n", 4},
      {"word back over a break", "foo\nbar", 4, {Alt(term::Runes("b"))}, "foo\nbar", 0},
      {"word forward over a break", "foo\nbar", 3, {Alt(term::Runes("f"))}, "foo\nbar", 7},
      {"paste keeps line breaks, tabs become spaces",
       "",
       -1,
       {Paste("a\r\nb\rc\td\n")},
       "a\nb\nc    d\n",
       11},
      {"typing keeps working",
       "",
       -1,
       {term::Runes("é"), term::Runes(" "), term::Runes("🤖")},
       "é 🤖",
       3},
  };
  for (const auto& c : cases) {
    auto area = Focused();
    area.SetValue(c.Start);
    if (c.StartPos < 0) {
      area.CursorEnd();
    } else {
      area.SetCursor(c.StartPos);
    }
    Type(area, c.Keys);
    EXPECT_EQ(area.Value(), c.Want) << c.Name;
    EXPECT_EQ(area.Position(), c.WantPos) << c.Name;
  }
}

// The owner submits on Enter and scrolls its transcript with the others.
TEST_F(TextAreaTest, LeavesTheOwnersKeysAlone) {
  for (const auto type : {KeyType::kEnter, KeyType::kUp, KeyType::kDown, KeyType::kHome,
                          KeyType::kEnd, KeyType::kPgUp, KeyType::kPgDown}) {
    auto area = Focused();
    area.SetValue("ab\ncd");
    // On the "d", where up, home or end would move the cursor if the field took them.
    area.SetCursor(4);
    const auto revision = area.Revision();
    EXPECT_FALSE(area.Update(Key(type))) << Key(type).String();
    EXPECT_EQ(area.Value(), "ab\ncd") << Key(type).String();
    EXPECT_EQ(area.Position(), 4) << Key(type).String();
    EXPECT_EQ(area.Revision(), revision) << Key(type).String();
  }
}

TEST_F(TextAreaTest, SetValueKeepsLineBreaks) {
  auto area = Focused();
  area.SetValue("a\r\nb\rc\n\td");
  EXPECT_EQ(area.Value(), "a\nb\nc\n    d");
}

TEST_F(TextAreaTest, CharLimitCountsLineBreaks) {
  auto area = Focused();
  area.SetCharLimit(6);
  // The breaks are converted before the limit applies: the paste becomes the eight characters
  // "ab\ncd\nef", of which six stay. Counting the "\r" too would lose the last break.
  area.Update(Paste("ab\r\ncd\nef"));
  EXPECT_EQ(area.Value(), "ab\ncd\n");
  area.Update(Alt(Key(KeyType::kEnter)));
  EXPECT_EQ(area.Value(), "ab\ncd\n");
  area.SetValue("1\n2\n3\n4");
  EXPECT_EQ(area.Value(), "1\n2\n3\n");
  area.SetCharLimit(2);
  EXPECT_EQ(area.Value(), "1\n");
}

// Bytes as a terminal sends them reach the value as the user meant them.
TEST_F(TextAreaTest, DecodedKeysInsertBreaks) {
  auto area = Focused();
  term::InputDecoder decoder;
  // Escape plus "\r" arrives as alt+enter, the bare "\n" as ctrl+j, and the text between the 200
  // and 201 markers as one paste, so three ways to a line break meet in one value.
  for (const auto& k : decoder.Feed("ab\x1b\rcd\ne\x1b[200~f\r\n\tg\x1b[201~")) area.Update(k);
  EXPECT_EQ(area.Value(), "ab\ncd\nef\n    g");
}

TEST_F(TextAreaTest, BlinksWithTheSharedMessages) {
  term::TextArea area;
  area.SetValue("a\nb");
  const auto step = area.Focus().Run();
  ASSERT_TRUE(step.Is<term::CursorBlinkMsg>());
  const auto on = area.View();
  const auto revision = area.Revision();
  // A step flips the cursor and returns the tick for the next one, so blinking lasts only while
  // each new step is fed back.
  const auto next = area.Update(step);
  EXPECT_EQ(next.GetKind(), term::Cmd::Kind::kTick);
  EXPECT_EQ(area.View().find("\x1b[7m"), std::string::npos);
  EXPECT_NE(area.Revision(), revision);
  EXPECT_FALSE(area.Update(step));  // stale
  area.Update(next.Run());
  EXPECT_EQ(area.View(), on);
  EXPECT_EQ(area.Update(term::TextArea::Blink().Run()).GetKind(), term::Cmd::Kind::kTick);
}

// Every change that shows moves the revision; steps that change nothing leave it.
TEST_F(TextAreaTest, RevisionFollowsTheView) {
  // The steps share this field and run in order, so moving one changes what later ones show. After
  // the break there are two rows: a limit of 4 changes nothing, while 1 leaves just the cursor's
  // row.
  auto area = Focused(5);
  area.SetMaxHeight(3);
  area.SetValue("abc");
  area.CursorEnd();
  struct Step {
    const char* Name;
    std::function<void()> Run;
    bool Shows;
  };
  const std::vector<Step> steps = {
      {"alt+enter", [&] { area.Update(Alt(Key(KeyType::kEnter))); }, true},
      {"typing", [&] { area.Update(term::Runes("d")); }, true},
      {"left", [&] { area.Update(Key(KeyType::kLeft)); }, true},
      {"same max height", [&] { area.SetMaxHeight(3); }, false},
      {"max height above the rows", [&] { area.SetMaxHeight(4); }, false},
      {"max height below the rows", [&] { area.SetMaxHeight(1); }, true},
      {"same width", [&] { area.SetWidth(5); }, false},
      {"up is not an edit", [&] { area.Update(Key(KeyType::kUp)); }, false},
      {"cursor to the start", [&] { area.CursorStart(); }, true},
      {"cursor to the start again", [&] { area.CursorStart(); }, false},
      {"taller", [&] { area.SetMaxHeight(5); }, true},
      {"blur", [&] { area.Blur(); }, true},
  };
  for (const auto& step : steps) {
    const auto view = area.View();
    const auto revision = area.Revision();
    step.Run();
    EXPECT_EQ(area.View() != view, step.Shows) << step.Name;
    if (step.Shows) {
      EXPECT_NE(area.Revision(), revision) << step.Name;
    } else {
      EXPECT_EQ(area.Revision(), revision) << step.Name;
    }
  }
}

}  // namespace
