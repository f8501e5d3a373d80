#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "painted.h"
#include "term/color.h"
#include "term/msg.h"
#include "term/text.h"
#include "term/vterm_screen.h"
#include "ui/layout/model.h"

namespace ui {
namespace {

using term::Rgb;
using term_test::VtScreen;

constexpr Rgb kAmber{0xFB, 0xBF, 0x24};
constexpr Rgb kHint{0x6B, 0x72, 0x80};

// A model after the runtime's first size report, connected unless told otherwise.
MainModel sized(int w, int h, bool initialized = true) {
  MainModel m = NewMainModel(nullptr, nullptr, "/p", "", qv::Map::object());
  m.Update(term::WindowSizeMsg{w, h});
  m.Initialized = initialized;
  return m;
}

// Opens a mode as the user does: Ctrl+K, Ctrl+D, or the daemon's list of models.
void open(MainModel& m, Mode mode) {
  switch (mode) {
    case Mode::kBoard:
      (void)m.Update(term::Key(term::KeyType::kCtrlK));
      break;
    case Mode::kDebate:
      (void)m.Update(term::Key(term::KeyType::kCtrlD));
      break;
    case Mode::kModelSelector:
      (void)m.Update(ModelsLoadedMsg{});
      break;
    case Mode::kChat:
      break;
  }
  ASSERT_EQ(m.CurrentMode(), mode);
}

using ui_test::edge;
using ui_test::framed;
using ui_test::Painted;
using ui_test::repeat;

std::string top(int width) {
  return "╭" + repeat("─", width) + "╮";
}
std::string bottom(int width) {
  return "╰" + repeat("─", width) + "╯";
}

class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    term::SetDefaultProfile(term::Profile::kTrueColor);
    unsetenv("QUOVARINE_VERSION");
  }
};

TEST_F(ViewTest, BeforeTheFirstSizeOnlyTheStartText) {
  struct Case {
    int W, H;
    bool Failed;
  };
  for (const Case& c : {Case{0, 0, false}, Case{0, 24, false}, Case{80, 0, true}}) {
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H));
    MainModel m = sized(c.W, c.H);
    if (c.Failed) m.InitError = "boom";
    open(m, Mode::kBoard);
    EXPECT_EQ(m.View(), "Menginisialisasi antarmuka...");
  }
}

StatusUpdateMsg status(std::string model, std::string project, int64_t used, int64_t window,
                       double pct) {
  StatusUpdateMsg s;
  s.ModelName = std::move(model);
  s.ProjectName = std::move(project);
  s.ContextUsed = used;
  s.ContextWindow = window;
  s.ContextPct = pct;
  return s;
}

// Fields set directly, as no message sets them, need the layout worked out.
void settle(MainModel& m) {
  m.Relayout();
}

