#include "ui/sidebar/sidebar.h"
#include "ui/version.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "term/color.h"
#include "term/text.h"
#include "term/vterm_screen.h"

namespace ui {
namespace {

using term_test::VtScreen;

constexpr term::Rgb kGreen{0x34, 0xD3, 0x99};
constexpr term::Rgb kAmber{0xFB, 0xBF, 0x24};
constexpr term::Rgb kRed{0xF8, 0x71, 0x71};
constexpr term::Rgb kBarBg{0x1E, 0x24, 0x33};

class SidebarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    term::SetDefaultProfile(term::Profile::kTrueColor);
    unsetenv("QUOVARINE_VERSION");
  }

  // Paints the sidebar on an emulated terminal as tall as the block.
  std::unique_ptr<VtScreen> paint(const SidebarModel& m) {
    std::string view = m.View();
    auto screen = std::make_unique<VtScreen>(term::Height(view), term::Width(view) + 1);
    screen->Paint(view);
    return screen;
  }

  // The row holding `needle`, or -1.
  static int rowOf(const VtScreen& s, const std::string& needle, int rows) {
    for (int r = 0; r < rows; ++r) {
      if (s.Row(r).find(needle) != std::string::npos) return r;
    }
    return -1;
  }

  SidebarModel base() {
    SidebarModel m = NewSidebarModel();
    m.Width = 20;  // w = 18, inner text width 14
    m.Height = 30;
    return m;
  }
};

// The block is kept between frames; every field it shows still changes it.
TEST_F(SidebarTest, AKeptBlockFollowsEveryChange) {
  SidebarModel m = base();
  m.Height = 40;  // room for every field
  std::vector<std::function<void(SidebarModel&)>> changes = {
      [](SidebarModel& s) { s.ModelName = "lain"; },
      [](SidebarModel& s) { s.ProjectName = "proyek"; },
      [](SidebarModel& s) { s.ContextUsed = 2000; },
      [](SidebarModel& s) { s.ContextPct = 50; },
      [](SidebarModel& s) { s.NeuronsQuota = 100; },
      [](SidebarModel& s) { s.NeuronsRemaining = 10; },
      [](SidebarModel& s) { s.CurrentTask = "tugas"; },
      [](SidebarModel& s) {
        s.Todos = {{"a", "in_progress"}};
      },
      [](SidebarModel& s) { s.Todos[0].Status = "completed"; },
      [](SidebarModel& s) {
        s.GhostAgents = {{1, "t", "running", {}, ""}};
      },
      [](SidebarModel& s) { s.GhostAgents[0].Status = "completed"; },
      [](SidebarModel& s) { s.Version = "v2"; },
      [](SidebarModel& s) { s.McpServers = 2; },
      [](SidebarModel& s) { s.McpReady = 1; },
      [](SidebarModel& s) { s.Mode = "plan"; },
      [](SidebarModel& s) { s.Grants = {"write_file"}; },
      [](SidebarModel& s) { s.Grants = {"run_command"}; },
      [](SidebarModel& s) { s.Height = 50; },
      [](SidebarModel& s) { s.Width = 30; },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    const std::string before = m.View();
    EXPECT_EQ(m.View(), before);
    changes[i](m);
    SidebarModel fresh = m;  // a copy draws from its fields alone
    EXPECT_NE(m.View(), before) << i;
    EXPECT_EQ(m.View(), fresh.View()) << i;
  }
}

TEST_F(SidebarTest, InitialValues) {
  setenv("QUOVARINE_VERSION", "0.12.1", 1);
  EXPECT_EQ(NewSidebarModel().Version, "v0.12.1");
  setenv("QUOVARINE_VERSION", "v1", 1);
  EXPECT_EQ(NewSidebarModel().Version, "v1");
  unsetenv("QUOVARINE_VERSION");
  SidebarModel m = NewSidebarModel();
  EXPECT_EQ(m.Version, "v" + std::string(BuildVersion()));
  EXPECT_EQ(m.ModelName, "—");
  EXPECT_EQ(m.ProjectName, "—");
  EXPECT_EQ(m.ContextWindow, 262144);
}

