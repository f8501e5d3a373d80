/*
 * Exercises two widgets, a one-line text input and a scrolling viewport, through their public
 * calls. The input tests send key, paste and blink messages to Update and compare the value, the
 * cursor position and the exact view. They also hold the revision to the view, so that one moves
 * just when the other does, and follow the blink chain, in which each accepted step returns the
 * tick for the next. The viewport tests load text or a line source, scroll, and check the offset
 * and the framed rows.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "term/ansi.h"
#include "term/key.h"
#include "term/style.h"
#include "term/text.h"
#include "term/textinput.h"
#include "term/viewport.h"

namespace {

using term::Key;
using term::KeyMsg;
using term::KeyType;

// The visible characters of a rendering, escape sequences removed.
std::string Plain(std::string_view s) {
  std::string out;
  // The body advances the index, by a whole escape sequence or by one byte. Copying byte by byte
  // keeps UTF-8 characters whole, since their bytes never equal the escape byte.
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '\x1b') {
      i += term::EscapeLength(s, i);
    } else {
      out += s[i++];
    }
  }
  return out;
}

class TextInputTest : public ::testing::Test {
 protected:
  // Views are compared byte for byte, so colour has to be off. Bold and reverse video are still
  // written under this profile.
  void SetUp() override { term::SetDefaultProfile(term::Profile::kNoColor); }

  term::TextInput Focused() {
    term::TextInput in;
    in.Focus();
    return in;
  }

  // The commands that Update returns are dropped, so blinking does not go on between keys.
  static void Type(term::TextInput& in, const std::vector<KeyMsg>& keys) {
    for (const auto& k : keys) in.Update(k);
  }
};

// WantPos counts characters and not bytes: "é🤖" ends at 2.
struct EditCase {
  const char* Name;
  std::string Start;  // value with the cursor at its end
  std::vector<KeyMsg> Keys;
  std::string Want;
  int WantPos;
};

TEST_F(TextInputTest, EditingKeys) {
  const auto alt = [](KeyMsg k) {
    k.Alt = true;
    return k;
  };
  // A one-line field turns a pasted line break into a space and a tab into four, so "x\ny\tz"
  // after "a" gives "ax y    z" with the cursor at 9. Alt+backspace first passes the blanks before
  // the cursor and then takes the word, so "foo bar  " becomes "foo ".
  const std::vector<EditCase> cases = {
      {"nothing typed", "", {}, "", 0},
      {"one character", "", {term::Runes("a")}, "a", 1},
      {"space", "a", {term::Runes(" ")}, "a ", 2},
      {"utf-8", "", {term::Runes("é"), term::Runes("🤖")}, "é🤖", 2},
      {"backspace", "abc", {Key(KeyType::kBackspace)}, "ab", 2},
      {"backspace on empty", "", {Key(KeyType::kBackspace)}, "", 0},
      {"left then insert", "ac", {Key(KeyType::kLeft), term::Runes("b")}, "abc", 2},
      {"home and delete", "abc", {Key(KeyType::kHome), Key(KeyType::kDelete)}, "bc", 0},
      {"delete at end", "abc", {Key(KeyType::kDelete)}, "abc", 3},
      {"end", "abc", {Key(KeyType::kHome), Key(KeyType::kEnd)}, "abc", 3},
      {"right stops at end", "ab", {Key(KeyType::kRight)}, "ab", 2},
      {"ctrl+a ctrl+e",
       "ab",
       {Key(KeyType::kCtrlA), term::Runes("x"), Key(KeyType::kCtrlE)},
       "xab",
       3},
      {"word back deletion", "foo bar", {Key(KeyType::kCtrlW)}, "foo ", 4},
      {"alt+backspace", "foo bar  ", {alt(Key(KeyType::kBackspace))}, "foo ", 4},
      {"word forward deletion", "foo bar", {Key(KeyType::kHome), alt(term::Runes("d"))}, " bar", 0},
      {"delete to end of line",
       "foo bar",
       {Key(KeyType::kHome), Key(KeyType::kRight), Key(KeyType::kCtrlK)},
       "f",
       1},
      {"delete to start of line", "foo bar", {Key(KeyType::kLeft), Key(KeyType::kCtrlU)}, "r", 0},
      {"word left", "foo bar", {alt(Key(KeyType::kLeft)), term::Runes("_")}, "foo _bar", 5},
      {"paste", "a", {KeyMsg{.Runes = "x\ny\tz", .Paste = true}}, "ax y    z", 9},
      {"alt letter not typed", "a", {alt(term::Runes("x"))}, "a", 1},
      {"control keys not typed",
       "a",
       {Key(KeyType::kCtrlQ), Key(KeyType::kEnter), Key(KeyType::kEsc)},
       "a",
       1},
  };
  for (const auto& c : cases) {
    auto in = Focused();
    in.SetValue(c.Start);
    in.CursorEnd();
    Type(in, c.Keys);
    EXPECT_EQ(in.Value(), c.Want) << c.Name;
    EXPECT_EQ(in.Position(), c.WantPos) << c.Name;
  }
}

TEST_F(TextInputTest, CharLimitHoldsForTypingPasteAndSetValue) {
  auto in = Focused();
  in.SetCharLimit(3);
  Type(in, {term::Runes("a"), term::Runes("b"), term::Runes("c"), term::Runes("d")});
  EXPECT_EQ(in.Value(), "abc");
  // Four bytes but one character, so a limit of 3 leaves room for two more. The paste is cut to
  // "wx" and not refused as a whole.
  in.SetValue("🤖");
  in.CursorEnd();
  in.Update(KeyMsg{.Runes = "wxyz", .Paste = true});
  EXPECT_EQ(in.Value(), "🤖wx");
  in.SetValue("123456");
  EXPECT_EQ(in.Value(), "123");
}

TEST_F(TextInputTest, BlurredIgnoresKeys) {
  term::TextInput in;
  EXPECT_FALSE(in.Focused());
  EXPECT_FALSE(in.Update(term::Runes("a")));
  EXPECT_EQ(in.Value(), "");
  in.Focus();
  in.Blur();
  in.Update(term::Runes("a"));
  EXPECT_EQ(in.Value(), "");
}

TEST_F(TextInputTest, ViewShowsPromptTextAndCursor) {
  auto in = Focused();
  in.SetPrompt(" ❯ ");
  in.SetValue("hi");
  in.CursorEnd();
  // Behind the text the cursor is a reversed space of its own; on a character it reverses that
  // character and adds no cell. A blurred input draws neither.
  EXPECT_EQ(in.View(), " ❯ hi\x1b[7m \x1b[0m");
  in.Update(Key(KeyType::kLeft));
  EXPECT_EQ(in.View(), " ❯ h\x1b[7mi\x1b[0m");
  in.Blur();
  EXPECT_EQ(in.View(), " ❯ hi");
}

TEST_F(TextInputTest, PromptStyleApplies) {
  auto in = Focused();
  in.SetPrompt("> ");
  in.SetPromptStyle(term::Style().Foreground("#00E5FF").Bold());
  in.SetValue("x");
  // Ten bytes are the bold sequence (4), the prompt (2) and the reset (4). The foreground colour
  // leaves no trace under the profile without colour.
  EXPECT_EQ(in.View().substr(0, 10), "\x1b[1m> \x1b[0m");
}

TEST_F(TextInputTest, PlaceholderWhenEmpty) {
  auto in = Focused();
  in.SetPrompt("> ");
  in.SetPlaceholder("Type here");
  EXPECT_EQ(Plain(in.View()), "> Type here");
  EXPECT_NE(in.View().find("\x1b[7mT\x1b[0m"), std::string::npos);  // cursor on its first letter
  // The width counts text cells without the prompt, so four letters of the placeholder remain.
  in.SetWidth(4);
  EXPECT_EQ(Plain(in.View()), "> Type");
  in.Update(term::Runes("a"));
  EXPECT_EQ(Plain(in.View()), "> a ");
}

TEST_F(TextInputTest, ScrollsSidewaysInsideItsWidth) {
  auto in = Focused();
  in.SetPrompt("");
  in.SetWidth(5);
  for (char c : std::string("abcdefgh")) in.Update(term::Runes(std::string(1, c)));
  // The cursor behind the "h" needs one of the five cells, which leaves four for letters.
  EXPECT_EQ(Plain(in.View()), "efgh ");
  in.Update(Key(KeyType::kHome));
  EXPECT_EQ(Plain(in.View()), "abcde");
  for (int i = 0; i < 6; ++i) in.Update(Key(KeyType::kRight));
  EXPECT_EQ(in.Position(), 6);
  // Six steps from the start put the cursor on "g". The window moves just far enough to make that
  // its last cell.
  EXPECT_EQ(Plain(in.View()), "cdefg");
  in.Update(Key(KeyType::kEnd));
  for (int i = 0; i < 6; ++i) in.Update(Key(KeyType::kBackspace));
  // Two letters are left and now fit, so the window must slide back to the start instead of
  // staying scrolled past them.
  EXPECT_EQ(Plain(in.View()), "ab ");
  for (const int w : {1, 2, 3, 7}) {
    in.SetWidth(w);
    // Six characters, so cursor positions run from 0 to 6, but nine cells. Windows of 1, 2, 3 and
    // 7 cells therefore have edges that fall inside a wide character.
    in.SetValue("🤖a🤖bc🤖");
    for (int pos = 0; pos <= 6; ++pos) {
      in.SetCursor(pos);
      // A two-cell character cannot be drawn in a width of 1, hence the floor of 2.
      EXPECT_LE(term::Width(in.View()), std::max(w, 2)) << "width " << w << " pos " << pos;
    }
  }
}

TEST_F(TextInputTest, BlinkTogglesOnlyForItsOwnCurrentStep) {
  term::TextInput in;
  const auto focus_cmd = in.Focus();
  ASSERT_EQ(focus_cmd.GetKind(), term::Cmd::Kind::kTick);
  EXPECT_EQ(focus_cmd.Delay(), std::chrono::milliseconds(530));
  in.SetValue("a");
  const auto with_cursor = in.View();
  // Running the command by hand yields the message that the tick would deliver, so the test
  // controls when each step arrives.
  const auto step = focus_cmd.Run();
  ASSERT_TRUE(step.Is<term::CursorBlinkMsg>());

  const auto next = in.Update(step);
  EXPECT_EQ(next.GetKind(), term::Cmd::Kind::kTick);
  EXPECT_EQ(in.View().find("\x1b[7m"), std::string::npos);  // off phase
  EXPECT_FALSE(in.Update(step));                            // a stale step does nothing
  EXPECT_EQ(in.View().find("\x1b[7m"), std::string::npos);

  term::TextInput other;
  other.Focus();
  // Both inputs have handed out two ticks by now, so a count kept per input could not tell this
  // step from the current one of `in`.
  const auto theirs = other.Focus().Run();
  EXPECT_FALSE(in.Update(theirs));  // another input's step

  // Still accepted after the stale and the foreign step, which shows that neither of them broke
  // the chain.
  in.Update(next.Run());  // the current step turns it back on
  EXPECT_EQ(in.View(), with_cursor);
}

TEST_F(TextInputTest, TypingKeepsTheCursorOnAndRestartsBlinking) {
  auto in = Focused();
  const auto step = in.Focus().Run();
  // A key starts a new chain and returns its first tick. If the old chain stayed valid, two would
  // run side by side and the cursor would flip too often.
  const auto after_key = in.Update(term::Runes("x"));
  ASSERT_EQ(after_key.GetKind(), term::Cmd::Kind::kTick);
  EXPECT_FALSE(in.Update(step));  // the chain from before the key is over
  EXPECT_NE(in.View().find("\x1b[7m"), std::string::npos);
}

TEST_F(TextInputTest, BlinkStartsOnTheStartMessage) {
  auto in = Focused();
  // Made from the type and not from an input, so the same message can go to several. A focused
  // input answers with a tick, a blurred one does nothing.
  const auto start = term::TextInput::Blink().Run();
  ASSERT_TRUE(start.Is<term::CursorBlinkStartMsg>());
  EXPECT_EQ(in.Update(start).GetKind(), term::Cmd::Kind::kTick);
  term::TextInput blurred;
  EXPECT_FALSE(blurred.Update(start));
}

// What one message does to an input: whether the screen would change, whether the input says so
// through its revision, and whether it asks for another blink step.
struct ChangeCase {
  const char* Name;
  std::function<term::Msg(term::TextInput&)> Prepare;  // sets the input up, returns the message
  // Expected of the view and of the revision alike; the test holds both to this one flag.
  bool Visible;
  bool Rearms;
};

TEST_F(TextInputTest, RevisionMovesExactlyWhenTheViewChanges) {
  const auto pending_step = [](term::TextInput& in) { return in.Focus().Run(); };
  const std::vector<ChangeCase> cases = {
      {"own blink step", pending_step, true, true},
      {"own blink step over a placeholder",
       [](term::TextInput& in) {
         in.SetPlaceholder("type here");
         return in.Focus().Run();
       },
       true, true},
      // Nothing of the placeholder fits, so no cursor is drawn: the phase flips unseen.
      {"blink with no cursor drawn",
       [](term::TextInput& in) {
         in.SetPlaceholder("界面");
         in.SetWidth(1);
         return in.Focus().Run();
       },
       false, true},
      {"stale blink step",
       [](term::TextInput& in) {
         const auto step = in.Focus().Run();
         // Focusing again starts a new chain, which makes the step taken above out of date.
         in.Focus();
         return step;
       },
       false, false},
      {"another input's step",
       [](term::TextInput& in) {
         in.Focus();
         term::TextInput other;
         return other.Focus().Run();
       },
       false, false},
      // A chain that outlives the focus ends at its next step instead of waking the loop forever.
      {"blink after blur",
       [](term::TextInput& in) {
         const auto step = in.Focus().Run();
         in.Blur();
         return step;
       },
       false, false},
      {"blink start while blurred", [](term::TextInput&) { return term::TextInput::Blink().Run(); },
       false, false},
      {"blink start while focused",
       [](term::TextInput& in) {
         in.Focus();
         return term::TextInput::Blink().Run();
       },
       false, true},
      {"typed character",
       [](term::TextInput& in) {
         in.Focus();
         return term::Msg(term::Runes("x"));
       },
       true, true},
      {"left at the start: nothing moves, blinking restarts",
       [](term::TextInput& in) {
         in.Focus();
         return term::Msg(Key(KeyType::kLeft));
       },
       false, true},
      {"left at the start during the off phase brings the cursor back",
       [](term::TextInput& in) {
         // Delivers the first step so that the cursor is hidden when the key arrives. The key
         // moves nothing, yet the view changes because the cursor comes back.
         in.Update(in.Focus().Run());
         return term::Msg(Key(KeyType::kLeft));
       },
       true, true},
      {"not an editing key",
       [](term::TextInput& in) {
         in.Focus();
         return term::Msg(Key(KeyType::kF1));
       },
       false, false},
  };
  for (const auto& c : cases) {
    term::TextInput in;
    in.SetValue("");
    const auto msg = c.Prepare(in);
    // View and revision are read after Prepare, which may change both, so that the comparison
    // covers the one Update below.
    const auto view = in.View();
    const auto revision = in.Revision();
    const auto next = in.Update(msg);
    EXPECT_EQ(in.View() != view, c.Visible) << c.Name;
    EXPECT_EQ(in.Revision() != revision, c.Visible) << c.Name;
    EXPECT_EQ(next.GetKind() == term::Cmd::Kind::kTick, c.Rearms) << c.Name;
  }
}

TEST_F(TextInputTest, SettersCountOnlyRealChanges) {
  term::TextInput in;
  in.Focus();
  in.SetWidth(10);
  in.SetValue("abc");
  in.CursorEnd();
  // Runs one change, checks that the revision moved exactly if the view did, and returns whether
  // it moved. The calls below share one input, so each starts from what the last one left: the
  // second Blur changes nothing because the first has already removed the cursor.
  const auto counted = [&](const std::function<void()>& change) {
    const auto view = in.View();
    const auto revision = in.Revision();
    change();
    EXPECT_EQ(in.Revision() != revision, in.View() != view);
    return in.Revision() != revision;
  };
  EXPECT_FALSE(counted([&] { in.SetWidth(10); }));
  EXPECT_FALSE(counted([&] { in.SetValue("abc"); }));
  EXPECT_FALSE(counted([&] { in.CursorEnd(); }));
  EXPECT_TRUE(counted([&] { in.CursorStart(); }));
  EXPECT_TRUE(counted([&] { in.SetValue("abcd"); }));
  EXPECT_TRUE(counted([&] { in.SetPrompt("$ "); }));
  EXPECT_TRUE(counted([&] { in.Blur(); }));
  EXPECT_FALSE(counted([&] { in.Blur(); }));
}

std::string Numbered(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i > 0 ? "\n" : "") + std::string("line ") + std::to_string(i);
  return s;
}

// Width and height are those of the whole box. The border takes a cell on each side and the
// padding one more left and right, so text gets width - 4 by height - 2: 12 by 5 leaves 8 by 3.
term::Viewport Framed(int width, int height) {
  term::Viewport v(width, height);
  v.SetStyle(term::Style().Border(term::BorderKind::kRounded).Padding(0, 1));
  return v;
}

TEST(Viewport, DrawsVisibleRowsInsideItsFrame) {
  // These tests have no fixture to set the profile, so those that compare drawn rows set it
  // themselves.
  term::SetDefaultProfile(term::Profile::kNoColor);
  auto v = Framed(12, 5);
  v.SetContent(Numbered(10));
  EXPECT_EQ(v.VisibleLines(), 3);
  EXPECT_EQ(term::SplitLines(v.View()), (std::vector<std::string>{
                                            "╭──────────╮",
                                            "│ line 0   │",
                                            "│ line 1   │",
                                            "│ line 2   │",
                                            "╰──────────╯",
                                        }));
  v.GotoBottom();
  // Ten lines with three in sight put the last full window at 10 - 3 = 7.
  EXPECT_EQ(v.YOffset(), 7);
  EXPECT_EQ(term::SplitLines(v.View())[3], "│ line 9   │");
}

TEST(Viewport, CutsLinesAtTheTextWidth) {
  term::SetDefaultProfile(term::Profile::kNoColor);
  auto v = Framed(8, 3);
  v.SetContent("0123456789 abc\n🤖🤖🤖");
  // A box of 8 leaves four cells. Long lines are cut and not wrapped, and the cut counts cells, so
  // two wide characters fit where four digits do.
  EXPECT_EQ(term::SplitLines(v.View())[1], "│ 0123 │");
  v.LineDown();
  EXPECT_EQ(term::SplitLines(v.View())[1], "│ 🤖🤖 │");
}

TEST(Viewport, ScrollKeys) {
  auto v = Framed(12, 6);  // four rows of text
  v.SetContent(Numbered(20));
  // Returns the offset after the key, so the lines below read as one running path. A page is the
  // four visible rows, 1 to 5 to 9, and going up from 1 stops at 0.
  const auto press = [&](term::KeyMsg k) {
    v.Update(k);
    return v.YOffset();
  };
  EXPECT_EQ(press(Key(KeyType::kUp)), 0);
  EXPECT_EQ(press(Key(KeyType::kDown)), 1);
  EXPECT_EQ(press(Key(KeyType::kPgDown)), 5);
  EXPECT_EQ(press(Key(KeyType::kCtrlF)), 9);
  EXPECT_EQ(press(Key(KeyType::kPgUp)), 5);
  EXPECT_EQ(press(Key(KeyType::kCtrlB)), 1);
  EXPECT_EQ(press(Key(KeyType::kCtrlB)), 0);
  v.GotoBottom();
  // 20 lines less 4 visible rows is the largest offset, and paging down from there stays put. Half
  // a page is two rows, which gives the 14 below.
  EXPECT_EQ(v.YOffset(), 16);
  EXPECT_TRUE(v.AtBottom());
  EXPECT_EQ(press(Key(KeyType::kPgDown)), 16);
  EXPECT_EQ(press(term::Runes("j")), 16);
  v.HalfPageUp();
  EXPECT_EQ(v.YOffset(), 14);
}

TEST(Viewport, ContentChangesKeepTheOffsetInRange) {
  auto v = Framed(12, 6);
  v.SetContent("a\nb\n");
  EXPECT_EQ(v.TotalLines(), 3);  // the final line feed leaves an empty last row
  v.SetContent(Numbered(20));
  v.GotoBottom();
  v.SetContent(Numbered(6));
  // The old offset of 16 is past the end of six lines, so it drops to 6 - 4 = 2. With 18 rows of
  // text area everything fits, and the offset goes to 0.
  EXPECT_EQ(v.YOffset(), 2);
  v.SetHeight(20);
  EXPECT_EQ(v.YOffset(), 0);
}

// Builds rows on demand in one buffer. The returned view is valid until the next call to Line or
// the end of the object, so a reader must finish with a row before it asks for another.
class Lines : public term::LineSource {
 public:
  explicit Lines(int n) : n_(n) {}
  // Tells no viewport about the change; the test hands the source over again so that the offset is
  // brought back into range.
  void Resize(int n) { n_ = n; }
  int LineCount() const override { return n_; }
  std::string_view Line(int index) const override {
    line_ = "source " + std::to_string(index) + " with a long tail";
    return line_;
  }

 private:
  int n_;
  mutable std::string line_;
};

TEST(Viewport, ReadsRowsFromALineSource) {
  term::SetDefaultProfile(term::Profile::kNoColor);
  auto v = Framed(14, 4);  // two rows of ten cells
  auto source = std::make_shared<Lines>(50);
  v.SetSource(source);
  EXPECT_EQ(v.TotalLines(), 50);
  v.GotoBottom();
  EXPECT_EQ(v.YOffset(), 48);
  EXPECT_EQ(term::SplitLines(v.View()), (std::vector<std::string>{
                                            "╭────────────╮",
                                            "│ source 48  │",
                                            "│ source 49  │",
                                            "╰────────────╯",
                                        }));
  source->Resize(3);
  v.SetSource(source);  // shorter now: the offset follows
  // Three lines less two visible rows.
  EXPECT_EQ(v.YOffset(), 1);
  v.SetContent("plain\ntext");  // text replaces the source
  EXPECT_EQ(v.TotalLines(), 2);
  EXPECT_EQ(term::SplitLines(v.View())[1], "│ plain      │");
}

TEST(Viewport, SizeIsExactAndTinySizesAreEmpty) {
  term::SetDefaultProfile(term::Profile::kTrueColor);
  // The smallest pair, 5 by 3, leaves one cell in one row, the least that is still drawn.
  for (const int w : {5, 9, 40}) {
    for (const int h : {3, 4, 30}) {
      auto v = Framed(w, h);
      // Fourteen lines, with escape sequences and a tab among them, which must not upset the
      // width. At height 30 the text is shorter than the box, and blank rows have to fill it.
      v.SetContent(Numbered(12) + "\n\x1b[31mcoloured line that runs on and on\x1b[0m\n\t tab");
      for (int step = 0; step < 3; ++step) {
        const auto out = v.View();
        EXPECT_EQ(term::Height(out), h);
        for (const auto& line : term::SplitLines(out)) EXPECT_EQ(term::Width(line), w);
        v.PageDown();
      }
    }
  }
  // Four columns or two rows are used up by the frame, so nothing is left for text and the view is
  // empty. Scrolling must then leave the offset at 0 and not compute one from a zero or negative
  // size.
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{0, 0}, {4, 10}, {10, 2}, {-3, -1}}) {
    auto v = Framed(w, h);
    v.SetContent("text");
    EXPECT_EQ(v.View(), "");
    v.PageDown();
    v.GotoBottom();
    EXPECT_EQ(v.YOffset(), 0);
  }
}

}  // namespace
