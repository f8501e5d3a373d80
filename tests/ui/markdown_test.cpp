#include "ui/markdown/markdown.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "term/color.h"
#include "term/safe_text.h"
#include "term/text.h"
#include "term/vterm_screen.h"
#include "ui/chat/chat.h"
#include "ui/chat/transcript_lines.h"

namespace ui {
namespace {

using term_test::VtScreen;

// Colours a reader tells apart, one letter each; a bold cell's letter is in
// capitals. ' ' in an expected mask is a cell not checked (blanks).
const std::map<std::string, char> kLegend{
    {"#F8FAFC", 't'},  // text
    {"#FCD34D", 'c'},  // inline code
    {"#6B7280", 'u'},  // an address, a code block's language
    {"#60A5FA", 'l'},  // link words, second-level heading
    {"#38BDF8", 's'},  // first-level heading
    {"#93C5FD", 'h'},  // lower headings
    {"#34D399", 'g'},  // bullets, numbers, task boxes
    {"#CBD5E1", 'q'},  // quoted text
    {"#4B5563", 'k'},  // the quote's bar
    {"#374151", 'r'},  // rules, table lines, the code gutter
    {"#9CA3AF", 'x'},  // struck text, raw HTML
    {"#C084FC", 'p'},  // a keyword in code
    {"#E2E8F0", 'e'},  // plain code
    {"#FDBA74", 'n'},  // a number in code
    {"#94A3B8", 'o'},  // an operator in code
};

struct Drawn {
  std::vector<std::string> Text;
  std::vector<std::string> Mask;  // a letter per character of Text
};

// The rows of a text as a terminal shows them at `width` cells.
Drawn draw(const LogicalRows& logical, int width) {
  const TranscriptLines::Rows rows = WrapRows(logical, width);
  Drawn out;
  if (rows.empty()) return out;
  VtScreen screen(static_cast<int>(rows.size()), width + 1);
  std::string block;
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_LE(term::Width(rows[i]), width) << "row " << i << " is wider than the room";
    block += (i > 0 ? "\n" : "") + rows[i];
  }
  screen.Paint(block);
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    out.Text.push_back(screen.Row(r));
    std::string mask;
    int col = 0;
    for (size_t i = 0; i < out.Text.back().size(); ++col) {
      // One letter per character; a wide one takes two cells.
      const auto lead = static_cast<unsigned char>(out.Text.back()[i]);
      const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      const std::string ch = out.Text.back().substr(i, len);
      i += len;
      char letter = '.';
      if (ch == " ") {
        letter = ' ';
      } else if (auto fg = screen.Fg(r, col)) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "#%02X%02X%02X", fg->R, fg->G, fg->B);
        auto it = kLegend.find(hex);
        letter = it == kLegend.end() ? '?' : it->second;
        if (screen.Bold(r, col)) letter = static_cast<char>(std::toupper(letter));
      }
      mask += letter;
      if (term::Width(ch) == 2) ++col;
    }
    out.Mask.push_back(mask);
  }
  return out;
}

// Compares the letters that the expected mask checks, row by row from the top.
void expectMask(const std::vector<std::string>& want, const std::vector<std::string>& got,
                const std::string& name) {
  ASSERT_LE(want.size(), got.size()) << name;
  for (size_t r = 0; r < want.size(); ++r) {
    std::string seen = got[r];
    seen.resize(std::max(seen.size(), want[r].size()), ' ');
    for (size_t i = 0; i < want[r].size(); ++i) {
      if (want[r][i] == ' ') seen[i] = ' ';
    }
    while (!seen.empty() && seen.back() == ' ') seen.pop_back();
    EXPECT_EQ(want[r], seen) << name << ", row " << r;
  }
}

