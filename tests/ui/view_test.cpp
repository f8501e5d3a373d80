#include <gtest/gtest.h>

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

// 80x20: sidebar 30 (a 28-column block), panel 46 (boxes 48 columns wide).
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
       {"⚙ Menghubungkan ke agen Python di latar", "belakang...", "Harap tunggu sebentar..."},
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
    Painted p(m.View());
    constexpr int x = 28;
    EXPECT_EQ(p.Span(0, x), top(46));
    EXPECT_EQ(p.Span(1, x), framed("", 46));
    for (size_t i = 0; i < c.Upper.size(); ++i) {
      EXPECT_EQ(p.Span(2 + static_cast<int>(i), x), framed("  " + c.Upper[i], 46)) << i;
    }
    for (int r = 2 + static_cast<int>(c.Upper.size()); r < 15; ++r) {
      EXPECT_EQ(p.Span(r, x), framed("", 46)) << r;
    }
    EXPECT_EQ(p.Span(15, x), bottom(46));
    EXPECT_EQ(p.Span(16, x), top(46));
    EXPECT_EQ(p.Span(17, x), framed(" " + c.Lower, 46));
    EXPECT_EQ(p.Span(18, x), bottom(46));
    EXPECT_EQ(p.Span(19, x), "");
    EXPECT_EQ(p.Screen.Fg(0, x), c.Border);
    EXPECT_EQ(p.Screen.Fg(17, x + 47), c.Border);
    EXPECT_EQ(p.Screen.Fg(2, x + 3), std::nullopt);  // texts in the default colour
    EXPECT_EQ(p.Screen.Fg(17, x + 2), std::nullopt);
    EXPECT_EQ(p.Span(0, 0, x), top(26));  // the sidebar stays at the left
    EXPECT_EQ(p.RowOf("TODO"), -1);
  }
}

TEST_F(ViewTest, ChatScreenShowsAtMostOnePopUp) {
  struct Case {
    const char* Name;
    bool Selector, Permission, Running, Completion, Commands;
    const char* Want;  // the pop-up's marker, or empty
    bool Input;
  };
  const Case cases[] = {
      {"nothing open", false, false, false, false, false, "", true},
      {"completion without commands", false, false, false, true, false, "", true},
      {"completion", false, false, false, true, true, "PERINTAH SLASH", true},
      {"working hides completion and input", false, false, true, true, true, "processing", false},
      {"question while working", false, true, true, true, true, "permission required", true},
      {"selector over all", true, true, true, true, true, "PILIH MODEL", true},
      {"selector with nothing else", true, false, false, false, false, "PILIH MODEL", true},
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
    Painted p(m.View());
    for (const char* marker : markers) {
      EXPECT_EQ(p.RowOf(marker) >= 0, std::string(marker) == c.Want) << marker;
    }
    // The pop-up's frame starts right under the 24-row transcript.
    const int popup = std::string(c.Want).empty() ? -1 : p.RowOf(c.Want);
    if (popup >= 0) {
      EXPECT_EQ(p.Span(24, 23).substr(0, 3), "╭");
    }
    const int input = p.RowOf("❯");
    EXPECT_EQ(input >= 0, c.Input);
    if (input >= 0) {  // the input box is the last block
      EXPECT_EQ(p.Span(input + 1, 23), bottom(71));
      EXPECT_EQ(p.Span(input + 2, 23), "");
      EXPECT_GT(input, popup);
    }
  }
}