// 80x20: the sidebar folds into the header row; the panel is 80 by 19.
TEST_F(ViewTest, ConnectingAndFailureScreens) {
  struct Case {
    const char* Name;
    bool Initialized;
    std::string InitError;
    Rgb Border;
    std::vector<std::string> Upper;  // text rows of the upper box, below its padding
    std::string Lower;
  };
  const Case cases[] = {
      {"connecting",
       false,
       "",
       {0x2A, 0x2A, 0x35},
       {"⚙ Menghubungkan ke agen Python di latar belakang...", "Harap tunggu sebentar..."},
       "Menghubungkan..."},
      {"failure",
       false,
       "daemon mati",
       {0xFF, 0x52, 0x52},
       {"⚠ GAGAL MENYAMBUNG KE AGEN:", "", "daemon mati", "",
        "Tekan [Ctrl+C] atau [Ctrl+Q] untuk keluar."},
       "Gagal Inisialisasi"},
      {"failure wins over a finished start",
       true,
       "daemon mati",
       {0xFF, 0x52, 0x52},
       {"⚠ GAGAL MENYAMBUNG KE AGEN:", "", "daemon mati", "",
        "Tekan [Ctrl+C] atau [Ctrl+Q] untuk keluar."},
       "Gagal Inisialisasi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MainModel m = sized(80, 20, c.Initialized);
    m.InitError = c.InitError;
    open(m, Mode::kBoard);  // never reached from these screens
    m.AgentRunning = true;
    settle(m);
    const std::string frame = m.View();
    EXPECT_EQ(term::Width(frame), 80);
    EXPECT_EQ(term::Height(frame), 20);
    Painted p(frame);
    EXPECT_NE(p.Span(0, 0).find("QUOVARINE"), std::string::npos);
    EXPECT_EQ(p.Span(1, 0), top(78));
    EXPECT_EQ(p.Span(2, 0), framed("", 78));
    for (size_t i = 0; i < c.Upper.size(); ++i) {
      EXPECT_EQ(p.Span(3 + static_cast<int>(i), 0), framed("  " + c.Upper[i], 78)) << i;
    }
    for (int r = 3 + static_cast<int>(c.Upper.size()); r < 16; ++r) {
      EXPECT_EQ(p.Span(r, 0), framed("", 78)) << r;
    }
    EXPECT_EQ(p.Span(16, 0), bottom(78));
    EXPECT_EQ(p.Span(17, 0), top(78));
    EXPECT_EQ(p.Span(18, 0), framed(" " + c.Lower, 78));
    EXPECT_EQ(p.Span(19, 0), bottom(78));
    EXPECT_EQ(p.Screen.Fg(1, 0), c.Border);
    EXPECT_EQ(p.Screen.Fg(18, 79), c.Border);
    EXPECT_EQ(p.Screen.Fg(3, 3), std::nullopt);  // texts in the default colour
    EXPECT_EQ(p.Screen.Fg(18, 2), std::nullopt);
    EXPECT_EQ(p.RowOf("TODO"), -1);
  }
}

// 100x30: sidebar 30, panel 70; the input box takes the last three rows and
// whatever opens sits between it and the transcript.
TEST_F(ViewTest, ChatScreenShowsAtMostOnePopUp) {
  struct Case {
    const char* Name;
    bool Selector, Permission, Running, Completion, Commands;
    const char* Want;  // the pop-up's marker, or empty
  };
  const Case cases[] = {
      {"nothing open", false, false, false, false, false, ""},
      {"completion without commands", false, false, false, true, false, ""},
      {"completion", false, false, false, true, true, "PERINTAH SLASH"},
      {"completion while working", false, false, true, true, true, "PERINTAH SLASH"},
      {"working shows the bar", false, false, true, false, false, "processing"},
      {"question while working", false, true, true, true, true, "permission required"},
      {"selector over all", true, true, true, true, true, "PILIH MODEL"},
      {"selector with nothing else", true, false, false, false, false, "PILIH MODEL"},
  };
  const char* markers[] = {"PERINTAH SLASH", "processing", "permission required", "PILIH MODEL"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MainModel m = sized(100, 30);
    if (c.Selector) open(m, Mode::kModelSelector);
    if (c.Permission)
      m.Permission = PermissionModel{ipc::PermissionRequest{{"bash", "ls", {}}, {}}};
    m.AgentRunning = c.Running;
    m.Prompt.ShowAutocomplete = c.Completion;
    if (c.Commands) m.Prompt.FilteredCmds = {slashCommands[0]};
    settle(m);
    Painted p(m.View());
    ASSERT_EQ(p.Rows, 30);
    for (const char* marker : markers) {
      EXPECT_EQ(p.RowOf(marker) >= 0, std::string(marker) == c.Want) << marker;
    }
    // The input box is always the last block.
    EXPECT_EQ(p.Span(27, 30), top(68));
    EXPECT_EQ(p.RowOf("❯"), 28);
    EXPECT_EQ(p.Span(29, 30), bottom(68));
    // The transcript ends right where the pop-up begins, or on the input box.
    const int chatBottom = p.RowOf("╰", 0) >= 0 ? [&] {
      for (int r = 0; r < 30; ++r) {
        if (p.Span(r, 30).rfind("╰", 0) == 0) return r;
      }
      return -1;
    }()
                                                : -1;
    EXPECT_EQ(p.Span(0, 30), top(68));
    if (std::string(c.Want).empty()) {
      EXPECT_EQ(chatBottom, 26);
    } else {
      EXPECT_LT(chatBottom, p.RowOf(c.Want));
      EXPECT_EQ(p.Span(chatBottom + 1, 30).rfind("╭", 0), 0u);
    }
  }
}

// Every screen at common sizes, with each thing that can open: the frame is
// exactly the terminal's size, its top row (the sidebar's or the header) is
// in view, and nothing at the bottom is cut.
TEST_F(ViewTest, EveryFrameIsExactlyTheTerminalsSize) {
  std::vector<ModelSelectorItem> models;
  for (int i = 0; i < 30; ++i)
    models.push_back({"m" + std::to_string(i), "Model " + std::to_string(i), i == 3});
  std::string command;
  for (int i = 1; i <= 80; ++i) command += "baris-" + std::to_string(i) + "\n";
  std::string draft;
  for (int i = 1; i <= 40; ++i) draft += "draf " + std::to_string(i) + "\n";
  struct Overlay {
    const char* Name;
    std::function<void(MainModel&)> Open;
    bool Input;  // the input box is the last block
  };
  const Overlay overlays[] = {
      {"nothing", [](MainModel&) {}, true},
      {"completion",
       [](MainModel& m) {
         for (char ch : std::string("/")) m.Update(term::Runes(std::string(1, ch)));
       },
       true},
      {"selector",
       [&](MainModel& m) {
         m.Update(ModelsLoadedMsg{models});
         for (int i = 0; i < 25; ++i) m.Update(term::Key(term::KeyType::kDown));
       },
       true},
      {"permission",
       [&](MainModel& m) {
         m.Update(ipc::PermissionRequest{
             {"run_command", "Jalankan", qv::Map{{"command", command}}, true}, {}});
       },
       true},
      {"working, with prompts queued",
       [](MainModel& m) {
         m.Update(ipc::ModelStart{});
         m.AgentRunning = true;
         for (int i = 0; i < 5; ++i) m.Queued.push_back("antre " + std::to_string(i));
       },
       true},
      {"a tall draft", [&](MainModel& m) { m.Prompt.Input.SetValue(draft); }, true},
      {"a long transcript",
       [](MainModel& m) {
         for (int i = 0; i < 200; ++i)
           m.Chat.AppendMessage(i % 2 ? "user" : "assistant", std::string(300, 'k'));
       },
       true},
      {"board", [](MainModel& m) { m.Update(term::Key(term::KeyType::kCtrlK)); }, false},
      {"board dialog",
       [](MainModel& m) {
         m.Update(term::Key(term::KeyType::kCtrlK));
         m.Update(term::Runes("n"));
       },
       false},
      {"debate", [](MainModel& m) { m.Update(term::Key(term::KeyType::kCtrlD)); }, false},
  };
  for (auto [w, h] :
       {std::pair{80, 24}, std::pair{120, 40}, std::pair{200, 60}, std::pair{50, 14}}) {
    for (const Overlay& o : overlays) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " " + o.Name);
      MainModel m = sized(w, h);
      m.Sidebar.Todos.assign(30, {"tugas", "pending"});
      o.Open(m);
      settle(m);
      const std::string frame = m.View();
      EXPECT_EQ(term::Height(frame), h);
      for (std::string_view line : term::SplitLineViews(frame)) {
        EXPECT_EQ(term::Width(line), w);
      }
      Painted p(frame);
      if (m.SidebarShown()) {
        EXPECT_EQ(p.Span(0, 0, m.Sidebar.Width), top(m.Sidebar.Width - 2));
        EXPECT_EQ(p.Span(h - 1, 0, m.Sidebar.Width), bottom(m.Sidebar.Width - 2));
        EXPECT_GE(p.RowOf("QUOVARINE"), 0);
      } else {
        EXPECT_NE(p.Span(0, 0).find("QUOVARINE"), std::string::npos);
      }
      const int x = m.SidebarShown() ? m.Sidebar.Width : 0;
      const std::string last = p.Span(h - 1, x);
      EXPECT_EQ(last.rfind("╰", 0) == 0 || !o.Input, true) << last;
      if (o.Input) {
        EXPECT_EQ(last, bottom(w - x - 2));
        const std::string firstInputRow = p.Span(h - 1 - m.Prompt.Input.Height(), x);
        EXPECT_NE(firstInputRow.find("❯"), std::string::npos) << firstInputRow;
      }
    }
  }
}