// A transcript row without the frame's edges and trailing blanks.
std::string unframed(std::string row) {
  const std::string edge = "│";
  row = row.substr(edge.size() + 1);
  if (row.size() >= edge.size() && row.substr(row.size() - edge.size()) == edge)
    row.resize(row.size() - edge.size());
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

// A reply streamed through MarkdownRows, its rows put together as a caller
// keeps them: the kept rows, each handed over once, then the open ones.
class Streamed {
 public:
  explicit Streamed(std::string indent = "") : rows_(std::move(indent)) {}

  // The rows once the text has grown to `text`.
  LogicalRows Render(std::string_view text) {
    MarkdownRows::Delta drawn = rows_.Append(text.substr(fed_));
    fed_ = text.size();
    if (drawn.Restart) kept_.clear();
    kept_.insert(kept_.end(), drawn.Kept.begin(), drawn.Kept.end());
    LogicalRows all = kept_;
    all.insert(all.end(), drawn.Open.begin(), drawn.Open.end());
    return all;
  }

 private:
  MarkdownRows rows_;
  LogicalRows kept_;
  size_t fed_ = 0;
};

class MarkdownTest : public ::testing::Test {
 protected:
  void SetUp() override { term::SetDefaultProfile(term::Profile::kTrueColor); }
};

struct Case {
  const char* Name;
  const char* Text;
  int Width;
  std::vector<std::string> Rows;
  std::vector<std::string> Mask;  // empty: colours not checked
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all{
      {"empty", "", 30, {}, {}},
      {"headings",
       "# One\n## Two\n### Three\n###### Six",
       30,
       {"One", "", "Two", "", "Three", "", "Six"},
       {"SSS", "", "LLL", "", "HHHHH", "", "HHH"}},
      {"setext heading", "Title\n=====\n", 30, {"Title"}, {"SSSSS"}},
      {"emphasis, strong, struck, code",
       "a *b* **c** ~~d~~ `e` **`f`**",
       30,
       {"a b c d e f"},
       {"t t T x c C"}},
      {"line breaks stay", "one\ntwo  \nthree\\\nfour", 30, {"one", "two", "three", "four"}, {}},
      {"paragraphs", "first\n\nsecond", 30, {"first", "", "second"}, {}},
      {"links show their address",
       "[site](https://x.io) and <https://y.io>",
       40,
       {"site (https://x.io) and https://y.io"},
       {"llll uuuuuuuuuuuuuu ttt llllllllllll"}},
      {"bare web address", "see www.z.io now", 30, {"see www.z.io now"}, {"ttt llllllll ttt"}},
      {"images",
       "![a cat](cat.png)",
       30,
       {"[gambar: a cat] (cat.png)"},
       {"uuuuuuuu l lllu uuuuuuuuu"}},
      {"reference links",
       "See [the docs][d].\n\n[d]: https://d.io \"Docs\"\n",
       40,
       {"See the docs (https://d.io)."},
       {}},
      {"nested lists",
       "- a\n  - b\n    - c\n- d",
       30,
       {"• a", "  ◦ b", "    ▪ c", "• d"},
       {"g t", "  g t", "    g t", "g t"}},
      {"an item's paragraphs and its wrap",
       "- first words of an item that wraps\n\n  its second paragraph",
       20,
       {"• first words of an", "  item that wraps", "", "  its second", "  paragraph"},
       {}},
      {"ordered lists keep their numbers",
       "3. x\n4. y\n\n1) p\n1) q",
       30,
       {"3. x", "4. y", "", "1) p", "2) q"},
       {"gg t", "gg t", "", "gg t", "gg t"}},
      {"task lists",
       "- [ ] todo\n- [x] done",
       30,
       {"[ ] todo", "[✓] done"},
       {"g g tttt", "gGg tttt"}},
      {"block quotes",
       "> quoted *it*\n>\n> - item",
       30,
       {"│ quoted it", "│", "│ • item"},
       {"k qqqqqq qq", "k", "k g qqqq"}},
      {"a paragraph, then a list", "Steps:\n1. a", 30, {"Steps:", "", "1. a"}, {}},
      {"a paragraph, then a table",
       "**Done**: `a.txt`\n| k |\n|---|\n| x |",
       30,
       {"Done: a.txt", "", "┌───┐", "│ k │", "├───┤", "│ x │", "└───┘"},
       {"TTTTt ccccc"}},
      {"fenced code with its language",
       "```python\ndef f():\n    return 1\n```",
       30,
       {"python", "│ def f():", "│     return 1"},
       {"uuuuuu", "r ppp looo", "r     pppppp n"}},
      {"a code fence still open while streaming",
       "Look:\n\n```js\nlet a = 1",
       30,
       {"Look:", "", "js", "│ let a = 1"},
       {"ttttt", "", "uu", "r ppp e o n"}},
      {"indented code and an empty fence",
       "    plain code\n\n```\n```",
       30,
       {"│ plain code", "", "│"},
       {"r eeeee eeee", "", "r"}},
      {"tables",
       "| a | b |\n|---|--:|\n| 1 | 22 |",
       30,
       {"┌───┬────┐", "│ a │  b │", "├───┼────┤", "│ 1 │ 22 │", "└───┴────┘"},
       {"rrrrrrrrrr", "r T r  T r", "rrrrrrrrrr", "r t r tt r", "rrrrrrrrrr"}},
      {"a table wider than the panel",
       "| name | what it is |\n|---|---|\n| x | a fairly long description |",
       24,
       {"┌──────┬───────────────┐", "│ name │ what it is    │", "├──────┼───────────────┤",
        "│ x    │ a fairly long │", "│      │ description   │", "└──────┴───────────────┘"},
       {}},
      {"wide characters",
       "# 日本\n\n- 表 **太字**",
       30,
       {"日本", "", "• 表 太字"},
       {"SS", "", "g t TT"}},
      {"a table of wide characters",
       "| 表 | 幅 |\n|--|--|\n| 日本語のテキスト | x |",
       16,
       {"┌─────────┬────┐", "│ 表      │ 幅 │", "├─────────┼────┤", "│ 日本語  │ x  │",
        "│ のテキ  │    │", "│ スト    │    │", "└─────────┴────┘"},
       {}},
      {"thematic break across the room", "a\n\n***\n\nb", 10, {"a", "", "──────────", "", "b"}, {}},
      {"raw html is text",
       "<b>x</b>\n\n<div>\nhi\n</div>",
       30,
       {"<b>x</b>", "", "<div>", "hi", "</div>"},
       {"xxxtxxxx", "", "xxxxx", "xx", "xxxxxx"}},
      {"escapes are drawn, never sent",
       "\x1b[31mred\x07 `\x1b]0;t\x07`",
       40,
       {"␛[31mred␇ ␛]0;t␇"},
       {"ttttttttt cccccc"}},
  };
  return all;
}

TEST_F(MarkdownTest, EachConstructDrawsAsARreaderExpects) {
  for (const Case& c : cases()) {
    const Drawn got = draw(RenderMarkdown(c.Text), c.Width);
    EXPECT_EQ(c.Rows, got.Text) << c.Name;
    if (!c.Mask.empty()) expectMask(c.Mask, got.Mask, c.Name);
  }
}

// Texts whose blocks end and begin in every way the kept part must survive.
const std::vector<std::string>& streamed() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> texts;
    for (const Case& c : cases()) texts.emplace_back(c.Text);
    texts.emplace_back(
        "Intro with `code`.\n\n1. one\n1. two\n\n   more of two\n1. three\n\nAfter.\n\n"
        "| h | i |\n|---|---|\n| 1 | 2 |\n\nText [ref] here.\n\n[ref]: https://r.io\n\n"
        "- [x] a\n- b\n  > quoted\n\n```sh\necho hi\n```\nEnd\n---\n");
    texts.emplace_back("para\r\nline\r\n\r\n- a\r- b\r\n");
    // Code blocks written line by line: colours that carry over a kept line,
    // a diff, a fence indented, and one closed by a longer fence.
    texts.emplace_back(
        "```cpp\n/* a comment\nstill */ int x = 1;\nconst char* s = \"str\";\n```\nafter\n"
        "```diff\n@@ -1 +1 @@\n-a\n+b\n```\n\n  ```py\n  def f():\n      '''doc\n  end'''\n"
        "  ```\n~~~\ntilde\n~~~~~\n");
    // Definitions after the links that use them, and inside a quote.
    texts.emplace_back(
        "See [later].\n\nMore text.\n\n> [later]: https://l.io\n\nand [later] again.\n");
    texts.emplace_back("[a]\n\n- x\n- y\n\n[\na\n]: /multi-line-label\n\n[a] end");
    return texts;
  }();
  return all;
}

