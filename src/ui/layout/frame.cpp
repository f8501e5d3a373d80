// Where the blocks of the frame go. Worked out after every change so that the
// frame is exactly the terminal's size: what opens below the transcript (an
// overlay, queued prompts, a taller input box) takes its rows from the
// transcript, never from the screen.

#include <algorithm>

#include "term/join.h"
#include "term/safe_text.h"
#include "term/style.h"
#include "term/text.h"
#include "ui/codepoints.h"
#include "ui/layout/model.h"

namespace ui {
namespace {

using term::Style;

// The transcript keeps its frame and one row of text, whatever opens.
constexpr int kMinChatRows = 3;
constexpr int kActivityRows = 3;
// Queued prompts shown before the rest are counted.
constexpr int kShownQueued = 3;

int sidebarWidthFor(int w) {
  return std::clamp(w / 4, 30, 40);
}

// The bar that shows a turn is running: a dot sweeping along a track, and
// what the turn is doing (already inert).
std::string activityBar(int position, int panelWidth, const std::string& activity) {
  static constexpr const char* kGradient[8] = {"#1E3A5F", "#1E4A8F", "#1560BD", "#0078D4",
                                               "#00A8E8", "#38BDF8", "#00E5FF", "#7C3AED"};
  const std::string label = activity.empty() ? "processing" : activity;
  // The label keeps what the track leaves it: a long one is shortened.
  const int trackWidth = std::max(8, panelWidth - 8 - std::min(term::Width(label), panelWidth / 2));
  const int pos = std::min(position, trackWidth - 1);
  const Style dim = Style().Foreground("#1E1E2A");
  auto dashes = [](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "─";
    return out;
  };
  // The dashes either side of the dot are drawn as two runs, not cell by cell.
  std::string line = dim.Render(dashes(pos));
  line += Style().Foreground(kGradient[pos * 8 / trackWidth]).Bold().Render("●");
  line += dim.Render(dashes(trackWidth - 1 - pos));
  line += "  " + Style().Foreground("#374151").Render(
                     term::Shorten(label, std::max(1, panelWidth - 8 - trackWidth)));
  return Style()
      .Border(term::BorderKind::kRounded)
      .BorderForeground("#1E1E2A")
      .Padding(0, 2)
      .Width(panelWidth - 2)
      .Render(line);
}

}  // namespace

void MainModel::syncPermissionView() {
  // The grants are changed where the question is answered; the views follow
  // here, after every change, so none of them can fall behind.
  std::vector<std::string> grants;
  if (AllowAllTools) grants.emplace_back("semua tool");
  for (const auto& [tool, allowed] : AlwaysAllow) {
    if (allowed) grants.push_back(term::InertRow(tool));
  }
  if (grants != Sidebar.Grants) Sidebar.Grants = std::move(grants);
  Sidebar.Mode = PermissionMode;
  Prompt.Mode = PermissionMode;
}

void MainModel::Relayout() {
  syncPermissionView();
  FrameLayout f;
  f.TooSmall = Width < kMinWidth || Height < kMinHeight;
  f.SidebarShown = (Width >= kSidebarFoldWidth) != sidebarFlipped_;
  const int sidebarWidth = f.SidebarShown ? sidebarWidthFor(Width) : 0;
  f.HeaderRows = f.SidebarShown ? 0 : 1;
  f.PanelWidth = std::max(0, Width - sidebarWidth);
  f.PanelHeight = std::max(0, Height - f.HeaderRows);
  Sidebar.Width = sidebarWidth;
  Sidebar.Height = Height;
  Prompt.Fit(f.PanelWidth, std::max(1, Height / 3 - 2));
  frame_ = f;

  const std::string queued = queuedView();
  const int below = (queued.empty() ? 0 : term::Height(queued)) + Prompt.BoxRows();
  frame_.OverlayRows = std::max(0, f.PanelHeight - below - kMinChatRows);
  // The activity bar's three rows are known without drawing it, and it is
  // there for every streamed chunk.
  int overlayRows = 0;
  if (mode_ == Mode::kModelSelector || Permission || Prompt.ShowAutocomplete) {
    const std::string overlay = overlayView(frame_.OverlayRows);
    overlayRows = overlay.empty() ? 0 : term::Height(overlay);
  } else if (AgentRunning && frame_.OverlayRows >= kActivityRows) {
    overlayRows = kActivityRows;
  }
  const int chatRows = std::max(kMinChatRows, f.PanelHeight - below - overlayRows);
  if (Chat.Width != f.PanelWidth || Chat.Height != chatRows) Chat.Resize(f.PanelWidth, chatRows);
  // Only an empty transcript shows it; it names the model once it is known.
  if (Chat.Messages().empty()) {
    std::string welcome =
        "Selamat datang di quovarine.\nProyek " + term::InertText(Sidebar.ProjectName) +
        " · model " + term::InertText(Sidebar.ModelName) +
        "\n\nTulis permintaan lalu tekan Enter; / membuka daftar perintah.\n" + ChatKeyHints();
    if (welcome != Chat.Welcome) Chat.Welcome = std::move(welcome);
  }
}

std::string MainModel::overlayView(int rows) const {
  const int width = frame_.PanelWidth;
  if (mode_ == Mode::kModelSelector) return Selector.View(width, rows);
  if (Permission) return Permission->View(width, rows);
  if (Prompt.ShowAutocomplete && !Prompt.FilteredCmds.empty()) {
    return Prompt.CompletionView(width, rows);
  }
  if (AgentRunning && rows >= kActivityRows) return activityBar(SpinnerPos, width, Activity);
  return {};
}

std::string MainModel::queuedView() const {
  if (Queued.empty()) return {};
  const Style mark = Style().Foreground("#FBBF24");
  const Style text = Style().Foreground("#94A3B8").Italic();
  const int width = frame_.PanelWidth;
  std::string out;
  const int shown = std::min(static_cast<int>(Queued.size()), kShownQueued);
  for (int i = 0; i < shown; ++i) {
    // One row each: the first line of the prompt, as far as it fits.
    std::string_view first = Queued[static_cast<size_t>(i)];
    first = first.substr(0, first.find('\n'));
    if (i > 0) out += '\n';
    out += mark.Render("  ⏳ antre ") +
           text.Render(term::Shorten(term::InertText(first), std::max(1, width - 13)));
  }
  if (static_cast<int>(Queued.size()) > shown) {
    out += "\n" + mark.Render("     +" + std::to_string(Queued.size() - shown) + " lagi");
  }
  return term::Fit(out, width, term::Height(out));
}

std::string MainModel::chatPanel() const {
  std::vector<std::string> blocks{Chat.View()};
  if (std::string queued = queuedView(); !queued.empty()) blocks.push_back(std::move(queued));
  if (std::string overlay = overlayView(frame_.OverlayRows); !overlay.empty()) {
    blocks.push_back(std::move(overlay));
  }
  blocks.push_back(Prompt.InputView(frame_.PanelWidth));
  return term::JoinVertical(blocks);
}

}  // namespace ui