TEST_F(ViewTest, ChatScreenSizes) {
  struct Case {
    int W, H, Sidebar;  // 0: folded into the header
  };
  for (const Case& c : {Case{80, 24, 0}, Case{100, 30, 30}, Case{120, 40, 30}, Case{200, 50, 40}}) {
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H));
    MainModel m = sized(c.W, c.H);
    m.Chat.AppendMessage("user", "halo");
    const std::string frame = m.View();
    EXPECT_EQ(term::Width(frame), c.W);
    EXPECT_EQ(term::Height(frame), c.H);
    Painted p(frame);
    const int x = c.Sidebar, panel = c.W - c.Sidebar - 2;
    const int first = c.Sidebar > 0 ? 0 : 1;
    EXPECT_EQ(p.Span(first, x), top(panel));
    EXPECT_EQ(p.Span(c.H - 4, x), bottom(panel));  // transcript down to the input box
    EXPECT_EQ(p.Span(c.H - 3, x), top(panel));
    EXPECT_EQ(p.Span(c.H - 1, x), bottom(panel));
    EXPECT_GE(p.RowOf("halo"), 0);
  }
}

// Below 100 columns the sidebar folds into one header row with the project,
// the model, the context and the key that unfolds it.
TEST_F(ViewTest, FoldedSidebarHeader) {
  MainModel m = sized(80, 24);
  m.Update(status("org/model-x", "proyek", 2000, 10000, 20.0));
  Painted p(m.View());
  const std::string header = p.Span(0, 0);
  EXPECT_EQ(header.rfind(" QUOVARINE · proyek · model-x · ctx 20%", 0), 0u) << header;
  EXPECT_EQ(header.substr(header.size() - std::string("Ctrl+T sidebar").size()), "Ctrl+T sidebar");
  // Tool servers, once there are any, count there too.
  StatusUpdateMsg servers = status("org/model-x", "proyek", 2000, 10000, 20.0);
  servers.McpReady = 1;
  servers.McpServers = 2;
  m.Update(servers);
  Painted counted(m.View());
  EXPECT_EQ(counted.Span(0, 0).rfind(" QUOVARINE · proyek · model-x · ctx 20% · mcp 1/2", 0), 0u)
      << counted.Span(0, 0);
  m.Update(term::Key(term::KeyType::kCtrlT));
  Painted shown(m.View());
  EXPECT_EQ(shown.Span(0, 0, 30), top(28));
  EXPECT_EQ(shown.Span(0, 30), top(48));
}

TEST_F(ViewTest, WelcomeWhileTheTranscriptIsEmpty) {
  MainModel m = sized(120, 40);
  m.Update(status("org/model-x", "proyek", 0, 10000, 0));
  Painted p(m.View());
  EXPECT_GE(p.RowOf("Selamat datang di quovarine."), 0);
  EXPECT_GE(p.RowOf("Proyek proyek · model org/model-x"), 0);
  EXPECT_GE(p.RowOf("Alt+Enter baris baru"), 0);
  EXPECT_GE(p.RowOf("Ctrl+P/N riwayat"), 0);
  m.Chat.AppendMessage("user", "halo");
  settle(m);
  Painted after(m.View());
  EXPECT_EQ(after.RowOf("Selamat datang"), -1);
}

// The box grows with its text up to a third of the screen, then scrolls
// inside; the transcript gives up the rows.
TEST_F(ViewTest, InputBoxGrowsWithItsText) {
  MainModel m = sized(100, 30);
  {
    Painted p(m.View());
    EXPECT_EQ(p.Span(27, 30), top(68));
    EXPECT_EQ(p.Span(28, 30), framed("  ❯ Ketik perintah atau / untuk melihat menu...", 68));
    EXPECT_EQ(p.Span(29, 30), bottom(68));
    EXPECT_EQ(p.Screen.Fg(28, 30 + 3), (Rgb{0x00, 0xE5, 0xFF}));
    EXPECT_TRUE(p.Screen.Bold(28, 30 + 3));
    EXPECT_EQ(p.Screen.Fg(27, 30), (Rgb{0x2A, 0x2A, 0x35}));
  }
  m.Update(term::Runes("halo dunia\nbaris dua"));  // a paste keeps its break
  {
    Painted p(m.View());
    EXPECT_EQ(p.Span(26, 30), top(68));
    EXPECT_EQ(p.Span(27, 30), framed("  ❯ halo dunia", 68));
    EXPECT_EQ(p.Span(28, 30), framed("    baris dua", 68));
    EXPECT_EQ(p.Span(25, 30), bottom(68));  // the transcript ends above it
  }
  std::string many;
  for (int i = 1; i <= 20; ++i) many += "\nb" + std::to_string(i);
  m.Update(term::Runes(many));
  Painted p(m.View());
  EXPECT_EQ(m.Prompt.Input.Height(), 30 / 3 - 2);
  EXPECT_EQ(p.Span(29 - 9, 30), top(68));
  EXPECT_EQ(p.Span(28, 30).rfind("│    b20", 0), 0u);  // the cursor's row stays in view
}

TEST_F(ViewTest, QueuedPromptsShowBelowTheTranscript) {
  MainModel m = sized(100, 30);
  m.Update(ipc::ModelStart{});
  for (const char* text : {"pertama\nbaris dua", "kedua", "ketiga", "keempat"}) {
    m.Queued.push_back(text);
  }
  settle(m);
  Painted p(m.View());
  const int row = p.RowOf("antre");
  ASSERT_GT(row, 0);
  EXPECT_EQ(p.Span(row, 30), "  ⏳ antre pertama");
  EXPECT_EQ(p.Span(row + 1, 30), "  ⏳ antre kedua");
  EXPECT_EQ(p.Span(row + 2, 30), "  ⏳ antre ketiga");
  EXPECT_EQ(p.Span(row + 3, 30), "     +1 lagi");
  EXPECT_EQ(p.Span(row - 1, 30), bottom(68));  // the transcript's last row
  EXPECT_EQ(p.Span(row + 4, 30), top(68));     // then the activity bar
  EXPECT_GE(p.RowOf("processing"), row + 4);
  EXPECT_EQ(p.Screen.Fg(row, 32), kAmber);
}