// Whatever the chunks, every frame of a streamed reply is the frame of the
// same text drawn at once.
TEST_F(MarkdownTest, EveryStreamedFrameIsTheFrameOfTheWholeText) {
  for (const std::string& text : streamed()) {
    Streamed stream("  ");
    for (size_t n = 1; n <= text.size(); ++n) {
      const std::string_view part = std::string_view(text).substr(0, n);
      const auto got = WrapRows(stream.Render(part), 40);
      const auto want = WrapRows(RenderMarkdown(part, "  "), 40);
      ASSERT_EQ(want, got) << "after " << n << " bytes of:\n" << text;
    }
  }
}

TEST_F(MarkdownTest, ChunksOfAnySizeEndInTheSameRows) {
  std::mt19937 random(17);
  for (const std::string& text : streamed()) {
    Streamed stream;
    LogicalRows rows;
    for (size_t at = 0; at < text.size();) {
      at = std::min(text.size(), at + 1 + random() % 12);
      rows = stream.Render(std::string_view(text).substr(0, at));
    }
    EXPECT_EQ(WrapRows(RenderMarkdown(text), 30), WrapRows(rows, 30)) << text;
  }
}

// Texts made of the characters Markdown gives meaning to, in any order: the
// kept part never differs from a fresh parse, and no row is wider than the
// room, however narrow.
TEST_F(MarkdownTest, ArbitraryTextStreamsAsItParses) {
  static const char* const kPieces[] = {
      "#",  "*",      "_",    "`",       "~",     "|",    "-",    "[",    "]",
      "(",  ")",      "<",    ">",       "!",     "\n",   "\n\n", " ",    "   ",
      "1.", "a",      "word", "\t",      "\r",    "\x1b", "日本", "\xff", ":",
      "\\", "x]: /u", "```",  "```py\n", "~~~\n", "/*",   "int x"};
  std::mt19937 random(2026);
  for (int doc = 0; doc < 300; ++doc) {
    std::string text;
    const int n = 5 + static_cast<int>(random() % 120);
    for (int i = 0; i < n; ++i) text += kPieces[random() % std::size(kPieces)];
    Streamed stream;
    for (size_t at = 0; at < text.size();) {
      at = std::min(text.size(), at + 1 + random() % 9);
      const std::string_view part = std::string_view(text).substr(0, at);
      const int width = 1 + static_cast<int>(random() % 40);
      const auto got = WrapRows(stream.Render(part), width);
      ASSERT_EQ(WrapRows(RenderMarkdown(part), width), got)
          << "text: " << testing::PrintToString(part);
      for (const std::string& row : got) ASSERT_LE(term::Width(row), width) << row;
    }
  }
}

