#include "ui/chat/chat.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "term/color.h"
#include "term/key.h"
#include "term/text.h"
#include "term/vterm_screen.h"

namespace ui {
namespace {

using term_test::VtScreen;

// A painted row without the frame ("│ " on the left, " │" on the right) and
// without trailing blanks.
std::string unframed(std::string row) {
  row = row.substr(std::string("│ ").size());
  while (!row.empty() && (row.back() == ' ')) row.pop_back();
  if (row.size() >= std::string("│").size() &&
      row.substr(row.size() - std::string("│").size()) == "│") {
    row.resize(row.size() - std::string("│").size());
  }
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

// The text rows a chat shows now, without the frame.
std::vector<std::string> shownRows(const ChatModel& chat) {
  const std::string view = chat.View();
  // A row wider than the text area would widen the block or add rows.
  EXPECT_EQ(term::Width(view), chat.Width);
  EXPECT_EQ(term::Height(view), chat.Height);
  VtScreen screen(term::Height(view), chat.Width);
  screen.Paint(view);
  std::vector<std::string> out;
  for (int r = 1; r < term::Height(view) - 1; ++r) out.push_back(unframed(screen.Row(r)));
  return out;
}

// The transcript as plain rows: what the viewport would show if it were tall
// enough, without the frame.
std::vector<std::string> rows(const ChatModel& chat, int width = 60) {
  ChatModel tall = chat;
  tall.Resize(width + 4, 100);
  std::vector<std::string> out = shownRows(tall);
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

ToolCall call(std::string name, std::string verb = "", std::string path = "") {
  ToolCall c;
  c.Name = std::move(name);
  c.Verb = std::move(verb);
  c.Path = std::move(path);
  return c;
}

class ChatTest : public ::testing::Test {
 protected:
  void SetUp() override { term::SetDefaultProfile(term::Profile::kTrueColor); }
};

TEST_F(ChatTest, NewTranscriptIsAnEmptyFrame) {
  ChatModel chat = NewChatModel();
  EXPECT_TRUE(chat.Messages().empty());
  chat.Resize(10, 3);  // a frame of 3 rows around one empty text row
  EXPECT_EQ(chat.View(), term::Style()
                             .Border(term::BorderKind::kRounded)
                             .BorderForeground("#1E1E2A")
                             .Render("        "));
  EXPECT_EQ(term::Height(chat.View()), 3);
  EXPECT_EQ(term::Width(chat.View()), 10);
}

TEST_F(ChatTest, MergingRules) {
  struct Case {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Appends;
    std::vector<ChatMessage> Want;
  };
  const Case cases[] = {
      {"assistant chunks join",
       {{"assistant", "Ha"}, {"assistant", "lo"}},
       {{"assistant", "Halo"}}},
      {"user entries join", {{"user", "a"}, {"user", "b"}}, {{"user", "ab"}}},
      {"system notes stay apart",
       {{"system", "x"}, {"system", "y"}},
       {{"system", "x"}, {"system", "y"}}},
      {"roles alternate",
       {{"user", "q"}, {"assistant", "a"}, {"user", "r"}},
       {{"user", "q"}, {"assistant", "a"}, {"user", "r"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ChatModel chat = NewChatModel();
    for (const auto& [role, content] : c.Appends) chat.AppendMessage(role, content);
    ASSERT_EQ(chat.Messages().size(), c.Want.size());
    for (size_t i = 0; i < c.Want.size(); ++i) {
      EXPECT_EQ(chat.Messages()[i].Role, c.Want[i].Role);
      EXPECT_EQ(chat.Messages()[i].Content, c.Want[i].Content);
    }
  }
}

TEST_F(ChatTest, DividersOnlyBetweenNonToolEntries) {
  ChatModel chat = NewChatModel();
  chat.AppendMessage("user", "halo");
  chat.AppendMessage("assistant", "hai");
  chat.StartTool(call("ls"));
  chat.AppendMessage("assistant", "selesai");
  chat.AppendMessage("system", "  catatan  ");
  chat.AppendMessage("other", "tak terlihat");
  EXPECT_EQ(rows(chat), (std::vector<std::string>{
                            "❯ you",
                            "    halo",
                            "──",
                            "◆ quovarine",
                            "    hai",
                            "  ├ ◈ ls",
                            "◆ quovarine",
                            "    selesai",
                            "──",
                            "  · catatan",
                            "──",
                        }));
}

// Consecutive calls share one entry; text between them starts a new one.
TEST_F(ChatTest, ToolCallsJoinOneEntry) {
  ChatModel chat = NewChatModel();
  chat.StartTool(call("ls"));
  chat.EndTool("ls", true, "");
  chat.StartTool(call("cat"));
  chat.AppendMessage("assistant", "x");
  chat.StartTool(call("rm"));
  ASSERT_EQ(chat.Messages().size(), 3u);
  EXPECT_EQ(chat.Messages()[0].Role, "tool");
  EXPECT_EQ(chat.Messages()[0].Tools.size(), 2u);
  EXPECT_EQ(chat.Messages()[0].Content, "⏺ ls\n✓ ls\n⏺ cat");
  EXPECT_EQ(chat.Messages()[2].Tools.size(), 1u);
}

TEST_F(ChatTest, ToolTreeMarkers) {
  EXPECT_EQ(RenderToolCalls({}), "");
  ChatModel chat = NewChatModel();
  chat.StartTool(call("read_file", "read", "src/a.cpp"));
  chat.EndTool("read_file", true, "");
  chat.StartTool(call("run_command"));
  chat.AddToolOutput("run_command", "total 8");
  chat.AddToolOutput("run_command", " ");
  chat.AddToolOutput("run_command", "   indented output   ");
  chat.EndTool("run_command", false, "exit 1");
  chat.StartTool(call("write_file", "write", "b.txt"));
  chat.EndTool("write_file", false, "boom");
  chat.StartTool(call("ls"));
  chat.EndTool("ls", false, "");
  EXPECT_EQ(rows(chat), (std::vector<std::string>{
                            "  ├ ◆ read",
                            "     src/a.cpp",
                            "  │ → working...",
                            "  │ ✓ done",
                            "     src/a.cpp",
                            "  │ ◈ run_command",
                            "     ╎ total 8",
                            "     ╎",
                            "     ╎    indented output",
                            "  │ ✗ run_command: exit 1",
                            "  │ ◆ write",
                            "     b.txt",
                            "  │ → working...",
                            "  │ ✗ failed",
                            "     b.txt",
                            "  │ ! boom",
                            "  │ ◈ ls",
                            "  │ ✗ ls",
                        }));
}

// A finished edit shows its counts and the first rows of its diff, without the
// file headers its path row already gives; a failed one shows none.
TEST_F(ChatTest, AFinishedEditShowsItsDiff) {
  std::string diff = "--- a/a.py\n+++ b/a.py\n@@ -1,2 +1,24 @@\n-x = 1\n";
  for (int i = 0; i < 24; ++i) diff += "+y" + std::to_string(i) + "\n";
  ChatModel chat = NewChatModel();
  chat.StartTool(call("edit_file", "edit", "a.py"));
  chat.EndTool("edit_file", true, "", FileChange{24, 1, diff, 3});
  chat.StartTool(call("write_file", "write", "b.py"));
  chat.EndTool("write_file", false, "ditolak", FileChange{1, 0, "+z\n", 0});
  std::vector<std::string> want = {
      "  ├ ◆ edit", "     a.py",  "  │ → working...",        "  │ ✓ done",
      "     a.py",  "  │ +24 −1", "     ╎ @@ -1,2 +1,24 @@", "     ╎ -x = 1"};
  for (int i = 0; i < 18; ++i) want.push_back("     ╎ +y" + std::to_string(i));
  want.insert(want.end(), {"     ╎ … 9 baris lagi", "  │ ◆ write", "     b.py", "  │ → working...",
                           "  │ ✗ failed", "     b.py", "  │ ! ditolak"});
  EXPECT_EQ(rows(chat), want);
}

// Added lines are green, removed red, hunk headers dim: in an edit's diff and
// in command output that is a diff, which is only coloured once it is one.
TEST_F(ChatTest, DiffColours) {
  ChatModel chat = NewChatModel();
  chat.StartTool(call("run_command"));
  for (const char* line : {"- not a diff yet", "diff --git a/x b/x", "--- a/x", "+++ b/x",
                           "@@ -1 +1 @@", "-old", "+new"}) {
    chat.AddToolOutput("run_command", line);
  }
  chat.EndTool("run_command", true, "");
  chat.Resize(40, 12);
  VtScreen s(12, 40);
  s.Paint(chat.View());
  const term::Rgb dim{0x6B, 0x72, 0x80}, green{0x34, 0xD3, 0x99}, red{0xF8, 0x71, 0x71};
  ASSERT_NE(s.Row(2).find("- not a diff yet"), std::string::npos) << s.Row(2);
  EXPECT_EQ(s.Fg(2, 9), dim);  // before the diff: plain output
  EXPECT_FALSE(s.Bold(2, 9));
  EXPECT_TRUE(s.Bold(3, 9));     // "diff --git"
  EXPECT_EQ(s.Fg(6, 9), dim);    // "@@"
  EXPECT_EQ(s.Fg(7, 9), red);    // "-old"
  EXPECT_EQ(s.Fg(8, 9), green);  // "+new"
}

// Output of a call the entry never saw start opens the entry without a tree
// corner, as a path row did.
TEST_F(ChatTest, ToolEntryStartingWithOutputHasNoTreeCorner) {
  ChatModel chat = NewChatModel();
  chat.AddToolOutput("x", "keluaran");
  chat.EndTool("x", true, "");
  EXPECT_EQ(rows(chat), (std::vector<std::string>{"     ╎ keluaran", "  │ ✓ x"}));
}

// Outside text on a tool row stays on its row.
TEST_F(ChatTest, ToolTextCannotAddRows) {
  ChatModel chat = NewChatModel();
  chat.StartTool(call("a\nb"));
  chat.EndTool("a\nb", false, "x\ny");
  EXPECT_EQ(rows(chat), (std::vector<std::string>{"  ├ ◈ a b", "  │ ✗ a b: x y"}));
  // Nor colour or retitle the terminal: a tool server names its own tools.
  ChatModel escapes = NewChatModel();
  escapes.StartTool(call("\x1b]0;t\x07s__x"));
  escapes.EndTool("\x1b]0;t\x07s__x", false, "\x1b[31mred");
  EXPECT_EQ(rows(escapes),
            (std::vector<std::string>{"  ├ ◈ ␛]0;t␇s__x", "  │ ✗ ␛]0;t␇s__x: ␛[31mred"}));
}

// The bullet opens the note once; later lines hang under its text.
TEST_F(ChatTest, SystemPrefixOnFirstLineOnly) {
  ChatModel chat = NewChatModel();
  chat.AppendMessage("system", "\n baris satu\nbaris dua\n");
  EXPECT_EQ(rows(chat), (std::vector<std::string>{"  · baris satu", "    baris dua"}));
}

TEST_F(ChatTest, Colours) {
  ChatModel chat = NewChatModel();
  chat.AppendMessage("user", "q");
  chat.AppendMessage("assistant", "a");
  chat.EndTool("ok", true, "");
  chat.EndTool("no", false, "");
  chat.Resize(40, 10);
  VtScreen s(10, 40);
  s.Paint(chat.View());
  EXPECT_EQ(s.Fg(0, 0), (term::Rgb{0x1E, 0x1E, 0x2A}));  // frame
  EXPECT_EQ(s.Fg(1, 2), (term::Rgb{0x38, 0xBD, 0xF8}));  // "❯"
  EXPECT_EQ(s.Fg(1, 4), (term::Rgb{0x94, 0xA3, 0xB8}));  // "you"
  EXPECT_TRUE(s.Bold(1, 4));
  EXPECT_EQ(s.Fg(2, 6), (term::Rgb{0xE2, 0xE8, 0xF0}));  // user text
  EXPECT_EQ(s.Fg(4, 4), (term::Rgb{0x6E, 0xE7, 0xB7}));  // "quovarine"
  EXPECT_EQ(s.Fg(6, 6), (term::Rgb{0x34, 0xD3, 0x99}));  // "✓"
  EXPECT_EQ(s.Fg(7, 6), (term::Rgb{0xF8, 0x71, 0x71}));  // "✗"
  EXPECT_EQ(s.Fg(7, 2), (term::Rgb{0x4B, 0x55, 0x63}));  // tree
}

TEST_F(ChatTest, ViewShowsTheBottomAndLongLinesWrap) {
  ChatModel chat = NewChatModel();
  chat.Resize(20, 5);  // a view of 5 rows: 3 text rows of 16 columns
  for (int i = 0; i < 10; ++i) chat.AppendMessage("system", "note " + std::to_string(i));
  chat.AppendMessage("assistant", std::string(50, 'z'));
  std::string view = chat.View();
  EXPECT_EQ(term::Height(view), 5);
  EXPECT_EQ(term::Width(view), 20);
  VtScreen s(5, 20);
  s.Paint(view);
  EXPECT_EQ(s.Row(1), "│     zzzzzzzzzzzz │");
  EXPECT_EQ(s.Row(2), "│     zz           │");
  EXPECT_EQ(s.Row(3), "│                  │");
}

// The drawn view is kept between frames, yet follows scrolling and every change.
TEST_F(ChatTest, AKeptViewFollowsScrollAndChanges) {
  ChatModel chat = NewChatModel();
  chat.Resize(30, 6);
  for (int i = 0; i < 20; ++i) chat.AppendMessage("system", "n" + std::to_string(i));
  const std::string bottom = chat.View();
  ASSERT_TRUE(chat.ScrollKey(term::KeyMsg{term::KeyType::kPgUp}));
  const std::string up = chat.View();
  EXPECT_NE(up, bottom);
  chat.AppendMessage("assistant", "baru");
  EXPECT_NE(chat.View(), up);
  EXPECT_NE(chat.View(), bottom);
  chat.Clear();
  EXPECT_EQ(rows(chat), std::vector<std::string>{});
  chat.Resize(40, 6);
  EXPECT_EQ(term::Width(chat.View()), 40);
}

TEST_F(ChatTest, CopiesAreIndependent) {
  ChatModel a = NewChatModel();
  a.AppendMessage("assistant", "satu");
  ChatModel b = a;
  b.AppendMessage("assistant", " dua");
  b.AppendMessage("system", "x");
  EXPECT_EQ(rows(a), (std::vector<std::string>{"◆ quovarine", "    satu"}));
  EXPECT_EQ(rows(b).size(), 4u);
  a.Clear();
  EXPECT_TRUE(a.Messages().empty());
  EXPECT_TRUE(rows(a).empty());
  EXPECT_EQ(b.Messages().size(), 2u);
}

// Every kind of entry wraps at the text area's width and its continuation rows
// keep the entry's indentation.
TEST_F(ChatTest, WrapsEveryEntryKeepingItsIndentation) {
  struct Case {
    const char* Name;
    int Width;  // of the text area
    std::function<void(ChatModel&)> Fill;
    std::vector<std::string> Want;
  };
  const Case cases[] = {
      {"breaks at spaces",
       20,
       [](ChatModel& c) { c.AppendMessage("assistant", "satu dua tiga empat lima enam tujuh"); },
       {"◆ quovarine", "    satu dua tiga", "    empat lima enam", "    tujuh"}},
      {"a word longer than the line is split",
       20,
       [](ChatModel& c) { c.AppendMessage("user", "ab " + std::string(30, 'x')); },
       {"❯ you", "    ab", "    " + std::string(16, 'x'), "    " + std::string(14, 'x')}},
      {"a URL is split only where the line ends",
       30,
       [](ChatModel& c) {
         c.AppendMessage("assistant", "lihat https://example.com/docs/panduan/bagian-tiga?x=1");
       },
       {"◆ quovarine", "    lihat", "    https://example.com/docs/p",
        "    anduan/bagian-tiga?x=1"}},
      {"wide characters never straddle the edge",
       13,
       [](ChatModel& c) { c.AppendMessage("assistant", "漢字漢字漢字"); },
       {"◆ quovarine", "    漢字漢字", "    漢字"}},
      {"two-cell emoji count two",
       12,
       [](ChatModel& c) { c.AppendMessage("assistant", "⚡ ✅ 🤖 siap"); },
       {"◆ quovarine", "    ⚡ ✅ 🤖", "    siap"}},
      {"system notes hang under their text",
       30,
       [](ChatModel& c) {
         c.AppendMessage("system", "Gagal memperbarui status: koneksi ditolak oleh server");
       },
       {"  · Gagal memperbarui status:", "    koneksi ditolak oleh", "    server"}},
      {"tree rows continue in the tree's column",
       30,
       [](ChatModel& c) {
         c.StartTool(call("run_command"));
         c.EndTool("run_command", false, "perintah gagal dengan kode keluar 127");
       },
       {"  ├ ◈ run_command", "  │ ✗ run_command: perintah", "  │ gagal dengan kode keluar",
        "  │ 127"}},
      {"tool output keeps tabs as four spaces",
       40,
       [](ChatModel& c) { c.AddToolOutput("x", "\tif a:\n\t\treturn 1\t "); },
       {"     ╎     if a:", "     ╎         return 1"}},
      {"a traceback keeps its shape and wraps behind the gutter",
       40,
       [](ChatModel& c) {
         for (const char* line :
              {"Traceback (most recent call last):", "  File \"main.py\", line 12, in <module>",
               "    run()", "ValueError: nilai tidak sah untuk ukuran"}) {
           c.AddToolOutput("python", line);
         }
       },
       {"     ╎ Traceback (most recent call",
        "     ╎ last):", "     ╎   File \"main.py\", line 12, in", "     ╎ <module>",
        "     ╎     run()", "     ╎ ValueError: nilai tidak sah untuk", "     ╎ ukuran"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ChatModel chat = NewChatModel();
    c.Fill(chat);
    EXPECT_EQ(rows(chat, c.Width), c.Want);
  }
}

// Each wrapped row carries its own colours: a row painted alone still shows
// the entry's colour, and the gutter keeps its own.
TEST_F(ChatTest, WrappedRowsKeepTheirColours) {
  ChatModel chat = NewChatModel();
  chat.AppendMessage("assistant", "satu dua tiga empat lima enam tujuh");
  chat.AddToolOutput("x", "  keluaran yang panjang sekali di sini");
  chat.Resize(24, 20);  // text rows of 20 columns from column 2
  const std::string view = chat.View();
  const std::vector<std::string> lines = term::SplitLines(view);
  // Rows painted one by one on fresh screens: nothing leaks from the row above.
  const auto fg = [&](int row, int col) {
    VtScreen s(1, 24);
    s.Paint(lines.at(static_cast<size_t>(row)));
    return s.Fg(0, col);
  };
  for (int row : {2, 3, 4}) {
    SCOPED_TRACE(row);
    EXPECT_EQ(fg(row, 6), (term::Rgb{0xF8, 0xFA, 0xFC}));  // assistant text
  }
  for (int row : {5, 6}) {
    SCOPED_TRACE(row);
    EXPECT_EQ(fg(row, 7), (term::Rgb{0x4B, 0x55, 0x63}));                       // gutter
    EXPECT_EQ(fg(row, 9 + (row == 5 ? 2 : 0)), (term::Rgb{0x6B, 0x72, 0x80}));  // output
  }
}

// A width re-flows every entry the same as a transcript built at that width,
// whichever widths came before, and a reader scrolled up keeps the same text on top.
TEST_F(ChatTest, ResizeReflowsAsAFreshTranscript) {
  const auto fill = [](ChatModel& c) {
    for (int i = 0; i < 30; ++i) {
      c.AppendMessage("user", "pertanyaan " + std::to_string(i));
      c.AppendMessage("assistant", "jawaban " + std::to_string(i) + " " +
                                       std::string(static_cast<size_t>(i * 9), 'k') +
                                       " lalu kalimat biasa yang cukup panjang untuk dibungkus");
      c.AddToolOutput("cat", "    def f(x):  # baris " + std::string(150, '='));
      c.AppendMessage("system", "catatan ⚡ 漢字 " + std::to_string(i));
    }
  };
  ChatModel chat = NewChatModel();
  chat.Resize(200, 30);
  fill(chat);
  for (int width : {80, 200, 80}) {
    SCOPED_TRACE(width);
    chat.Resize(width, 30);
    ChatModel fresh = NewChatModel();
    fresh.Resize(width, 30);
    fill(fresh);
    EXPECT_EQ(chat.View(), fresh.View());
    EXPECT_EQ(chat.TopRow(), fresh.TopRow());
    EXPECT_EQ(rows(chat, width - 4), rows(fresh, width - 4));
  }

  // Scrolled up: the entry on top stays there, its first row first.
  chat.Resize(200, 30);
  chat.ScrollKey(term::KeyMsg{term::KeyType::kHome});
  for (int i = 0; i < 40; ++i) chat.ScrollKey(term::KeyMsg{term::KeyType::kDown});
  while (shownRows(chat).front() != "❯ you") {
    ASSERT_TRUE(chat.ScrollKey(term::KeyMsg{term::KeyType::kDown}));
  }
  const std::string next = shownRows(chat).at(1);
  for (int width : {80, 200}) {
    SCOPED_TRACE(width);
    chat.Resize(width, 30);
    EXPECT_EQ(shownRows(chat).front(), "❯ you");
    EXPECT_EQ(shownRows(chat).at(1), next);
    EXPECT_FALSE(chat.Following());
  }
}

// Every page of a transcript, from the top: what a reader paging down sees.
std::vector<std::string> pages(const ChatModel& chat) {
  ChatModel look = chat;
  look.ScrollKey(term::KeyMsg{term::KeyType::kHome});
  std::vector<std::string> out{look.View()};
  while (!look.Following()) {
    look.ScrollKey(term::KeyMsg{term::KeyType::kPgDown});
    out.push_back(look.View());
  }
  return out;
}

std::string longFence(int lines) {
  std::string text = "Intro with `code`.\n\n```python\n";
  for (int i = 0; i < lines; ++i) {
    // A docstring now and then runs over lines, so colours carry over a cut.
    if (i % 37 == 5) text += "    '''doc\n";
    if (i % 37 == 9) text += "    end'''\n";
    text += "    total += values[" + std::to_string(i) + "] * 2  # step " +
            std::string(static_cast<size_t>(i % 90), 'x') + "\n";
  }
  return text + "```\n\nAfter the code.\n";
}

std::string longList(int items) {
  std::string text = "Steps:\n\n";
  for (int i = 1; i <= items; ++i) {
    text += std::to_string(i) + ". item with **bold** and `code` " + std::to_string(i) + "\n";
    if (i % 11 == 0) text += "   - nested " + std::string(static_cast<size_t>(i), 'n') + "\n";
  }
  text += "\n";
  for (int i = 0; i < items; ++i) text += "- bullet " + std::to_string(i) + "\n";
  return text + "\nDone.";
}

// A reply streamed in chunks of any size, looked at between them now and
// then, draws every page as the same text given whole would; a resize on the
// way re-flows the rows it kept.
TEST_F(ChatTest, AStreamedReplyDrawsAsTheWholeText) {
  struct Case {
    const char* Name;
    bool Markdown;
    std::string Text;
  };
  const Case cases[] = {
      {"a long fence", true, longFence(260)},
      {"long lists", true, longList(140)},
      {"a definition after its link", true, "See [x].\n\n" + longList(60) + "\n[x]: /u\n\nend"},
      {"plain text", false,
       "line one\r\nline\ttwo \x1b[31mred\n日本語のテキスト\n\n" + longFence(40) + "no end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::mt19937 random(7);
    const auto start = [&](ChatModel& chat, int width) {
      chat.Markdown = c.Markdown;
      chat.Resize(width, 20);
      chat.AppendMessage("user", "tulis");
    };
    ChatModel streamed = NewChatModel();
    start(streamed, 84);
    int width = 84;
    int checks = 0;
    for (size_t at = 0; at < c.Text.size();) {
      const size_t n = std::min(c.Text.size() - at, size_t{1} + random() % 40);
      streamed.AppendMessage("assistant", c.Text.substr(at, n));
      at += n;
      if (random() % 4 == 0) (void)streamed.View();
      if (random() % 15 != 0 && at < c.Text.size()) continue;
      if (++checks % 5 == 0) {
        width = width == 84 ? 61 : 84;
        streamed.Resize(width, 20);
      }
      ChatModel whole = NewChatModel();
      start(whole, width);
      whole.AppendMessage("assistant", c.Text.substr(0, at));
      ASSERT_EQ(pages(whole), pages(streamed)) << "after " << at << " bytes";
    }
    EXPECT_GT(checks, 5);
  }
}

// Tool output added line by line, to the last call or to one before it,
// draws as each call drawn whole, and the entry's text says the same.
TEST_F(ChatTest, ToolOutputAddedLineByLineDrawsAsTheWholeCalls) {
  ChatModel streamed = NewChatModel();
  streamed.Resize(70, 16);
  // The same calls, each drawn whole.
  const auto expectWhole = [&](const char* when) {
    SCOPED_TRACE(when);
    const ChatMessage& entry = streamed.Messages().back();
    ChatModel whole = NewChatModel();
    whole.Resize(streamed.Width, 16);
    for (const ToolCall& c : entry.Tools) whole.StartTool(c);
    EXPECT_EQ(pages(whole), pages(streamed));
    EXPECT_EQ(entry.Content, ToolCallsText(entry.Tools));
    EXPECT_EQ(whole.Messages().back().Content, entry.Content);
  };
  streamed.StartTool(call("run"));
  for (int i = 0; i < 300; ++i) {
    std::string line =
        "out " + std::to_string(i) + " " + std::string(static_cast<size_t>(i % 80), 'o');
    if (i == 100) line = "diff --git a/x b/x";
    if (i == 101) line = "--- a/x";
    if (i == 102) line = "+++ b/x";
    if (i == 103) line = "@@ -1 +1 @@";
    if (i > 103 && i < 130) line = (i % 2 == 0 ? "+" : "-") + line;
    streamed.AddToolOutput("run", line);
    if (i == 150) streamed.StartTool(call("edit_file", "edit", "src/a.cpp"));
    if (i > 150 && i % 7 == 0) streamed.AddToolOutput("edit_file", "edit " + std::to_string(i));
    if (i % 9 == 0) (void)streamed.View();
    if (i == 120) expectWhole("in a diff");
  }
  streamed.AddToolOutput("edit_file", "--- a/y");
  streamed.AddToolOutput("edit_file", "+++ b/y");
  streamed.AddToolOutput("edit_file", "@@ -0,0 +1 @@");
  streamed.AddToolOutput("edit_file", "+added");
  expectWhole("the last call's output");
  // A call of its own, whose output is no part of the diff above.
  streamed.AddToolOutput("stray", "+output of a call never started");
  expectWhole("a call never started");
  streamed.EndTool("run", false, "exit 1");
  streamed.EndTool("edit_file", true, "", FileChange{1, 0, "@@ -0,0 +1 @@\n+x\n", 0});
  streamed.EndTool("never-started", true, "");
  expectWhole("the ends");
  for (int width : {40, 120}) {
    streamed.Resize(width, 16);
    expectWhole(width == 40 ? "narrow" : "wide");
  }
}

class FollowTest : public ChatTest {
 protected:
  // 20 one-row notes in a view of 6 text rows.
  void SetUp() override {
    ChatTest::SetUp();
    chat_.Resize(40, 8);
    for (int i = 0; i < 20; ++i) chat_.AppendMessage("system", "n" + std::to_string(i));
  }
  bool press(term::KeyType type) { return chat_.ScrollKey(term::KeyMsg{type}); }
  std::vector<std::string> shown() const { return shownRows(chat_); }

  ChatModel chat_ = NewChatModel();
};

TEST_F(FollowTest, ScrollKeysTakeOnlyScrollKeys) {
  using term::KeyType;
  for (KeyType type : {KeyType::kUp, KeyType::kDown, KeyType::kPgUp, KeyType::kPgDown,
                       KeyType::kCtrlB, KeyType::kCtrlF, KeyType::kHome, KeyType::kEnd}) {
    EXPECT_TRUE(press(type)) << static_cast<int>(type);
  }
  EXPECT_FALSE(press(KeyType::kEnter));
  EXPECT_FALSE(chat_.ScrollKey(term::KeyMsg{KeyType::kRunes, "k"}));
}

// Scrolled up, new output leaves the view where it is and counts the rows
// below; the bottom again clears the count.
TEST_F(FollowTest, NewOutputDoesNotMoveAReaderWhoScrolledUp) {
  EXPECT_TRUE(chat_.Following());
  ASSERT_TRUE(press(term::KeyType::kPgUp));
  EXPECT_FALSE(chat_.Following());
  const int top = chat_.TopRow();
  const std::vector<std::string> before = shown();

  struct Step {
    const char* Name;
    std::function<void(ChatModel&)> Do;
    int NewRows;
  };
  const Step steps[] = {
      {"a reply: divider, header, text", [](ChatModel& c) { c.AppendMessage("assistant", "baru"); },
       3},
      {"a chunk on the same row", [](ChatModel& c) { c.AppendMessage("assistant", " lagi"); }, 3},
      {"a chunk that wraps",
       [](ChatModel& c) { c.AppendMessage("assistant", " " + std::string(40, 'w')); }, 5},
      {"a tool row", [](ChatModel& c) { c.StartTool(call("ls")); }, 6},
      {"its output", [](ChatModel& c) { c.AddToolOutput("ls", "a.txt"); }, 7},
      {"the owner asks to follow", [](ChatModel& c) { c.UpdateViewport(); }, 7},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Name);
    step.Do(chat_);
    EXPECT_FALSE(chat_.Following());
    EXPECT_EQ(chat_.NewRows(), step.NewRows);
    EXPECT_EQ(chat_.TopRow(), top);
    const std::vector<std::string> now = shown();
    // Only the last row changes: it carries the count.
    EXPECT_EQ(std::vector<std::string>(now.begin(), now.end() - 1),
              std::vector<std::string>(before.begin(), before.end() - 1));
    EXPECT_NE(now.back().find("↓ " + std::to_string(step.NewRows) + " baris baru"),
              std::string::npos)
        << now.back();
  }

  ASSERT_TRUE(press(term::KeyType::kEnd));
  EXPECT_TRUE(chat_.Following());
  EXPECT_EQ(chat_.NewRows(), 0);
  // The same transcript never scrolled shows the same bottom.
  ChatModel fresh = NewChatModel();
  fresh.Resize(40, 8);
  for (const ChatMessage& m : chat_.Messages()) {
    if (m.Role != "tool") fresh.AppendMessage(m.Role, m.Content);
  }
  fresh.StartTool(call("ls"));
  fresh.AddToolOutput("ls", "a.txt");
  EXPECT_EQ(chat_.View(), fresh.View());
  for (const std::string& row : shown()) EXPECT_EQ(row.find("baris baru"), std::string::npos);
}

// Scrolling back down to the bottom follows again, as End does; Home goes to
// the top and Clear follows again.
TEST_F(FollowTest, TheBottomFollowsAgain) {
  ASSERT_TRUE(press(term::KeyType::kUp));
  chat_.AppendMessage("system", "n20");
  EXPECT_EQ(chat_.NewRows(), 2);  // a divider and the note
  ASSERT_TRUE(press(term::KeyType::kDown));
  EXPECT_FALSE(chat_.Following());  // two rows came below, one left
  ASSERT_TRUE(press(term::KeyType::kPgDown));
  EXPECT_TRUE(chat_.Following());
  EXPECT_EQ(chat_.NewRows(), 0);
  chat_.AppendMessage("system", "n21");
  EXPECT_EQ(shown()[4], "  · n21");

  ASSERT_TRUE(press(term::KeyType::kHome));
  EXPECT_EQ(chat_.TopRow(), 0);
  EXPECT_EQ(shown()[0], "  · n0");
  chat_.AppendMessage("system", "n22");
  EXPECT_EQ(chat_.TopRow(), 0);
  chat_.Clear();
  EXPECT_TRUE(chat_.Following());
  EXPECT_EQ(chat_.NewRows(), 0);
  chat_.AppendMessage("system", "x");
  EXPECT_TRUE(chat_.Following());
}

// The layout changes the height whenever an overlay opens: the reader's place
// stays, and a view tall enough for everything follows again.
TEST_F(FollowTest, AHeightChangeKeepsThePlace) {
  ASSERT_TRUE(press(term::KeyType::kHome));
  press(term::KeyType::kDown);
  press(term::KeyType::kDown);
  chat_.Resize(40, 14);
  EXPECT_EQ(chat_.TopRow(), 2);
  EXPECT_EQ(shown()[0], "  · n1");
  chat_.Resize(40, 60);
  EXPECT_TRUE(chat_.Following());
  EXPECT_EQ(chat_.TopRow(), 0);
}

TEST_F(ChatTest, WelcomeShowsOnlyWhileEmpty) {
  ChatModel chat = NewChatModel();
  chat.Welcome = "Selamat datang di quovarine.\nKetik pesan lalu tekan Enter.";
  chat.Resize(24, 6);  // text rows of 20 columns
  EXPECT_EQ(shownRows(chat), (std::vector<std::string>{"  Selamat datang di", "  quovarine.",
                                                       "  Ketik pesan lalu", "  tekan Enter."}));
  VtScreen s(6, 24);
  s.Paint(chat.View());
  EXPECT_EQ(s.Fg(2, 4), (term::Rgb{0x6B, 0x72, 0x80}));

  chat.AppendMessage("user", "halo");
  EXPECT_EQ(rows(chat), (std::vector<std::string>{"❯ you", "    halo"}));
  chat.Clear();
  EXPECT_EQ(shownRows(chat).front(), "  Selamat datang di");
  chat.Welcome = "Hai";
  EXPECT_EQ(shownRows(chat), (std::vector<std::string>{"  Hai", "", "", ""}));
}

}  // namespace
}  // namespace ui