TEST_F(SidebarTest, IdleSidebarAsText) {
  SidebarModel m = base();
  m.Version = "v0.11.30";  // the layout's, whatever this build's version
  std::string view = m.View();
  EXPECT_EQ(term::Width(view), 20);
  EXPECT_EQ(term::Height(view), 30);
  auto s = paint(m);
  const std::vector<std::string> want = {
      "╭──────────────────╮", "│                  │",
      "│  QUOVARINE       │",  // the version does not fit beside the wordmark
      "│  v0.11.30        │", "│  ──────────────  │", "│                  │",
      "│  project         │", "│  —               │", "│                  │",
      "│  model           │", "│  —               │", "│                  │",
      "│  context         │", "│  —               │", "│                  │",
      "│  neurons         │", "│  —               │", "│                  │",
      "│  ──────────────  │", "│                  │", "│  active task     │",
      "│  idle            │", "│                  │", "│  izin            │",
      "│  mode ask        │",
  };
  for (size_t r = 0; r < want.size(); ++r) EXPECT_EQ(s->Row(static_cast<int>(r)), want[r]) << r;
  for (int r = 25; r < 29; ++r) EXPECT_EQ(s->Row(r), "│                  │") << r;
  EXPECT_EQ(s->Row(29), "╰──────────────────╯");
  EXPECT_EQ(s->Fg(2, 3), (term::Rgb{0xEF, 0x44, 0x44}));  // "QUOV"
  EXPECT_EQ(s->Fg(2, 7), (term::Rgb{0xFF, 0xFF, 0xFF}));  // "ARINE"
  EXPECT_EQ(s->Fg(3, 3), (term::Rgb{0x6B, 0x72, 0x80}));  // version
  EXPECT_EQ(s->Fg(0, 0), (term::Rgb{0x1E, 0x1E, 0x2A}));  // frame
}

