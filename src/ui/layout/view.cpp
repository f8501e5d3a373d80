#include <algorithm>
#include <string>
#include <vector>

#include "term/join.h"
#include "term/safe_text.h"
#include "term/style.h"
#include "term/text.h"
#include "term/wrap.h"
#include "ui/codepoints.h"
#include "ui/layout/model.h"
#include "ui/question.h"

namespace ui {

namespace {

using term::BorderKind;
using term::Style;

// Sizes come from the terminal as 64-bit values; styles take int. Anything
// outside this range is meaningless for a screen and only has to stay harmless.
constexpr int64_t kMaxCells = 1 << 20;

int64_t bounded(int64_t n) {
  return std::clamp<int64_t>(n, -kMaxCells, kMaxCells);
}

int cells(int64_t n) {
  return static_cast<int>(bounded(n));
}

// A framed block of the right-hand panel.
Style box(const char* border, int vertical, int horizontal, int64_t width) {
  return Style()
      .Border(BorderKind::kRounded)
      .BorderForeground(border)
      .Padding(vertical, horizontal)
      .Width(cells(width));
}

// "%-Ns": padded on the right to n code points, never cut.
std::string padRight(std::string s, size_t n) {
  const size_t have = SplitCodePoints(s).size();
  if (have < n) s.append(n - have, ' ');
  return s;
}

std::string repeat(std::string_view glyph, int64_t n) {
  std::string out;
  for (int64_t i = 0; i < bounded(n); ++i) out += glyph;
  return out;
}

}  // namespace

// The permission question: everything the daemon sent drawn inert, the
// arguments that will run shown whole, scrolled from the first line when they
// do not fit, so the box never pushes its own start off the screen.
std::string MainModel::permissionBox(int64_t panelWidth, int64_t H) const {
  const Style label = Style().Foreground("#94A3B8");
  const Style keyBg = Style().Foreground("#FBBF24").Bold().Background("#1A1A2E").Padding(0, 1);
  const Style key = Style().Foreground("#FBBF24").Bold();
  const Style descStyle = Style().Foreground("#6B7280").Italic();
  const Style argName = Style().Foreground("#94A3B8").Bold();
  const Style argValue = Style().Foreground("#E2E8F0");
  const int wrapWidth = cells(std::max<int64_t>(8, panelWidth - 8));

  std::vector<std::string> body;
  auto addWrapped = [&](const std::string& text, const Style& style, const std::string& lead) {
    for (const std::string& line : term::SplitLines(text)) {
      for (const std::string& piece : term::WrapLine(line, wrapWidth)) {
        body.push_back("  " + lead + style.Render(piece));
      }
    }
  };
  if (!PermissionReq->Question.Description.empty()) {
    addWrapped(term::InertText(PermissionReq->Question.Description), descStyle, "");
  }
  for (const auto& [name, value] : QuestionArguments(PermissionReq->Question.Arguments)) {
    body.push_back("  " + argName.Render(name + ":"));
    addWrapped(value, argValue, "  ");
  }

  // Border, padding and the fixed rows (title, divider, blank, name, blank,
  // keys, scroll hint) around the body; the input line stays below the box.
  const int64_t room = std::max<int64_t>(1, H - 4 - 4 - 7 - 1);
  const int64_t total = static_cast<int64_t>(body.size());
  const int64_t top = std::clamp<int64_t>(PermissionScroll, 0, std::max<int64_t>(0, total - room));

  std::string text = Style().Foreground("#FBBF24").Bold().Render("⚠  permission required");
  // On a panel too narrow for any divider it is simply left empty.
  text += "\n" + Style().Foreground("#2D3748").Render(repeat("─", panelWidth - 10));
  text +=
      "\n\n  " +
      Style().Foreground("#F8FAFC").Bold().Render(term::InertText(PermissionReq->Question.Tool)) +
      "\n";
  for (int64_t i = top; i < std::min(total, top + room); ++i) {
    text += body[static_cast<size_t>(i)] + "\n";
  }
  if (total > room) {
    text += Style().Foreground("#4B5563").Render(
                "  ↑↓ PgUp PgDn gulir · baris " + std::to_string(top + 1) + "–" +
                std::to_string(std::min(total, top + room)) + " dari " + std::to_string(total)) +
            "\n";
  }
  text += "\n";
  text += keyBg.Render("y") + label.Render(" once") + "   ";
  if (PermissionReq->Question.OffersNetwork) {
    text += keyBg.Render("w") + label.Render(" + network") + "   ";
  }
  text += keyBg.Render("a") + label.Render(" this tool") + "   ";
  text += keyBg.Render("t") + Style().Foreground("#A78BFA").Bold().Render(" all tools") + "   ";
  text += key.Render("n") + label.Render(" deny") + "   ";
  text += key.Render("q") + label.Render(" abort");
  return box("#FBBF24", 1, 3, panelWidth).Render(text);
}

std::string MainModel::View() const {
  // Nothing is sized before the runtime reports the terminal's size.
  if (Width <= 0 || Height <= 0) return "Menginisialisasi antarmuka...";

  const int64_t W = bounded(Width), H = bounded(Height), sidebarW = bounded(Sidebar.Width);
  const int64_t panelWidth = W - sidebarW - 4;
  const int64_t upperHeight = H - 6;

  if (!InitError.empty() || !Initialized) {
    const bool failed = !InitError.empty();
    const char* border = failed ? "#FF5252" : "#2A2A35";
    const std::string upperText =
        failed ? "⚠ GAGAL MENYAMBUNG KE AGEN:\n\n" + InitError +
                     "\n\nTekan [Ctrl+C] atau [Ctrl+Q] untuk keluar."
               : "⚙ Menghubungkan ke agen Python di latar belakang...\nHarap tunggu sebentar...";
    const std::string upper =
        box(border, 1, 2, panelWidth).Height(cells(upperHeight)).Render(upperText);
    const std::string lower =
        box(border, 0, 1, panelWidth).Render(failed ? "Gagal Inisialisasi" : "Menghubungkan...");
    return term::JoinHorizontal({Sidebar.View(), term::JoinVertical({upper, lower})});
  }

  std::string sidebarView = Sidebar.View();
  if (ShowKanban) return term::JoinHorizontal({sidebarView, KanbanView(panelWidth, H)});
  if (ShowDebate) return term::JoinHorizontal({sidebarView, DebateView(panelWidth, H)});

  const std::string inputView = box("#2A2A35", 0, 1, panelWidth).Render(TextInput.View());

  std::vector<std::string> right{Chat.Viewport.View()};
  if (ShowModelSelector) {
    std::string text =
        Style().Foreground("#00E5FF").Bold().Render("🤖 PILIH MODEL KECERDASAN BUATAN:") + "\n\n";
    const Style selected = Style().Foreground("#00E5FF").Bold().Background("#003344");
    const Style normal = Style().Foreground("#E0E0E0");
    const std::string active = Style().Foreground("#00FF66").Render(" ✓ Aktif");
    for (size_t i = 0; i < SelectorModels.size(); ++i) {
      const auto& item = SelectorModels[i];
      const std::string row = std::to_string(i + 1) + ". " + padRight(item.Name, 35) +
                              (item.Active ? active : std::string());
      const bool isSelected = static_cast<int64_t>(i) == SelectedModelIndex;
      text += isSelected ? selected.Render(" ▸ " + row) : normal.Render("   " + row);
      text += "\n";
    }
    text += "\n" + Style().Foreground("#888899").Render(
                       "  ↑↓/Tab navigasi · Enter pilih · Esc batal · 1-9 pilih cepat");
    right.push_back(box("#00E5FF", 1, 2, panelWidth).Render(text));
    right.push_back(inputView);
  } else if (PermissionReq) {
    right.push_back(permissionBox(panelWidth, H));
    right.push_back(inputView);
  } else if (AgentRunning) {
    static constexpr const char* kGradient[8] = {"#1E3A5F", "#1E4A8F", "#1560BD", "#0078D4",
                                                 "#00A8E8", "#38BDF8", "#00E5FF", "#7C3AED"};
    const int64_t trackW = std::max<int64_t>(8, W - sidebarW - 14);
    const int64_t pos = std::min(SpinnerPos, trackW - 1);
    const Style dim = Style().Foreground("#1E1E2A");
    // The dashes either side of the dot are drawn as two runs, not cell by cell.
    std::string line;
    if (pos < 0) {
      line = dim.Render(repeat("─", trackW));
    } else {
      line = dim.Render(repeat("─", pos));
      line += Style().Foreground(kGradient[pos * 8 / trackW]).Bold().Render("●");
      line += dim.Render(repeat("─", trackW - 1 - pos));
    }
    line += "  " + Style().Foreground("#374151").Render("processing");
    right.push_back(box("#1E1E2A", 0, 2, panelWidth).Render(line));
  } else if (ShowAutocomplete && !FilteredCmds.empty()) {
    std::string text = Style().Foreground("#A78BFA").Bold().Render("  ╱ PERINTAH SLASH") + "\n";
    const Style selected = Style().Foreground("#FFFFFF").Bold().Background("#7C3AED");
    const Style selectedDesc = Style().Foreground("#DDD6FE").Background("#4C1D95");
    const Style number = Style().Foreground("#6B7280");
    const Style name = Style().Foreground("#C4B5FD").Bold();
    const Style desc = Style().Foreground("#6B7280");
    for (size_t i = 0; i < FilteredCmds.size(); ++i) {
      const auto& cmd = FilteredCmds[i];
      const std::string numStr = " " + std::to_string(i + 1) + " ";
      if (static_cast<int64_t>(i) == SelectedCommand) {
        text += selected.Render(" ▸" + numStr + padRight(cmd.Name, 12)) +
                selectedDesc.Render(" " + cmd.Description + " ");
      } else {
        text += "  " + number.Render(numStr) + name.Render(padRight(cmd.Name, 12)) +
                desc.Render(" " + cmd.Description);
      }
      text += "\n";
    }
    text += Style().Foreground("#4B5563").Render(
        "   ↑↓/Tab navigasi · Enter pilih · 1-5 cepat · Esc batal");
    right.push_back(box("#7C3AED", 0, 1, panelWidth).Render(text));
    right.push_back(inputView);
  } else {
    right.push_back(inputView);
  }
  return term::JoinHorizontal({sidebarView, term::JoinVertical(right)});
}

}  // namespace ui
