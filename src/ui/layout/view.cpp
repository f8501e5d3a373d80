/*
 * Builds the whole screen as one string from the model's current state, changing nothing. View
 * first settles the cases where no normal frame can be drawn (size unknown, terminal too small),
 * then picks one panel: the connection screen until start-up succeeds, otherwise the one for
 * mode_. That panel is fitted to the size held in frame_ and joined to the sidebar, or put under a
 * header when the sidebar is hidden.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "term/join.h"
#include "term/style.h"
#include "term/text.h"
#include "ui/layout/model.h"

namespace ui {

namespace {

using term::Style;

// A framed block `width` wide, borders included.
Style box(const char* border, int vertical, int horizontal, int width) {
  // The border adds a column on each side outside Width, hence the 2 taken off: a box 80 wide asks
  // for 78.
  return Style()
      .Border(term::BorderKind::kRounded)
      .BorderForeground(border)
      .Padding(vertical, horizontal)
      .Width(width - 2);
}

// What a terminal too small for the frame shows instead.
std::string tooSmall(int width, int height, int minWidth, int minHeight) {
  const std::string text = "Layar terlalu kecil (" + std::to_string(width) + "×" +
                           std::to_string(height) + "); perlu minimal " + std::to_string(minWidth) +
                           "×" + std::to_string(minHeight) + ".";
  return Style().Foreground("#FBBF24").Width(width).Render(text);
}

}  // namespace

std::string MainModel::KanbanView(int width, int height) const {
  return Board.View(width, height);
}

std::string MainModel::DebateView(int width, int height) const {
  // The agent list belongs to the sidebar, so both views draw from the same data.
  return Debate.View(Sidebar.GhostAgents, width, height);
}

std::string MainModel::View() const {
  // Nothing is sized before the runtime reports the terminal's size.
  if (Width <= 0 || Height <= 0) return "Menginisialisasi antarmuka...";
  if (frame_.TooSmall)
    return term::Fit(tooSmall(Width, Height, kMinWidth, kMinHeight), Width, Height);

  const int panelWidth = frame_.PanelWidth;
  const int panelHeight = frame_.PanelHeight;
  std::string panel;
  // This test comes before mode_, so no other view can show until the agent has answered, and a
  // recorded InitError keeps the failure on screen.
  if (!InitError.empty() || !Initialized) {
    const bool failed = !InitError.empty();
    const char* border = failed ? "#FF5252" : "#2A2A35";
    const std::string upperText =
        failed ? "⚠ GAGAL MENYAMBUNG KE AGEN:\n\n" + InitError +
                     "\n\nTekan [Ctrl+C] atau [Ctrl+Q] untuk keluar."
               : "⚙ Menghubungkan ke agen Python di latar belakang...\nHarap tunggu sebentar...";
    // The lower box takes 3 rows, one of text and two of border: a panel of 20 leaves 17 here.
    const int upperHeight = std::max(3, panelHeight - 3);
    // A long failure keeps its start and the way out in view.
    std::string upper = box(border, 1, 2, panelWidth).Height(upperHeight - 2).Render(upperText);
    if (term::Height(upper) > upperHeight) {
      // The text is wrapped before it is cut, so that wrapped rows are counted. Borders and
      // padding take 6 columns and 4 rows: 17 rows leave 13 for text.
      upper = box(border, 1, 2, panelWidth)
                  .Height(upperHeight - 2)
                  .Render(term::HeadLines(Style().Width(panelWidth - 6).Render(upperText),
                                          upperHeight - 4));
    }
    const std::string lower =
        box(border, 0, 1, panelWidth).Render(failed ? "Gagal Inisialisasi" : "Menghubungkan...");
    panel = term::JoinVertical({upper, lower});
  } else if (mode_ == Mode::kBoard) {
    panel = KanbanView(panelWidth, panelHeight);
  } else if (mode_ == Mode::kDebate) {
    panel = DebateView(panelWidth, panelHeight);
  } else {
    // kModelSelector has no branch of its own and is drawn here along with kChat.
    panel = chatPanel();
  }
  panel = term::Fit(panel, panelWidth, panelHeight);
  if (frame_.SidebarShown) return term::JoinHorizontal({Sidebar.View(), panel});
  return Sidebar.HeaderView(Width, SidebarKeyHint()) + "\n" + panel;
}

}  // namespace ui