// 100x30: panel 70 (inner 68, text 62 inside the side padding), divider 60.
TEST_F(ViewTest, PermissionBoxRows) {
  struct Case {
    const char* Description;
    std::vector<std::string> Rows;  // text of the box's rows inside the side padding
  };
  // The key row breaks between keys.
  const std::string keys = " y  once    a  this tool    t  all tools   n deny   r instead";
  const std::string more = "q abort";
  const Case cases[] = {
      {"Menulis berkas src/a.cpp",
       {"⚠  permission required", repeat("─", 60), "", "  write_file", "  Menulis berkas src/a.cpp",
        "", keys, more}},
      {"", {"⚠  permission required", repeat("─", 60), "", "  write_file", "", keys, more}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Description);
    MainModel m = sized(100, 30);
    m.Update(ipc::PermissionRequest{{"write_file", c.Description, {}}, {}});
    m.Permission->Armed = true;
    Painted p(m.View());
    const int n = static_cast<int>(c.Rows.size());
    constexpr int x = 30;
    const int y = 27 - (n + 4);  // the box ends on the input box
    EXPECT_EQ(p.Span(y, x), top(68));
    EXPECT_EQ(p.Span(y + 1, x), framed("", 68));
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(p.Span(y + 2 + i, x), framed("   " + c.Rows[static_cast<size_t>(i)], 68)) << i;
    }
    EXPECT_EQ(p.Span(y + 2 + n, x), framed("", 68));
    EXPECT_EQ(p.Span(y + 3 + n, x), bottom(68));
    EXPECT_EQ(p.RowOf("❯"), 28);

    auto& s = p.Screen;
    const int text = x + 4;
    EXPECT_EQ(s.Fg(y, x), kAmber);
    EXPECT_EQ(s.Fg(y + 2, text), kAmber);
    EXPECT_TRUE(s.Bold(y + 2, text));
    EXPECT_EQ(s.Fg(y + 3, text), (Rgb{0x2D, 0x37, 0x48}));
    EXPECT_EQ(s.Fg(y + 5, text + 2), (Rgb{0xF8, 0xFA, 0xFC}));
    EXPECT_TRUE(s.Bold(y + 5, text + 2));
    if (*c.Description != '\0') {
      EXPECT_EQ(s.Fg(y + 6, text + 2), kHint);
      EXPECT_TRUE(s.Italic(y + 6, text + 2));
    }
    const int k = y + n;                     // the key row
    for (int col : {0, 1, 2, 11, 12, 13}) {  // " y " and " a " on their dark ground
      EXPECT_EQ(s.Bg(k, text + col), (Rgb{0x1A, 0x1A, 0x2E})) << col;
    }
    EXPECT_EQ(s.Fg(k, text + 1), kAmber);
    EXPECT_EQ(s.Fg(k, text + 4), (Rgb{0x94, 0xA3, 0xB8}));   // "once"
    EXPECT_EQ(s.Fg(k, text + 31), (Rgb{0xA7, 0x8B, 0xFA}));  // "all tools"
    EXPECT_TRUE(s.Bold(k, text + 31));
    EXPECT_EQ(s.Fg(k, text + 43), kAmber);  // "n", without a ground
    EXPECT_EQ(s.Bg(k, text + 43), std::nullopt);
    EXPECT_TRUE(s.Bold(k, text + 43));
    EXPECT_EQ(s.Fg(k, text + 45), (Rgb{0x94, 0xA3, 0xB8}));  // "deny"
  }
}

// Narrow panels: the key row wraps inside the box and the box keeps to the
// panel; a short screen drops the padding and the divider.
TEST_F(ViewTest, PermissionBoxOnNarrowAndShortScreens) {
  for (auto [w, h] : {std::pair{50, 30}, std::pair{60, 30}, std::pair{80, 16}, std::pair{50, 14}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    MainModel m = sized(w, h);
    m.Update(ipc::PermissionRequest{{"bash", "jalankan sesuatu", {}}, {}});
    Painted p(m.View());
    ASSERT_EQ(p.Rows, h);
    const int title = p.RowOf("permission required");
    ASSERT_GT(title, 0);
    EXPECT_GE(p.RowOf(" y  once"), title);
    EXPECT_GE(p.RowOf("q abort"), title);
    EXPECT_EQ(p.Span(h - 3, 0), top(w - 2));  // the input box still closes the frame
    // The divider row: a run of dashes below the title, inside the box.
    const int divider = p.RowOf("│   ──────────", title);
    EXPECT_EQ(divider == title + 1, h == 30) << p.Screen.Text();
  }
}

// A 50-line command: the box starts at the command's first line and fits
// the screen, scrolling through the rest; what the daemon sent is drawn inert.
TEST_F(ViewTest, PermissionBoxShowsALongCommandFromItsStart) {
  constexpr int kHeight = 30;
  std::string command;
  for (int i = 1; i <= 50; ++i) command += (i > 1 ? "\n" : "") + ("baris-" + std::to_string(i));
  MainModel m = sized(100, kHeight);
  m.Update(ipc::PermissionRequest{
      {"run_command", "Jalankan\x1b[8m rahasia\r", qv::Map{{"command", command}}, true}, {}});
  {
    Painted p(m.View());
    ASSERT_EQ(p.Rows, kHeight);
    EXPECT_GE(p.RowOf("permission required"), 0);
    EXPECT_GE(p.RowOf("Jalankan␛[8m rahasia↵"), 0);
    EXPECT_GE(p.RowOf("baris-1 "), 0);
    EXPECT_GE(p.RowOf("baris 1–"), 0);
    EXPECT_LT(p.RowOf("baris-50"), 0);
    EXPECT_GE(p.RowOf(" w  + network"), 0);
  }
  for (int i = 0; i < 3; ++i) m.Update(term::Key(term::KeyType::kDown));
  {
    Painted p(m.View());
    // The description, the "command:" row and the first line scrolled off.
    EXPECT_LT(p.RowOf("baris-1 "), 0);
    EXPECT_GE(p.RowOf("baris-2 "), 0);
    EXPECT_GE(p.RowOf("baris 4–"), 0);
  }
  for (int i = 0; i < 40; ++i) m.Update(term::Key(term::KeyType::kPgDown));
  {
    Painted p(m.View());
    EXPECT_GE(p.RowOf("baris-50"), 0);
    EXPECT_GE(p.RowOf("dari 52"), 0);
  }
}

// The dot's cell and colour: the eighth of the whole track it stands in.
TEST_F(ViewTest, ActivityBarTrack) {
  struct Case {
    int W;
    int64_t SpinnerPos;
    int Track, Cell;
    Rgb Colour;
  };
  const Case cases[] = {
      {100, 0, 52, 0, {0x1E, 0x3A, 0x5F}},   {100, 7, 52, 7, {0x1E, 0x4A, 0x8F}},  // 7 × 8 / 52 = 1
      {100, 18, 52, 18, {0x15, 0x60, 0xBD}},  // 18 × 8 / 52 = 2
      {50, 3, 32, 3, {0x1E, 0x3A, 0x5F}},     // folded sidebar: the panel is the width
      {50, 18, 32, 18, {0x00, 0xA8, 0xE8}},   // 18 × 8 / 32 = 4
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.W) + " " + std::to_string(c.SpinnerPos));
    MainModel m = sized(c.W, 30);
    m.AgentRunning = true;
    m.SpinnerPos = c.SpinnerPos;
    settle(m);
    Painted p(m.View());
    const int x = c.W >= 100 ? 30 : 0, y = 24;
    const int panel = c.W - x - 2;
    EXPECT_EQ(p.Span(y, x), top(panel));
    EXPECT_EQ(p.Span(y + 1, x), framed("  " + repeat("─", c.Cell) + "●" +
                                           repeat("─", c.Track - 1 - c.Cell) + "  processing",
                                       panel));
    EXPECT_EQ(p.Span(y + 2, x), bottom(panel));
    EXPECT_EQ(p.Span(y + 3, x), top(panel));  // the input box stays below it
    EXPECT_EQ(p.Rows, 30);
    EXPECT_EQ(p.Screen.Fg(y + 1, x + 3 + c.Cell), c.Colour);
    EXPECT_TRUE(p.Screen.Bold(y + 1, x + 3 + c.Cell));
    const int dash = c.Cell == 0 ? 1 : 0;
    EXPECT_EQ(p.Screen.Fg(y + 1, x + 3 + dash), (Rgb{0x1E, 0x1E, 0x2A}));
    EXPECT_EQ(p.Screen.Fg(y + 1, x + 3 + c.Track + 2), (Rgb{0x37, 0x41, 0x51}));
    EXPECT_EQ(p.Screen.Fg(y, x), (Rgb{0x1E, 0x1E, 0x2A}));
  }
}