TEST_F(SidebarTest, NamesAreShortenedAtTheExactWidth) {
  struct Case {
    std::string Model, Project, WantModel, WantProject;
  };
  const Case cases[] = {
      {"a/b/claude-sonnet", "abcdefghijklmn", "claude-sonnet", "abcdefghijklmn"},
      {"prov/abcdefghijklmno", "abcdefghijklmno", "abcdefghijklm…", "abcdefghijklm…"},
      {"ends/", "ééééééééééééééé", "", "ééééééééééééé…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Model);
    SidebarModel m = base();
    m.ModelName = c.Model;
    m.ProjectName = c.Project;
    auto s = paint(m);
    EXPECT_EQ(s->Row(7),
              "│  " + c.WantProject + std::string(14 - term::Width(c.WantProject) + 2, ' ') + "│");
    EXPECT_EQ(s->Row(10),
              "│  " + c.WantModel + std::string(14 - term::Width(c.WantModel) + 2, ' ') + "│");
  }
}

TEST_F(SidebarTest, ContextFiguresAndBar) {
  SidebarModel m = base();
  m.Width = 24;  // inner width 18
  m.ContextUsed = 14000;
  m.ContextWindow = 20000;  // 70 %: 12 of 18 cells
  m.ContextPct = 69.6;
  auto s = paint(m);
  int row = rowOf(*s, "14.0k/20.0k", 30);
  ASSERT_GT(row, 0);
  EXPECT_EQ(s->Row(row), "│  14.0k/20.0k  70%    │");
  // The text reads 70% but follows the exact 69.6: green.
  EXPECT_EQ(s->Fg(row, 16), kGreen);
  // The bar follows 14000/20000 = 70 %: amber, 12 filled of 18 cells.
  EXPECT_EQ(s->Row(row + 1), "│  ▪▪▪▪▪▪▪▪▪▪▪▪▪▪▪▪▪▪  │");
  EXPECT_EQ(s->Fg(row + 1, 3), kAmber);
  EXPECT_EQ(s->Fg(row + 1, 14), kAmber);
  EXPECT_EQ(s->Fg(row + 1, 15), kBarBg);
  EXPECT_EQ(s->Fg(row + 1, 20), kBarBg);
}

TEST_F(SidebarTest, ContextWithoutWindowShowsNoBar) {
  SidebarModel m = base();
  m.ContextUsed = 500;
  m.ContextWindow = 0;
  auto s = paint(m);
  int row = rowOf(*s, "500/0", 30);
  ASSERT_GT(row, 0);
  EXPECT_EQ(s->Row(row), "│  500/0  0%       │");
  EXPECT_EQ(s->Row(row + 1), "│                  │");
  EXPECT_EQ(s->Row(row + 2), "│  neurons         │");
}

// Usage past the window is shown as such: the figures and a mark in the colour of a full bar,
// the bar full and no more, never a share above 100 in the text or the folded header.
TEST_F(SidebarTest, ContextPastTheWindowShowsAsOver) {
  const term::Rgb grey{0x4B, 0x55, 0x63};
  struct Case {
    int64_t Used, Window;
    double Pct;
    std::string Text;    // the figures' row, inside the padding
    term::Rgb Figures;   // colour of the figures
    term::Rgb Share;     // colour of what follows them
    int Filled;          // bar cells filled, of 24; -1: no bar
    term::Rgb Bar;       // colour of the filled cells
    std::string Header;  // the context part of the folded header
  };
  const Case cases[] = {
      {215300, 32768, 657.0, "215.3k/32.8k  lebih", kRed, kRed, 24, kRed, "ctx lebih"},
      {32769, 32768, 100.0, "32.8k/32.8k  lebih", kRed, kRed, 24, kRed, "ctx lebih"},
      {32768, 32768, 100.0, "32.8k/32.8k  100%", grey, kRed, 24, kRed, "ctx 100%"},
      {16384, 32768, 50.0, "16.4k/32.8k  50%", grey, kGreen, 12, kGreen, "ctx 50%"},
      // A share that disagrees with the figures is still never drawn above 100.
      {1000, 32768, 120.0, "1.0k/32.8k  100%", grey, kRed, 0, kGreen, "ctx 100%"},
      // Without a window only the share can tell.
      {500, 0, 150.0, "500/0  lebih", kRed, kRed, -1, kRed, "ctx lebih"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    SidebarModel m = base();
    m.Width = 30;  // inner width 24
    m.ContextUsed = c.Used;
    m.ContextWindow = c.Window;
    m.ContextPct = c.Pct;
    auto s = paint(m);
    const int row = rowOf(*s, "context", 30) + 1;
    ASSERT_GT(row, 0);
    const std::string pad(static_cast<size_t>(24 - term::Width(c.Text)), ' ');
    EXPECT_EQ(s->Row(row), "│  " + c.Text + pad + "  │");
    EXPECT_EQ(s->Fg(row, 3), c.Figures);
    EXPECT_EQ(s->Fg(row, 3 + static_cast<int>(c.Text.rfind(' ')) + 1), c.Share);
    if (c.Filled < 0) {
      EXPECT_EQ(s->Row(row + 1), "│" + std::string(28, ' ') + "│");
    } else {
      std::string cells;
      for (int i = 0; i < 24; ++i) cells += "▪";
      EXPECT_EQ(s->Row(row + 1), "│  " + cells + "  │");
      for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(s->Fg(row + 1, 3 + i), i < c.Filled ? c.Bar : kBarBg) << "cell " << i;
      }
    }

    m.ProjectName = "p";
    m.ModelName = "m";
    VtScreen header(1, 81);
    header.Paint(m.HeaderView(80, "Ctrl+T sidebar"));
    const std::string line = header.Row(0);
    const auto at = line.find(" · ctx ");
    ASSERT_NE(at, std::string::npos) << line;
    EXPECT_EQ(line.substr(at + 4, c.Header.size()), c.Header) << line;
    EXPECT_EQ(header.Fg(0, term::Width(line.substr(0, at + 4))), c.Share);
  }
}

TEST_F(SidebarTest, QuotaLines) {
  struct Case {
    int64_t Remaining, Quota;
    std::string Pct;
    term::Rgb Colour;
    int Filled;
  };
  const Case cases[] = {
      {5000, 10000, "50%", kGreen, 9},
      {1000, 10000, "90%", kRed, 16},
      {12000, 10000, "-20%", kGreen, 0},
      {-1000, 10000, "110%", kRed, 18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Pct);
    SidebarModel m = base();
    m.Width = 24;  // inner width 18
    m.NeuronsRemaining = c.Remaining;
    m.NeuronsQuota = c.Quota;
    auto s = paint(m);
    int row = rowOf(*s, "pakai:", 40);
    ASSERT_GT(row, 0);
    // The quota line wraps inside the column; the bar follows it.
    int barRow = rowOf(*s, "▪", 40);
    ASSERT_GT(barRow, row);
    EXPECT_NE(s->Row(barRow + 1).find(c.Pct), std::string::npos) << s->Text();
    for (int i = 0; i < 18; ++i) {
      EXPECT_EQ(s->Fg(barRow, 3 + i), i < c.Filled ? c.Colour : kBarBg) << "cell " << i;
    }
  }
}

TEST_F(SidebarTest, TaskTodosAndAgents) {
  SidebarModel m = base();
  m.Height = 40;
  m.CurrentTask = std::string(40, 'x');
  m.Todos = {{"tulis", "in_progress"}, {"baca", "completed"}, {"uji", ""}};
  m.GhostAgents = {{1, "audit kode", "running", {}, ""}, {2, "x", "weird", {}, ""}};
  auto s = paint(m);
  int task = rowOf(*s, "active task", 40);
  EXPECT_EQ(s->Row(task + 1), "│  xxxxxxxxxxxxxx  │");
  EXPECT_EQ(s->Row(task + 2), "│  xxxxxxxxxxxxxx  │");
  EXPECT_EQ(s->Row(task + 3), "│  xxxxxxxxxxxx    │");
  int todos = rowOf(*s, "todo list", 40);
  EXPECT_EQ(s->Row(todos + 1), "│    ◐ tulis       │");
  EXPECT_EQ(s->Row(todos + 2), "│    ● baca        │");
  EXPECT_EQ(s->Row(todos + 3), "│    ○ uji         │");
  EXPECT_EQ(s->Fg(todos + 1, 7), kAmber);
  EXPECT_TRUE(s->Italic(todos + 1, 7));
  EXPECT_EQ(s->Fg(todos + 2, 7), (term::Rgb{0x4B, 0x55, 0x63}));
  EXPECT_EQ(s->Fg(todos + 3, 7), (term::Rgb{0x94, 0xA3, 0xB8}));
  int agents = rowOf(*s, "ghost agents", 40);
  // "audit kode" is cut to w − 9 = 9 code points; the line then wraps at its space.
  EXPECT_EQ(s->Row(agents + 1), "│    🟡 #1 audit   │");
  EXPECT_EQ(s->Row(agents + 2), "│  ko…             │");
  EXPECT_EQ(s->Row(agents + 3), "│    ⏳ #2 x       │");
}

// The MCP section sits between the quota and the divider, only while there
// are servers: green when all are ready, amber while one is not.
TEST_F(SidebarTest, McpSection) {
  struct Case {
    int64_t Ready, Servers;
    std::vector<std::string> Rows;  // from the row after the quota's
    std::optional<term::Rgb> Colour;
  };
  const std::string divider = "│  ──────────────  │";
  const std::string blank = "│                  │";
  const Case cases[] = {
      {0, 0, {divider}, std::nullopt},
      {3, 0, {divider}, std::nullopt},  // a count without servers shows nothing
      {2, 3, {"│  mcp             │", "│  2/3 siap        │", blank, divider}, kAmber},
      {0, 1, {"│  mcp             │", "│  0/1 siap        │", blank, divider}, kAmber},
      {3, 3, {"│  mcp             │", "│  3/3 siap        │", blank, divider}, kGreen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Ready) + "/" + std::to_string(c.Servers));
    SidebarModel m = base();
    m.McpReady = c.Ready;
    m.McpServers = c.Servers;
    auto s = paint(m);
    const int first = rowOf(*s, "neurons", 30) + 3;
    for (size_t i = 0; i < c.Rows.size(); ++i) {
      EXPECT_EQ(s->Row(first + static_cast<int>(i)), c.Rows[i]) << i;
    }
    EXPECT_EQ(rowOf(*s, "mcp", 30) >= 0, c.Colour.has_value());
    if (c.Colour) {
      EXPECT_EQ(s->Fg(first, 3), (term::Rgb{0x37, 0x41, 0x51}));  // the label's grey
      EXPECT_EQ(s->Fg(first + 1, 3), *c.Colour);
    }
  }
}

