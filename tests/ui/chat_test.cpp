#include "ui/chat/chat.h"

#include <gtest/gtest.h>

#include "term/color.h"
#include "term/key.h"
#include "term/text.h"
#include "term/vterm_screen.h"

namespace ui {
namespace {

using term_test::VtScreen;

// The transcript as plain rows: what the viewport would show if it were tall
// enough, without the frame.
std::vector<std::string> rows(const ChatModel& chat, int width = 60) {
  ChatModel tall = chat;
  tall.Resize(width + 4, 100);
  std::string view = tall.View();
  VtScreen screen(term::Height(view), width + 4);
  screen.Paint(view);
  std::vector<std::string> out;
  for (int r = 1; r < term::Height(view) - 1; ++r) {
    std::string row = screen.Row(r);
    // Drop the frame: "│ " on the left, " │" on the right.
    row = row.substr(std::string("│ ").size());
    while (!row.empty() && (row.back() == ' ')) row.pop_back();
    if (row.size() >= std::string("│").size() &&
        row.substr(row.size() - std::string("│").size()) == "│") {
      row.resize(row.size() - std::string("│").size());
    }
    while (!row.empty() && row.back() == ' ') row.pop_back();
    out.push_back(row);
  }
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
  chat.Resize(10, 5);  // a frame of 3 rows around one empty text row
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
                            "     ╎ indented output",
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
}

TEST_F(ChatTest, SystemPrefixOnFirstLineOnly) {
  ChatModel chat = NewChatModel();
  chat.AppendMessage("system", "\n baris satu\nbaris dua\n");
  EXPECT_EQ(rows(chat), (std::vector<std::string>{"  · baris satu", "baris dua"}));
}

TEST_F(ChatTest, Colours) {
  ChatModel chat = NewChatModel();
  chat.AppendMessage("user", "q");
  chat.AppendMessage("assistant", "a");
  chat.EndTool("ok", true, "");
  chat.EndTool("no", false, "");
  chat.Resize(40, 12);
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

TEST_F(ChatTest, ViewShowsTheBottomAndLongLinesAreCut) {
  ChatModel chat = NewChatModel();
  chat.Resize(20, 7);  // a view of 5 rows: 3 text rows of 16 columns
  for (int i = 0; i < 10; ++i) chat.AppendMessage("system", "note " + std::to_string(i));
  chat.AppendMessage("assistant", std::string(50, 'z'));
  std::string view = chat.View();
  EXPECT_EQ(term::Height(view), 5);
  EXPECT_EQ(term::Width(view), 20);
  VtScreen s(5, 20);
  s.Paint(view);
  EXPECT_EQ(s.Row(1), "│ ◆ quovarine      │");
  EXPECT_EQ(s.Row(2), "│     zzzzzzzzzzzz │");
  EXPECT_EQ(s.Row(3), "│                  │");
}

TEST_F(ChatTest, AppendAfterScrollingUpReturnsToTheBottom) {
  ChatModel chat = NewChatModel();
  chat.Resize(30, 6);
  for (int i = 0; i < 20; ++i) chat.AppendMessage("system", "n" + std::to_string(i));
  const int bottom = chat.Viewport.YOffset();
  chat.Viewport.Update(term::KeyMsg{term::KeyType::kPgUp});
  chat.Viewport.Update(term::KeyMsg{term::KeyType::kUp});
  EXPECT_LT(chat.Viewport.YOffset(), bottom);
  chat.AppendMessage("assistant", "baru");
  EXPECT_TRUE(chat.Viewport.AtBottom());
  EXPECT_GT(chat.Viewport.YOffset(), bottom);
}

// The drawn view is kept between frames, yet follows scrolling and every change.
TEST_F(ChatTest, AKeptViewFollowsScrollAndChanges) {
  ChatModel chat = NewChatModel();
  chat.Resize(30, 6);
  for (int i = 0; i < 20; ++i) chat.AppendMessage("system", "n" + std::to_string(i));
  const std::string bottom = chat.View();
  chat.Viewport.Update(term::KeyMsg{term::KeyType::kPgUp});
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

}  // namespace
}  // namespace ui