TEST_F(ViewTest, ChatScreenSizes) {
  struct Case {
    int W, H, Sidebar;
  };
  for (const Case& c : {Case{100, 30, 25}, Case{120, 40, 30}, Case{200, 50, 40}}) {
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H));
    MainModel m = sized(c.W, c.H);
    m.Chat.AppendMessage("user", "halo");
    const std::string frame = m.View();
    // Sidebar (W_s − 2 columns) beside the transcript (W − W_s columns).
    EXPECT_EQ(term::Width(frame), c.W - 2);
    EXPECT_EQ(term::Height(frame), c.H);
    Painted p(frame);
    const int x = c.Sidebar - 2;
    EXPECT_EQ(p.Span(0, x), top(c.W - c.Sidebar - 2));
    EXPECT_EQ(p.Span(c.H - 7, x), bottom(c.W - c.Sidebar - 2));  // transcript: H − 6 rows
    EXPECT_EQ(p.Span(c.H - 6, x), top(c.W - c.Sidebar - 4));     // input box: panel width
    EXPECT_EQ(p.Span(c.H - 4, x), bottom(c.W - c.Sidebar - 4));
    EXPECT_EQ(p.Span(c.H - 3, x), "");
    EXPECT_GE(p.RowOf("halo"), 0);
  }
}

// 100x30: sidebar 25, panel 71; the input box lies under the 24-row transcript.
TEST_F(ViewTest, InputBoxHoldsThePromptAndText) {
  MainModel m = sized(100, 30);
  {
    Painted p(m.View());
    EXPECT_EQ(p.Span(24, 23), top(71));
    EXPECT_EQ(p.Span(25, 23), framed("  ❯ Ketik perintah atau / untuk melihat menu...", 71));
    EXPECT_EQ(p.Span(26, 23), bottom(71));
    EXPECT_EQ(p.Screen.Fg(25, 23 + 3), (Rgb{0x00, 0xE5, 0xFF}));
    EXPECT_TRUE(p.Screen.Bold(25, 23 + 3));
    EXPECT_EQ(p.Screen.Fg(24, 23), (Rgb{0x2A, 0x2A, 0x35}));
  }
  m.Prompt.Input.SetValue("halo dunia");
  Painted p(m.View());
  EXPECT_EQ(p.Span(25, 23), framed("  ❯ halo dunia", 71));
}