// A row's text without its colours.
std::string plain(std::string text) {
  term::KeepTextOnly(text, false);
  return text;
}

std::string repeated(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Lists and quotes nested thousands deep: drawn without taking the stack
// with them, at most 32 levels wide, the text kept, streamed as drawn whole.
TEST_F(MarkdownTest, DeepNestingIsDrawnFlatPastThirtyTwoLevels) {
  struct Deep {
    const char* Name;
    std::string Text;
    int LeadWidth;  // the widest any row opens with
  };
  const Deep cases[] = {
      {"10,000 list markers", repeated("- ", 10000) + "x", 2 + 32 * 2},
      {"15,000 quote marks", repeated(">", 15000) + "x", 2 + 32 * 2},
      {"15,000 quote marks spaced", repeated("> ", 15000) + "x", 2 + 32 * 2},
      {"10,000 ordered markers", repeated("1. ", 10000) + "x", 2 + 32 * 3},
      {"quotes in lists", repeated("- > ", 6000) + "x", 2 + 16 * 4},
  };
  for (const Deep& c : cases) {
    SCOPED_TRACE(c.Name);
    const LogicalRows whole = RenderMarkdown(c.Text, "  ");
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(term::Width(whole[0].Lead), c.LeadWidth);
    EXPECT_EQ(term::Width(whole[0].Hang), c.LeadWidth);
    EXPECT_EQ(plain(whole[0].Body), "x");
    Streamed stream("  ");
    LogicalRows rows;
    for (size_t at = 0; at < c.Text.size();) {
      at = std::min(c.Text.size(), at + 1 + 4093);
      rows = stream.Render(std::string_view(c.Text).substr(0, at));
    }
    EXPECT_EQ(WrapRows(whole, 80), WrapRows(rows, 80));
  }
}

// Each level of a deep list has words of its own: every word is drawn, in
// order; past 32 levels the rows stop moving right.
TEST_F(MarkdownTest, WordsPastTheDeepestLevelAreAllDrawn) {
  std::string text;
  for (int level = 0; level < 100; ++level) {
    text += std::string(static_cast<size_t>(level) * 2, ' ') + "- w" + std::to_string(level) + "\n";
  }
  const LogicalRows rows = RenderMarkdown(text);
  ASSERT_EQ(rows.size(), 100u);
  for (int level = 0; level < 100; ++level) {
    const LogicalRow& row = rows[static_cast<size_t>(level)];
    EXPECT_EQ(plain(row.Body), "w" + std::to_string(level));
    EXPECT_EQ(term::Width(row.Lead), 2 * std::min(level + 1, 32)) << "level " << level;
  }
  Streamed stream;
  for (size_t at = 1; at <= text.size(); at += 37) {
    const std::string_view part = std::string_view(text).substr(0, at);
    ASSERT_EQ(WrapRows(RenderMarkdown(part), 50), WrapRows(stream.Render(part), 50)) << at;
  }
}

// Inlines nest as deep as the text makes them: emphasis, struck text, links
// with images in their words.
TEST_F(MarkdownTest, DeepInlinesKeepTheirText) {
  const struct {
    std::string Text;
    std::string Plain;
  } cases[] = {
      {repeated("*", 20000) + "x" + repeated("*", 20000), "x"},
      {repeated("~~a ", 5000) + "x", repeated("~~a ", 5000) + "x"},
      {repeated("![", 5000) + "x" + repeated("](u)", 5000),
       repeated("[gambar: ", 5000) + "x" + repeated("] (u)", 5000)},
  };
  for (const auto& c : cases) {
    const LogicalRows rows = RenderMarkdown(c.Text);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(plain(rows[0].Body), c.Plain);
  }
}

// Whether a row sets a colour (attributes such as bold are not colours).
bool setsColour(const std::string& row) {
  for (size_t at = row.find("\x1b["); at != std::string::npos; at = row.find("\x1b[", at + 1)) {
    const size_t end = row.find('m', at);
    std::string params = row.substr(at + 2, end - at - 2) + ";";
    for (size_t from = 0, semi; (semi = params.find(';', from)) != std::string::npos;
         from = semi + 1) {
      const int p = std::atoi(params.substr(from, semi - from).c_str());
      if ((p >= 30 && p <= 49) || (p >= 90 && p <= 107)) return true;
    }
  }
  return false;
}

TEST_F(MarkdownTest, WithoutColoursOnlyTextIsLeft) {
  for (const auto profile : {term::Profile::kNoColor, term::Profile::kAnsi16}) {
    term::SetDefaultProfile(profile);
    bool coloured = false;
    for (const Case& c : cases()) {
      for (const std::string& row : WrapRows(RenderMarkdown(c.Text), c.Width)) {
        if (profile == term::Profile::kNoColor) {
          EXPECT_FALSE(setsColour(row)) << c.Name << ": " << row;
        } else {
          // Reduced, never 24-bit, where only 16 colours are known.
          EXPECT_EQ(row.find("38;2;"), std::string::npos) << row;
        }
        coloured = coloured || setsColour(row);
      }
    }
    EXPECT_EQ(coloured, profile != term::Profile::kNoColor);
  }
}

// The reply entry of the transcript, drawn as Markdown or, when that is
// turned off, as the text it is.
TEST_F(MarkdownTest, TheTranscriptDrawsRepliesAsMarkdownUnlessTurnedOff) {
  const auto shown = [](bool markdown) {
    ChatModel chat = NewChatModel();
    chat.Markdown = markdown;
    chat.AppendMessage("assistant", "**Done**: `a.txt`\n");
    chat.AppendMessage("assistant", "| k | v |\n|---|---|\n| x | 1 |\n");
    chat.Resize(34, 12);
    VtScreen screen(12, 34);
    screen.Paint(chat.View());
    std::vector<std::string> rows;
    for (int r = 2; r < 9; ++r) rows.push_back(unframed(screen.Row(r)));
    return rows;
  };
  EXPECT_EQ(shown(true),
            (std::vector<std::string>{"    Done: a.txt", "", "    ┌───┬───┐", "    │ k │ v │",
                                      "    ├───┼───┤", "    │ x │ 1 │", "    └───┴───┘"}));
  EXPECT_EQ(shown(false), (std::vector<std::string>{"    **Done**: `a.txt`", "    | k | v |",
                                                    "    |---|---|", "    | x | 1 |", "", "", ""}));
}

// The transcript keeps what it wrapped of a reply's kept rows: whether it was
// looked at after every chunk, after some, or at another width in between,
// it shows what a transcript given the whole text at once shows.
TEST_F(MarkdownTest, AStreamedReplyShowsAsTheWholeReplyDoes) {
  const std::string& text = streamed()[streamed().size() - 3];
  std::mt19937 random(5);
  ChatModel chat = NewChatModel();
  chat.AppendMessage("user", "q");
  for (size_t at = 0; at < text.size();) {
    const size_t next = std::min(text.size(), at + 1 + random() % 15);
    chat.AppendMessage("assistant", text.substr(at, next - at));
    at = next;
    const int width = random() % 4 == 0 ? 30 : 64;
    if (random() % 3 == 0) continue;  // not looked at: drawn again unseen
    chat.Resize(width, 200);
    ChatModel whole = NewChatModel();
    whole.AppendMessage("user", "q");
    whole.AppendMessage("assistant", text.substr(0, at));
    whole.Resize(width, 200);
    ASSERT_EQ(whole.View(), chat.View()) << "after " << at << " bytes at width " << width;
  }
}

// A table is fitted again when the panel changes width.
TEST_F(MarkdownTest, ATableIsFittedToTheNewWidth) {
  ChatModel chat = NewChatModel();
  chat.AppendMessage("assistant", "| col | a longer column |\n|---|---|\n| 1 | two words |\n");
  for (const int width : {60, 24}) {
    chat.Resize(width, 12);
    VtScreen screen(12, width);
    screen.Paint(chat.View());
    for (int r = 0; r < 12; ++r) EXPECT_LE(term::Width(screen.Row(r)), width);
    const std::string top = screen.Row(2);
    const size_t from = top.find("┌"), to = top.find("┐");
    ASSERT_NE(to, std::string::npos) << top;
    // Natural width at 60; at 24 the wide column gives way (8 cells go to
    // the frame and the reply's indent).
    EXPECT_EQ(term::Width(top.substr(from, to - from)) + 1, width == 60 ? 25 : 16) << top;
  }
}

}  // namespace
}  // namespace ui