// More than the height holds is cut at the bottom, with a mark: the block is
// never taller than the screen, and its top row stays in view.
TEST_F(SidebarTest, WhatDoesNotFitIsCutAtTheBottom) {
  for (int height : {12, 20, 30}) {
    SCOPED_TRACE(height);
    SidebarModel m = base();
    m.Height = height;
    m.CurrentTask = std::string(200, 'x');
    for (int i = 0; i < 10; ++i) m.Todos.push_back({"tugas " + std::to_string(i), ""});
    const std::string view = m.View();
    EXPECT_EQ(term::Height(view), height);
    EXPECT_EQ(term::Width(view), 20);
    auto s = paint(m);
    EXPECT_EQ(s->Row(0), "╭──────────────────╮");
    EXPECT_EQ(s->Row(height - 1), "╰──────────────────╯");
    EXPECT_EQ(s->Row(height - 3), "│  …               │");
  }
}

// The mode and every tool granted for the session, under "izin": a grant
// stays visible until it is revoked.
TEST_F(SidebarTest, PermissionSectionShowsTheModeAndEachGrant) {
  struct Case {
    std::string Mode;
    std::vector<std::string> Grants;
    std::vector<std::string> Rows;  // from the label on
    term::Rgb ModeColour;
  };
  const term::Rgb grey{0x94, 0xA3, 0xB8}, violet{0xA7, 0x8B, 0xFA};
  const std::string blank = "│                  │";
  const Case cases[] = {
      {"ask", {}, {"│  izin            │", "│  mode ask        │", blank}, grey},
      {"plan",
       {"semua tool", "write_file", "a_very_long_tool_name"},
       {"│  izin            │", "│  mode plan       │", "│  ✓ semua tool    │",
        "│  ✓ write_file    │", "│  ✓ a_very_long…  │", blank},
       violet},
      {"auto-edit", {}, {"│  izin            │", "│  mode auto-edit  │", blank}, kAmber},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Mode);
    SidebarModel m = base();
    m.Height = 40;
    m.Mode = c.Mode;
    m.Grants = c.Grants;
    auto s = paint(m);
    const int first = rowOf(*s, "izin", 40);
    ASSERT_EQ(first, rowOf(*s, "idle", 40) + 2);
    for (size_t i = 0; i < c.Rows.size(); ++i) {
      EXPECT_EQ(s->Row(first + static_cast<int>(i)), c.Rows[i]) << i;
    }
    EXPECT_EQ(s->Fg(first + 1, 8), c.ModeColour);
    if (!c.Grants.empty()) {
      EXPECT_EQ(s->Fg(first + 2, 3), kGreen);
    }
  }
}