// 100x30: sidebar 25, panel 71 (inner 65), divider 61; transcript rows 0 to 23.
TEST_F(ViewTest, PermissionBoxRows) {
  struct Case {
    const char* Description;
    std::vector<std::string> Rows;  // text of the box's rows inside the side padding
  };
  const std::string keys = " y  once    a  this tool    t  all tools   n deny   q abort";
  const Case cases[] = {
      {"Menulis berkas src/a.cpp",
       {"⚠  permission required", repeat("─", 61), "", "  write_file", "  Menulis berkas src/a.cpp",
        "", keys}},
      {"", {"⚠  permission required", repeat("─", 61), "", "  write_file", "", keys}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Description);
    MainModel m = sized(100, 30);
    m.Permission = PermissionModel{ipc::PermissionRequest{{"write_file", c.Description, {}}, {}}};
    Painted p(m.View());
    constexpr int x = 23, y = 24;
    EXPECT_EQ(p.Span(y, x), top(71));
    EXPECT_EQ(p.Span(y + 1, x), framed("", 71));
    const int n = static_cast<int>(c.Rows.size());
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(p.Span(y + 2 + i, x), framed("   " + c.Rows[static_cast<size_t>(i)], 71)) << i;
    }
    EXPECT_EQ(p.Span(y + 2 + n, x), framed("", 71));
    EXPECT_EQ(p.Span(y + 3 + n, x), bottom(71));
    EXPECT_EQ(p.RowOf("❯"), y + 5 + n);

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
    const int k = y + 1 + n;                 // the key row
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

// Narrow panels: the title and key row wrap; with no room for a divider none
// is drawn; the box still stands under the transcript.
TEST_F(ViewTest, PermissionBoxOnNarrowPanels) {
  {
    MainModel m = sized(60, 30);  // panel 26, text area 20, divider 16
    m.Permission = PermissionModel{ipc::PermissionRequest{{"bash", "", {}}, {}}};
    Painted p(m.View());
    EXPECT_EQ(p.Span(26, 28), framed("   ⚠  permission", 26));
    EXPECT_EQ(p.Span(27, 28), framed("   required", 26));
    EXPECT_EQ(p.Span(28, 28), framed("   " + repeat("─", 16), 26));
    EXPECT_EQ(p.Span(31, 28), framed("   ", 26));
    EXPECT_EQ(p.Span(32, 28), framed("    y  once    a  this", 26));
  }
  for (int w : {44, 40, 36}) {
    SCOPED_TRACE(w);
    MainModel m = sized(w, 30);
    m.Permission = PermissionModel{ipc::PermissionRequest{{"bash", "", {}}, {}}};
    Painted p(m.View());
    EXPECT_EQ(p.Span(24, 28).substr(0, 3), "╭");
    EXPECT_EQ(p.Screen.Fg(24, 28), kAmber);
    for (int r = 25; r < p.Rows; ++r) {
      const std::string row = p.Span(r, 28);
      if (row.rfind("│", 0) == 0) {
        EXPECT_EQ(row.find("─"), std::string::npos) << r;
      }
    }
  }
}

// A 50-line command: the box starts at the command's first line and stays
// on the screen (the renderer keeps a tall frame's bottom rows), scrolling
// through the rest; what the daemon sent is drawn inert.
TEST_F(ViewTest, PermissionBoxShowsALongCommandFromItsStart) {
  constexpr int kHeight = 30;
  std::string command;
  for (int i = 1; i <= 50; ++i) command += (i > 1 ? "\n" : "") + ("baris-" + std::to_string(i));
  MainModel m = sized(100, kHeight);
  m.Update(ipc::PermissionRequest{
      {"run_command", "Jalankan\x1b[8m rahasia\r", qv::Map{{"command", command}}, true}, {}});
  auto visible = [&](Painted& p, const std::string& text) {
    const int row = p.RowOf(text);
    return row >= p.Rows - kHeight ? row : -1;  // only the bottom rows reach the screen
  };
  {
    Painted p(m.View());
    EXPECT_GE(visible(p, "permission required"), 0);
    EXPECT_GE(visible(p, "Jalankan␛[8m rahasia↵"), 0);
    EXPECT_GE(visible(p, "baris-1 "), 0);
    EXPECT_GE(visible(p, "baris 1–"), 0);
    EXPECT_LT(p.RowOf("baris-50"), 0);
    EXPECT_GE(visible(p, " w  + network"), 0);
  }
  for (int i = 0; i < 3; ++i) m.Update(term::Key(term::KeyType::kDown));
  {
    Painted p(m.View());
    // The description, the "command:" row and the first line scrolled off.
    EXPECT_LT(p.RowOf("baris-1 "), 0);
    EXPECT_GE(visible(p, "baris-2 "), 0);
    EXPECT_GE(visible(p, "baris 4–"), 0);
  }
  for (int i = 0; i < 40; ++i) m.Update(term::Key(term::KeyType::kPgDown));
  {
    Painted p(m.View());
    EXPECT_GE(visible(p, "baris-50"), 0);
    EXPECT_GE(visible(p, "dari 52"), 0);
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
      {100, 0, 61, 0, {0x1E, 0x3A, 0x5F}},
      {100, 15, 61, 15, {0x1E, 0x4A, 0x8F}},  // 15 × 8 / 61 = 1
      {100, 18, 61, 18, {0x15, 0x60, 0xBD}},  // 18 × 8 / 61 = 2
      {50, 3, 8, 3, {0x00, 0x78, 0xD4}},      // narrow: the track keeps 8 cells
      {50, 18, 8, 7, {0x7C, 0x3A, 0xED}},     // beyond the track: the last cell
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.W) + " " + std::to_string(c.SpinnerPos));
    MainModel m = sized(c.W, 30);
    m.AgentRunning = true;
    m.SpinnerPos = c.SpinnerPos;
    Painted p(m.View());
    const int x = (c.W > 90 ? c.W / 4 : 30) - 2, y = 24;
    const int panel = c.W - (x + 2) - 4;
    EXPECT_EQ(p.Span(y, x), top(panel));
    EXPECT_EQ(p.Span(y + 1, x),
              framed("  " + repeat("─", c.Cell) + "●" + repeat("─", c.Track - 1 - c.Cell), panel));
    EXPECT_EQ(p.Span(y + 2, x), framed("  processing", panel));
    EXPECT_EQ(p.Span(y + 3, x), bottom(panel));
    EXPECT_EQ(p.Rows, 30);  // the bar takes the input box's place and still fits
    EXPECT_EQ(p.Screen.Fg(y + 1, x + 3 + c.Cell), c.Colour);
    EXPECT_TRUE(p.Screen.Bold(y + 1, x + 3 + c.Cell));
    const int dash = c.Cell == 0 ? 1 : 0;
    EXPECT_EQ(p.Screen.Fg(y + 1, x + 3 + dash), (Rgb{0x1E, 0x1E, 0x2A}));
    EXPECT_EQ(p.Screen.Fg(y + 2, x + 3), (Rgb{0x37, 0x41, 0x51}));
    EXPECT_EQ(p.Screen.Fg(y, x), (Rgb{0x1E, 0x1E, 0x2A}));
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
    Painted p(m.View());
    constexpr int x = 23, y = 24;
    EXPECT_EQ(p.Span(y, x), top(71));
    for (size_t i = 0; i < c.Rows.size(); ++i) {
      EXPECT_EQ(p.Span(y + 1 + static_cast<int>(i), x), framed(" " + c.Rows[i], 71)) << i;
    }
    const int end = y + 1 + static_cast<int>(c.Rows.size());
    EXPECT_EQ(p.Span(end, x), bottom(71));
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
    Painted p(m.View());
    constexpr int x = 23, y = 24;
    EXPECT_EQ(p.Span(y, x), top(71));
    EXPECT_EQ(p.Span(y + 1, x), framed("", 71));
    for (size_t i = 0; i < c.Rows.size(); ++i) {
      EXPECT_EQ(p.Span(y + 2 + static_cast<int>(i), x), framed("  " + c.Rows[i], 71)) << i;
    }
    const int end = y + 2 + static_cast<int>(c.Rows.size());
    EXPECT_EQ(p.Span(end, x), framed("", 71));
    EXPECT_EQ(p.Span(end + 1, x), bottom(71));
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
    Painted p(m.View());
    EXPECT_EQ(p.RowOf(c.Want), 2);  // below the panel's border and padding
    EXPECT_EQ(p.RowOf("ACTIVE AGENTS") >= 0, !c.Kanban);
    EXPECT_EQ(p.RowOf("PILIH MODEL"), -1);
    EXPECT_EQ(p.RowOf("processing"), -1);
    EXPECT_EQ(p.RowOf("❯"), -1);
    EXPECT_EQ(p.Span(0, 0, 28), top(26));  // the sidebar stays
    EXPECT_GE(p.RowOf("QUOVARINE"), 0);
  }
}

// Drawing never fails: every screen at sizes down to one cell.
TEST_F(ViewTest, TinyAndNegativeSizesDraw) {
  for (int w : {-3, 1, 2, 10, 22, 31, 34, 44}) {
    for (int h : {-1, 1, 2, 3, 5, 6, 7}) {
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
        const std::string frame = m.View();
        if (w <= 0 || h <= 0) {
          EXPECT_EQ(frame, "Menginisialisasi antarmuka...");
        } else {
          EXPECT_GE(term::Height(frame), h);
          EXPECT_GE(term::Width(frame), 28);  // the sidebar keeps its width
        }
      }
    }
  }
}

}  // namespace
}  // namespace ui
