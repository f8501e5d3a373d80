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
    const char* name;
    std::vector<std::pair<std::string, std::string>> appends;
    std::vector<ChatMessage> want;
  };
  const Case cases[] = {
      {"assistant chunks join",
       {{"assistant", "Ha"}, {"assistant", "lo"}},
       {{"assistant", "Halo"}}},
      {"user entries join", {{"user", "a"}, {"user", "b"}}, {{"user", "ab"}}},
      {"system notes stay apart",
       {{"system", "x"}, {"system", "y"}},
       {{"system", "x"}, {"system", "y"}}},
      {"tool pieces get a line feed", {{"tool", "a"}, {"tool", "b"}}, {{"tool", "a\nb"}}},
      {"tool piece ending in a feed", {{"tool", "a\n"}, {"tool", "b"}}, {{"tool", "a\nb"}}},
      {"empty tool piece", {{"tool", ""}, {"tool", "b"}}, {{"tool", "\nb"}}},
      {"roles alternate",
       {{"user", "q"}, {"assistant", "a"}, {"user", "r"}},
       {{"user", "q"}, {"assistant", "a"}, {"user", "r"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChatModel chat = NewChatModel();
    for (const auto& [role, content] : c.appends) chat.AppendMessage(role, content);
    ASSERT_EQ(chat.Messages().size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(chat.Messages()[i].Role, c.want[i].Role);
      EXPECT_EQ(chat.Messages()[i].Content, c.want[i].Content);
    }
  }
}

TEST_F(ChatTest, DividersOnlyBetweenNonToolEntries) {
  ChatModel chat = NewChatModel();
  chat.AppendMessage("user", "halo");
  chat.AppendMessage("assistant", "hai");
  chat.AppendMessage("tool", "⏺ ls");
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

TEST_F(ChatTest, ToolTreeMarkers) {
  const std::string block =
      "📝 read\n  📂 Path: src/a.cpp\n  ⚙ Status: working...\n✓ done\n  📂 Path: src/a.cpp\n"
      "\n   \n⏺ run_command\n│ total 8\n│ \n   indented output   \n✗ run_command: exit 1\n"
      "⚠ Error: boom\n✓tight";
  EXPECT_EQ(term::SplitLines(renderToolLine("")), std::vector<std::string>{""});
  ChatModel chat = NewChatModel();
  chat.AppendMessage("tool", block);
  EXPECT_EQ(rows(chat), (std::vector<std::string>{
                            "  ├ ◆ read",
                            "     src/a.cpp",
                            "  │ → working...",
                            "  │ ✓ done",
                            "     src/a.cpp",
                            "  │ ◈ run_command",
                            "     ╎ total 8",
                            "     ╎",
                            "  │ indented output",
                            "  │ ✗ run_command: exit 1",
                            "  │ ! boom",
                            "  │ ✓tight",
                        }));
}

TEST_F(ChatTest, ToolBlockStartingWithAPathHasNoTreeCorner) {
  ChatModel chat = NewChatModel();
  chat.AppendMessage("tool", "📂 Path: x\nnext");
  EXPECT_EQ(rows(chat), (std::vector<std::string>{"     x", "  │ next"}));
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
  chat.AppendMessage("tool", "✓ ok\n✗ no");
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