// Folded, the header names the mode and the grants after the context.
TEST_F(SidebarTest, HeaderNamesTheModeAndTheGrants) {
  SidebarModel m = base();
  m.ProjectName = "proyek";
  m.ModelName = "org/m";
  m.Mode = "auto-edit";
  m.Grants = {"semua tool", "write_file"};
  const std::string header = m.HeaderView(100, "Ctrl+T sidebar");
  VtScreen s(1, 101);
  s.Paint(header);
  EXPECT_EQ(s.Row(0).rfind(" QUOVARINE · proyek · m · ctx — · mode auto-edit · ✓ semua tool, "
                           "write_file",
                           0),
            0u)
      << s.Row(0);
  const int col = static_cast<int>(s.Row(0).find("mode auto-edit"));
  EXPECT_EQ(s.Fg(0, term::Width(s.Row(0).substr(0, static_cast<size_t>(col)))), kAmber);
  // Too narrow for the names: they are counted, not cut.
  VtScreen narrow(1, 81);
  narrow.Paint(m.HeaderView(80, "Ctrl+T sidebar"));
  EXPECT_EQ(narrow.Row(0).rfind(" QUOVARINE · proyek · m · ctx — · mode auto-edit · ✓ 2 izin ", 0),
            0u)
      << narrow.Row(0);
}

TEST(HumanTokens, Rounding) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0"},           {999, "999"},         {1000, "1.0k"},   {1250, "1.2k"}, {1350, "1.4k"},
      {262144, "262.1k"}, {1000000, "1000.0k"}, {-1500, "-1500"}, {1049, "1.0k"}, {1051, "1.1k"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(humanTokens(n), want) << n;
}

TEST(WrapText, ByCells) {
  const std::tuple<std::string, int, std::string> cases[] = {
      {"", 3, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc\nd"},
      {"abcdef", 3, "abc\ndef"},
      {"éééé", 2, "éé\néé"},
      {"日本語x", 4, "日本\n語x"},
      {"a日本", 2, "a\n日\n本"},
      {"a b c", 0, "a b c"},
      {"abc", -1, "abc"},
      {std::string(40, 'x'), 14,
       std::string(14, 'x') + "\n" + std::string(14, 'x') + "\n" + std::string(12, 'x')},
  };
  for (const auto& [s, w, want] : cases) EXPECT_EQ(wrapText(s, w), want) << s << " " << w;
}

}  // namespace
}  // namespace ui