// While the turn waits for MCP servers the bar says so, inert and within
// the panel; the model's start brings "processing" back.
TEST_F(ViewTest, ActivityBarSaysWhatTheTurnWaitsFor) {
  struct Case {
    const char* Name;
    std::vector<std::string> Servers;
    std::string Shown;
  };
  const Case cases[] = {
      {"one", {"fs"}, "menunggu server MCP: fs"},
      {"several", {"fs", "git", "web"}, "menunggu server MCP: fs, git, web"},
      {"a name with a control sequence", {"a\x1b[2Jb"}, "menunggu server MCP: a␛[2Jb"},
      {"too long for the bar", {std::string(80, 'n')}, "menunggu server MCP: nnn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MainModel m = sized(100, 30);
    m.Update(ipc::ModelStart{});
    m.Update(ipc::McpWait{c.Servers});
    settle(m);
    Painted p(m.View());
    const int row = p.RowOf("menunggu server MCP");
    ASSERT_GT(row, 0);
    const std::string bar = p.Span(row, 30);
    EXPECT_NE(bar.find(c.Shown), std::string::npos) << bar;
    EXPECT_EQ(term::Width(bar), 68 + 2);  // framed: never wider than the panel
    EXPECT_EQ(p.RowOf("processing"), -1);
    m.Update(ipc::ModelStart{});
    settle(m);
    Painted after(m.View());
    EXPECT_EQ(after.RowOf("menunggu server MCP"), -1);
    EXPECT_EQ(after.RowOf("processing"), row);
  }
}

TEST_F(ViewTest, CompletionPopUpRows) {
  struct Case {
    int64_t Selected;
    std::vector<SlashCommandInfo> Commands;
    std::vector<std::string> Rows;
  };
  const std::vector<SlashCommandInfo> three = {slashCommands[0], slashCommands[1],
                                               slashCommands[6]};
  const std::string footer = "   ↑↓/Tab navigasi · Enter pilih · 1-9 cepat · Esc batal";
  const Case cases[] = {
      {1,
       three,
       {"  ╱ PERINTAH SLASH", "   1 /model       Ganti model AI yang digunakan",
        " ▸ 2 /ghost       Kelola background agent", "   3 /reset       Reset sesi percakapan baru",
        footer}},
      {3,
       three,
       {"  ╱ PERINTAH SLASH", "   1 /model       Ganti model AI yang digunakan",
        "   2 /ghost       Kelola background agent", "   3 /reset       Reset sesi percakapan baru",
        footer}},
      {-1,
       {{"/averyverylongname", "lama"}},
       {"  ╱ PERINTAH SLASH", "   1 /averyverylongname lama", footer}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Selected);
    MainModel m = sized(100, 30);
    m.Prompt.ShowAutocomplete = true;
    m.Prompt.FilteredCmds = c.Commands;
    m.Prompt.SelectedCommand = c.Selected;
    settle(m);
    Painted p(m.View());
    constexpr int x = 30;
    const int y = 27 - static_cast<int>(c.Rows.size()) - 2;
    EXPECT_EQ(p.Span(y, x), top(68));
    for (size_t i = 0; i < c.Rows.size(); ++i) {
      EXPECT_EQ(p.Span(y + 1 + static_cast<int>(i), x), framed(" " + c.Rows[i], 68)) << i;
    }
    const int end = y + 1 + static_cast<int>(c.Rows.size());
    EXPECT_EQ(p.Span(end, x), bottom(68));
    EXPECT_EQ(p.Screen.Fg(y, x), (Rgb{0x7C, 0x3A, 0xED}));
    EXPECT_EQ(p.Screen.Fg(y + 1, x + 4), (Rgb{0xA7, 0x8B, 0xFA}));
    EXPECT_EQ(p.Screen.Fg(end - 1, x + 5), (Rgb{0x4B, 0x55, 0x63}));
    // Rows drawn in the normal style: number, name, description.
    EXPECT_EQ(p.Screen.Fg(y + 2, x + 5), kHint);
    EXPECT_EQ(p.Screen.Fg(y + 2, x + 7), (Rgb{0xC4, 0xB5, 0xFD}));
    EXPECT_TRUE(p.Screen.Bold(y + 2, x + 7));
    EXPECT_EQ(p.Screen.Bg(y + 2, x + 7), std::nullopt);
    const int descCol = x + 2 + 5 + std::max(12, term::Width(c.Commands[0].Name)) + 1;
    EXPECT_EQ(p.Screen.Fg(y + 2, descCol), kHint);
    for (int r = y; r <= end; ++r) {
      const bool highlighted = r == y + 3 && c.Selected == 1;
      EXPECT_EQ(p.Screen.Bg(r, x + 2) == (Rgb{0x7C, 0x3A, 0xED}), highlighted) << r;
    }
    if (c.Selected == 1) {
      const int r = y + 3;
      EXPECT_EQ(p.Screen.Fg(r, x + 3), (Rgb{0xFF, 0xFF, 0xFF}));
      EXPECT_TRUE(p.Screen.Bold(r, x + 3));
      EXPECT_EQ(p.Screen.Bg(r, x + 18), (Rgb{0x7C, 0x3A, 0xED}));  // the padded name
      EXPECT_EQ(p.Screen.Bg(r, x + 19), (Rgb{0x4C, 0x1D, 0x95}));  // " Kelola ... "
      EXPECT_EQ(p.Screen.Fg(r, x + 20), (Rgb{0xDD, 0xD6, 0xFE}));
      EXPECT_EQ(p.Screen.Bg(r, x + 43), (Rgb{0x4C, 0x1D, 0x95}));  // its closing blank
      EXPECT_EQ(p.Screen.Bg(r, x + 44), std::nullopt);
    }
  }
}

// A list longer than the room scrolls, always showing the chosen row.
TEST_F(ViewTest, LongListsScrollToTheChosenRow) {
  MainModel m = sized(80, 24);
  std::vector<ModelSelectorItem> models;
  for (int i = 1; i <= 40; ++i)
    models.push_back({"m" + std::to_string(i), "Model " + std::to_string(i), false});
  m.Update(ModelsLoadedMsg{models});
  for (int i = 0; i < 30; ++i) m.Update(term::Key(term::KeyType::kDown));
  Painted p(m.View());
  ASSERT_EQ(p.Rows, 24);
  EXPECT_GE(p.RowOf("▸ 31. Model 31"), 0);
  EXPECT_EQ(p.RowOf(" 1. Model 1 "), -1);
  EXPECT_GE(p.RowOf("navigasi"), 0);
}

TEST_F(ViewTest, ModelSelectorRows) {
  struct Case {
    int64_t Selected;
    std::vector<ModelSelectorItem> Models;
    std::vector<std::string> Rows;
  };
  const std::string footer = "  ↑↓/Tab navigasi · Enter pilih · Esc batal · 1-9 pilih cepat";
  const std::string longName(40, 'n');
  const Case cases[] = {
      {1,
       {{"a", "Model A", false}, {"b", "Model B", true}},
       {"🤖 PILIH MODEL KECERDASAN BUATAN:", "", "   1. Model A",
        " ▸ 2. Model B" + std::string(28, ' ') + " ✓ Aktif", "", footer}},
      {0, {}, {"🤖 PILIH MODEL KECERDASAN BUATAN:", "", "", footer}},
      {5,
       {{"x", longName, true}},
       {"🤖 PILIH MODEL KECERDASAN BUATAN:", "", "   1. " + longName + " ✓ Aktif", "", footer}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Selected);
    MainModel m = sized(100, 30);
    open(m, Mode::kModelSelector);
    m.Selector.SelectorModels = c.Models;
    m.Selector.SelectedModelIndex = c.Selected;
    m.Permission = PermissionModel{ipc::PermissionRequest{{"bash", "", {}}, {}}};
    settle(m);
    Painted p(m.View());
    constexpr int x = 30;
    const int y = 27 - static_cast<int>(c.Rows.size()) - 4;
    EXPECT_EQ(p.Span(y, x), top(68));
    EXPECT_EQ(p.Span(y + 1, x), framed("", 68));
    for (size_t i = 0; i < c.Rows.size(); ++i) {
      EXPECT_EQ(p.Span(y + 2 + static_cast<int>(i), x), framed("  " + c.Rows[i], 68)) << i;
    }
    const int end = y + 2 + static_cast<int>(c.Rows.size());
    EXPECT_EQ(p.Span(end, x), framed("", 68));
    EXPECT_EQ(p.Span(end + 1, x), bottom(68));
    EXPECT_EQ(p.Screen.Fg(y, x), (Rgb{0x00, 0xE5, 0xFF}));
    EXPECT_EQ(p.Screen.Fg(y + 2, x + 3), (Rgb{0x00, 0xE5, 0xFF}));
    EXPECT_EQ(p.Screen.Fg(end - 1, x + 5), (Rgb{0x88, 0x88, 0x99}));
    if (c.Selected == 1) {
      EXPECT_EQ(p.Screen.Fg(y + 4, x + 6), (Rgb{0xE0, 0xE0, 0xE0}));
      EXPECT_EQ(p.Screen.Bg(y + 4, x + 6), std::nullopt);
      const int r = y + 5;
      EXPECT_EQ(p.Screen.Fg(r, x + 6), (Rgb{0x00, 0xE5, 0xFF}));
      EXPECT_EQ(p.Screen.Bg(r, x + 3), (Rgb{0x00, 0x33, 0x44}));
      EXPECT_TRUE(p.Screen.Bold(r, x + 6));
      EXPECT_EQ(p.Screen.Fg(r, x + 3 + 42), (Rgb{0x00, 0xFF, 0x66}));  // "✓" keeps its colour
      EXPECT_EQ(p.Screen.Bg(r, x + 3 + 42), (Rgb{0x00, 0x33, 0x44}));  // on the row's ground
    }
  }
}

TEST_F(ViewTest, BoardAndDebatePanelsReplaceTheChat) {
  struct Case {
    bool Kanban;
    const char* Want;
  };
  for (const Case& c : {Case{true, "🎯 TODO (0)"}, Case{false, "ACTIVE AGENTS"}}) {
    SCOPED_TRACE(c.Want);
    MainModel m = sized(120, 30);
    open(m, c.Kanban ? Mode::kBoard : Mode::kDebate);
    m.AgentRunning = true;
    settle(m);
    Painted p(m.View());
    EXPECT_EQ(p.RowOf(c.Want), 2);  // below the panel's border and padding
    EXPECT_EQ(p.RowOf("ACTIVE AGENTS") >= 0, !c.Kanban);
    EXPECT_EQ(p.RowOf("PILIH MODEL"), -1);
    EXPECT_EQ(p.RowOf("processing"), -1);
    EXPECT_EQ(p.RowOf("❯"), -1);
    EXPECT_EQ(p.Span(0, 0, 30), top(28));  // the sidebar stays
    EXPECT_GE(p.RowOf("QUOVARINE"), 0);
  }
}

// Drawing never fails; below the smallest size a short note takes the
// screen, exactly its size.
TEST_F(ViewTest, TinyAndNegativeSizesDraw) {
  for (int w : {-3, 1, 2, 10, 22, 31, 49, 50}) {
    for (int h : {-1, 1, 2, 3, 5, 13, 14}) {
      for (int screen = 0; screen < 8; ++screen) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " screen " +
                     std::to_string(screen));
        MainModel m = sized(w, h, screen != 0);
        m.Width = w;  // below zero too, which no size message sends
        m.Height = h;
        if (screen == 1) m.InitError = "x";
        if (screen == 2) open(m, Mode::kBoard);
        if (screen == 3) open(m, Mode::kDebate);
        if (screen == 4) open(m, Mode::kModelSelector);
        m.Selector.SelectorModels = {{"a", "A", true}};
        if (screen == 5)
          m.Permission = PermissionModel{ipc::PermissionRequest{{"bash", "d", {}}, {}}};
        m.AgentRunning = screen == 6;
        m.SpinnerPos = 18;
        m.Prompt.ShowAutocomplete = screen == 7;
        m.Prompt.FilteredCmds = slashCommands;
        if (w > 0 && h > 0) settle(m);
        const std::string frame = m.View();
        if (w <= 0 || h <= 0) {
          EXPECT_EQ(frame, "Menginisialisasi antarmuka...");
          continue;
        }
        EXPECT_EQ(term::Height(frame), h);
        EXPECT_EQ(term::Width(frame), w);
        const bool tooSmall = w < MainModel::kMinWidth || h < MainModel::kMinHeight;
        Painted p(frame);
        if (w >= 6) {
          EXPECT_EQ(p.Span(0, 0).rfind("Layar", 0) == 0, tooSmall);
        }
      }
    }
  }
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

