#include <algorithm>
#include <string>
#include <vector>

#include "term/join.h"
#include "term/style.h"
#include "ui/layout/model.h"

namespace ui {

namespace {

using term::Style;

// A framed block of the right-hand panel.
Style box(const char* border, int vertical, int horizontal, int width) {
  return Style()
      .Border(term::BorderKind::kRounded)
      .BorderForeground(border)
      .Padding(vertical, horizontal)
      .Width(width);
}

std::string repeat(std::string_view glyph, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += glyph;
  return out;
}

// The bar that shows a turn is running: a dot sweeping along a track.
std::string spinnerBar(int position, int trackWidth, int panelWidth) {
  static constexpr const char* kGradient[8] = {"#1E3A5F", "#1E4A8F", "#1560BD", "#0078D4",
                                               "#00A8E8", "#38BDF8", "#00E5FF", "#7C3AED"};
  const int pos = std::min(position, trackWidth - 1);
  const Style dim = Style().Foreground("#1E1E2A");
  // The dashes either side of the dot are drawn as two runs, not cell by cell.
  std::string line;
  if (pos < 0) {
    line = dim.Render(repeat("─", trackWidth));
  } else {
    line = dim.Render(repeat("─", pos));
    line += Style().Foreground(kGradient[pos * 8 / trackWidth]).Bold().Render("●");
    line += dim.Render(repeat("─", trackWidth - 1 - pos));
  }
  line += "  " + Style().Foreground("#374151").Render("processing");
  return box("#1E1E2A", 0, 2, panelWidth).Render(line);
}

}  // namespace

std::string MainModel::KanbanView(int width, int height) const {
  return Board.View(width, height);
}

std::string MainModel::DebateView(int width, int height) const {
  return Debate.View(Sidebar.GhostAgents, width, height);
}

std::string MainModel::View() const {
  // Nothing is sized before the runtime reports the terminal's size.
  if (Width <= 0 || Height <= 0) return "Menginisialisasi antarmuka...";

  const int W = Width, H = Height;
  const int panelWidth = W - Sidebar.Width - 4;
  const int upperHeight = H - 6;

  if (!InitError.empty() || !Initialized) {
    const bool failed = !InitError.empty();
    const char* border = failed ? "#FF5252" : "#2A2A35";
    const std::string upperText =
        failed ? "⚠ GAGAL MENYAMBUNG KE AGEN:\n\n" + InitError +
                     "\n\nTekan [Ctrl+C] atau [Ctrl+Q] untuk keluar."
               : "⚙ Menghubungkan ke agen Python di latar belakang...\nHarap tunggu sebentar...";
    const std::string upper = box(border, 1, 2, panelWidth).Height(upperHeight).Render(upperText);
    const std::string lower =
        box(border, 0, 1, panelWidth).Render(failed ? "Gagal Inisialisasi" : "Menghubungkan...");
    return term::JoinHorizontal({Sidebar.View(), term::JoinVertical({upper, lower})});
  }

  std::string sidebarView = Sidebar.View();
  if (mode_ == Mode::kBoard) return term::JoinHorizontal({sidebarView, KanbanView(panelWidth, H)});
  if (mode_ == Mode::kDebate) {
    return term::JoinHorizontal({sidebarView, DebateView(panelWidth, H)});
  }

  // Below the transcript, the first that applies: the model selector, the
  // permission question, the running turn's bar, the completion pop-up.
  std::vector<std::string> right{Chat.View()};
  if (mode_ == Mode::kModelSelector) {
    right.push_back(Selector.View(panelWidth));
    right.push_back(Prompt.InputView(panelWidth));
  } else if (Permission) {
    right.push_back(Permission->View(panelWidth, H));
    right.push_back(Prompt.InputView(panelWidth));
  } else if (AgentRunning) {
    right.push_back(spinnerBar(SpinnerPos, std::max(8, W - Sidebar.Width - 14), panelWidth));
  } else if (Prompt.ShowAutocomplete && !Prompt.FilteredCmds.empty()) {
    right.push_back(Prompt.CompletionView(panelWidth));
    right.push_back(Prompt.InputView(panelWidth));
  } else {
    right.push_back(Prompt.InputView(panelWidth));
  }
  return term::JoinHorizontal({sidebarView, term::JoinVertical(right)});
}

}  // namespace ui