// A file change's question shows the path and the diff in colour, not the
// texts the change was made from; a long diff scrolls inside the box, which
// keeps within its rows.
TEST_F(ViewTest, APermissionQuestionShowsTheDiffAndScrollsIt) {
  std::string diff = "--- a/app.py\n+++ b/app.py\n@@ -1,2 +1,40 @@\n-lama\n";
  for (int i = 0; i < 40; ++i) diff += "+baru " + std::to_string(i) + "\n";
  PermissionModel box{
      ipc::PermissionRequest{{"edit_file", "Ubah file app.py",
                              nlohmann::json{{"path", "app.py"}, {"old_text", "RAHASIA"}}},
                             {}}};
  box.Request.Question.Diff = diff;
  auto find = [](Painted& p, const std::string& text) {
    for (int r = 0; r < p.Rows; ++r) {
      if (p.Span(r, 0).find(text) != std::string::npos) return r;
    }
    return -1;
  };
  for (int rows : {14, 24}) {
    SCOPED_TRACE(rows);
    box.Scroll = 0;
    const std::string view = box.View(80, rows);
    EXPECT_LE(term::Height(view), rows);
    EXPECT_EQ(term::Width(view), 80);
    Painted p(view);
    EXPECT_GE(find(p, rows < 16 ? "edit_file  app.py" : "path: app.py"), 0);
    EXPECT_EQ(find(p, "RAHASIA"), -1);
    EXPECT_EQ(find(p, "+++ b/app.py"), -1);  // the path row says it
    const int removed = find(p, "-lama");
    ASSERT_GE(removed, 0) << view;
    const int col = static_cast<int>(p.Span(removed, 0).find("-lama"));
    EXPECT_EQ(p.Screen.Fg(removed, col), (Rgb{0xF8, 0x71, 0x71}));
    const int added = find(p, "+baru 0");
    ASSERT_GE(added, 0);
    EXPECT_EQ(p.Screen.Fg(added, col), (Rgb{0x34, 0xD3, 0x99}));
    const int hunk = find(p, "@@ -1,2 +1,40 @@");
    ASSERT_GE(hunk, 0);
    EXPECT_EQ(p.Screen.Fg(hunk, col), (Rgb{0x6B, 0x72, 0x80}));
    EXPECT_EQ(find(p, "+baru 39"), -1);

    // PgDn to the end: the last lines come into view, the first go.
    for (int i = 0; i < 20; ++i) box.Key(term::Key(term::KeyType::kPgDown), 80, rows);
    Painted scrolled(box.View(80, rows));
    EXPECT_LE(scrolled.Rows, rows);
    EXPECT_GE(find(scrolled, "+baru 39"), 0);
    EXPECT_EQ(find(scrolled, "-lama"), -1);
  }
}

// A file change on any screen from the smallest up: the path stays on screen
// and the box opens at the first changed line, or says how much is below.
TEST_F(ViewTest, AFileChangeShowsItsPathAndFirstChange) {
  std::string diff = "--- a/src/app.py\n+++ b/src/app.py\n@@ -1,30 +1,30 @@\n";
  for (int i = 1; i <= 20; ++i) diff += " konteks " + std::to_string(i) + "\n";
  diff += "-lama\n+BARU\n";
  for (int i = 21; i <= 28; ++i) diff += " konteks " + std::to_string(i) + "\n";
  for (auto [w, h] :
       {std::pair{50, 14}, std::pair{60, 20}, std::pair{80, 24}, std::pair{120, 40}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    MainModel m = sized(w, h);
    ipc::PermissionRequest req{{"edit_file", "Ubah file src/app.py: 1 penggantian",
                                nlohmann::json{{"path", "src/app.py"}}},
                               {}};
    req.Question.Diff = diff;
    m.Update(req);
    Painted p(m.View());
    ASSERT_EQ(p.Rows, h);
    EXPECT_GE(p.RowOf("src/app.py"), 0) << p.Screen.Text();
    // The first change, its first line at the least, and where there is a
    // row for it, how much is below.
    EXPECT_GE(p.RowOf("-lama"), 0) << p.Screen.Text();
    if (h > 14) {
      EXPECT_GE(p.RowOf("+BARU"), 0) << p.Screen.Text();
    }
    EXPECT_GE(p.RowOf("permission required"), 0);
    EXPECT_EQ(p.RowOf("❯"), h - 2) << p.Screen.Text();  // the input box still closes the frame

    // Scrolled to the end and back to the top, the path stays; what is
    // below is counted.
    for (int i = 0; i < 10; ++i) m.Update(term::Key(term::KeyType::kPgDown));
    Painted end(m.View());
    EXPECT_GE(end.RowOf("src/app.py"), 0) << end.Screen.Text();
    EXPECT_GE(end.RowOf("konteks 28"), 0) << end.Screen.Text();
    m.Update(term::Key(term::KeyType::kHome));
    Painted start(m.View());
    EXPECT_GE(start.RowOf("src/app.py"), 0);
    if (h > 14) {
      EXPECT_GE(start.RowOf("baris lagi (PgDn)"), 0) << start.Screen.Text();
    }
  }
}

// Until it takes answers, the box says so and its keys are grey.
TEST_F(ViewTest, ABoxNotYetArmedShowsItsKeysGrey) {
  MainModel m = sized(100, 30);
  m.Update(ipc::PermissionRequest{{"write_file", "Tulis a.txt", {}}, {}});
  Painted p(m.View());
  const int row = p.RowOf(" y  once");
  ASSERT_GE(row, 0) << p.Screen.Text();
  const int col =
      static_cast<int>(term::Width(p.Span(row, 0).substr(0, p.Span(row, 0).find(" y  once")))) + 1;
  EXPECT_EQ(p.Screen.Fg(row, col), (Rgb{0x4B, 0x55, 0x63}));
  EXPECT_EQ(p.Screen.Bg(row, col), std::nullopt);
  EXPECT_GE(p.RowOf("menunggu jeda ketik"), 0);
  m.Permission->Armed = true;
  Painted armed(m.View());
  EXPECT_LT(armed.RowOf("menunggu jeda ketik"), 0);
  EXPECT_GE(armed.RowOf(" y  once"), 0);
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

// Names in the list come from the daemon, and a session's first prompt from a
// file in the project: each stays on its row, drawn as the text it is.
TEST_F(ViewTest, SelectorRowsAreInert) {
  SelectorModel list;
  list.Open({{"a", "satu\x1b[2J\ndua\x07", false}, {"b", "biasa", false}}, "📂 LANJUTKAN SESI:");
  const std::string view = list.View(60, 12);
  Painted p(view);
  EXPECT_GE(p.RowOf("1. satu␛[2J dua␇"), 0) << view;
  EXPECT_GE(p.RowOf("2. biasa"), 0) << view;
  EXPECT_EQ(view.find('\x07'), std::string::npos);
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

// Server names, tool names and descriptions come from outside: each stays on
// its row, drawn as the text it is and cut at the transcript's width, and
// nothing in it reaches the terminal as a control.
TEST_F(ViewTest, McpListingIsInertAndOneRowEach) {
  MainModel m = sized(100, 30);  // sidebar 30; the note's text from column 36
  ipc::McpServer evil{"evil\x1b]0;judul\x07",
                      "ready",
                      "",
                      false,
                      "",
                      "srv\nbaru",
                      "",
                      {{"evil__t", "t", "baris1\nbaris2\x1b[31mmerah\r" + std::string(80, 'x')}},
                      {}};
  ipc::McpServer after{"berikut", "failed", "alasan\x1b[2J", false, "", "", "", {}, {}};
  m.Update(McpStatusMsg{{evil, after}});
  const std::string view = m.View();
  EXPECT_EQ(view.find('\x07'), std::string::npos);
  EXPECT_EQ(view.find("\x1b]"), std::string::npos);
  EXPECT_EQ(view.find("\x1b[2J"), std::string::npos);
  Painted p(view);
  const int title = p.RowOf("Server MCP (2):");
  ASSERT_GE(title, 0) << p.Screen.Text();
  constexpr int x = 36;
  constexpr int rowEnd = 30 + 70 - 2;  // the transcript's right padding
  EXPECT_EQ(p.Span(title + 1, x, rowEnd), "  evil␛]0;judul␇ — siap · 1 tool · srv baru");
  // 62 cells of text: cut with an ellipsis.
  const std::string tool = p.Span(title + 2, x, rowEnd);
  EXPECT_EQ(tool, "      evil__t: baris1 baris2␛[31mmerah↵" + std::string(22, 'x') + "…");
  EXPECT_EQ(term::Width(tool), 62);
  EXPECT_EQ(p.Span(title + 3, x, rowEnd), "  berikut — gagal: alasan␛[2J");
  // The colour sequence is text: "merah" keeps the note's grey.
  const int merah = x + term::Width("      evil__t: baris1 baris2␛[31m");
  EXPECT_EQ(p.Screen.Fg(title + 2, merah), kHint);
}

// The permission mode and the session's grants, as the frame shows them at
// both widths: in the sidebar or the folded header, and the mode (any but the
// default) in the input box's lower edge.
TEST_F(ViewTest, ModeAndGrantsShowInTheFrame) {
  struct Case {
    int W, H;
    std::string Mode;
    bool Grant;
  };
  for (const Case& c : {Case{80, 24, "ask", false}, Case{80, 24, "plan", true},
                        Case{120, 40, "auto-edit", true}, Case{120, 40, "ask", false}}) {
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + " " + c.Mode);
    MainModel m = sized(c.W, c.H);
    StatusUpdateMsg st = status("org/model-x", "proyek", 0, 10000, 0);
    st.Mode = c.Mode;
    m.Update(st);
    if (c.Grant) {
      m.AlwaysAllow["write_file"] = true;
      settle(m);
    }
    const std::string frame = m.View();
    ASSERT_EQ(term::Height(frame), c.H);
    ASSERT_EQ(term::Width(frame), c.W);
    Painted p(frame);
    const bool folded = c.W < MainModel::kSidebarFoldWidth;
    if (folded) {
      const std::string header = p.Span(0, 0);
      const std::string want = " QUOVARINE · proyek · model-x · ctx — · mode " + c.Mode +
                               (c.Grant ? " · ✓ write_file" : "");
      EXPECT_EQ(header.rfind(want, 0), 0u) << header;
    } else {
      const int label = p.RowOf("│  izin");
      ASSERT_GT(label, 0) << p.Screen.Text();
      EXPECT_EQ(p.Span(label + 1, 0, 30),
                "│  mode " + c.Mode + std::string(21 - c.Mode.size(), ' ') + "│");
      if (c.Grant) {
        EXPECT_EQ(p.Span(label + 2, 0, 30), "│  ✓ write_file              │");
      }
    }
    const int x = folded ? 0 : 30, panel = c.W - x - 2;
    const std::string edge = p.Span(c.H - 1, x);
    if (c.Mode == "ask") {
      EXPECT_EQ(edge, bottom(panel));
    } else {
      const std::string label = " ▸ " + c.Mode + " · Shift+Tab ";
      EXPECT_EQ(edge, "╰" + repeat("─", panel - 1 - term::Width(label)) + label + "─╯");
      const int at = x + 1 + panel - 1 - term::Width(label) + 3;
      EXPECT_EQ(p.Screen.Fg(c.H - 1, at), c.Mode == "plan" ? (Rgb{0xA7, 0x8B, 0xFA}) : kAmber);
    }
  }
  // A mode this interface does not know is not taken from the daemon.
  MainModel m = sized(80, 24);
  StatusUpdateMsg st = status("org/model-x", "proyek", 0, 10000, 0);
  st.Mode = "plan";
  m.Update(st);
  st.Mode = "\x1b[2Jyolo";
  m.Update(st);
  EXPECT_EQ(m.PermissionMode, "plan");
}

}  // namespace
}  // namespace ui
