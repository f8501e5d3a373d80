/*
 * Runs a pick-one list: Open loads the entries and places the highlight, Key moves it or closes
 * the list, and View draws the part that fits. SelectedModelIndex ties the three together, since
 * Key changes it and View derives its scroll position from it, so no scroll offset is stored. The
 * key table serves both for looking up keys and for the hint line under the list.
 */
#include "ui/selector/selector.h"

#include <algorithm>

#include "term/safe_text.h"
#include "term/style.h"
#include "term/text.h"
#include "ui/keymap.h"

namespace ui {
namespace {

using term::Style;

enum class Action { kUp, kDown, kChoose, kCancel, kDigit };

const KeyMap<Action>& keys() {
  // Down has no hint of its own because the hint of Up already names both arrows and Tab.
  static const KeyMap<Action> map = {
      {Action::kUp, {"up", "shift+tab"}, "↑↓/Tab", "navigasi"},
      {Action::kDown, {"down", "tab"}, "", ""},
      {Action::kChoose, {"enter"}, "Enter", "pilih"},
      {Action::kCancel, {"esc"}, "Esc", "batal"},
      {Action::kDigit, kDigitKeys, "1-9", "pilih cepat"},
  };
  return map;
}

}  // namespace

// Replaces the previous list entirely. If several entries are active, the first one gets the
// highlight.
void SelectorModel::Open(std::vector<ModelSelectorItem> models, std::string title) {
  SelectorModels = std::move(models);
  Title = std::move(title);
  SelectedModelIndex = 0;
  for (size_t i = 0; i < SelectorModels.size(); ++i) {
    if (SelectorModels[i].Active) {
      SelectedModelIndex = static_cast<int>(i);
      break;
    }
  }
}

// An unbound key returns an empty Outcome, which leaves the list open. Moving wraps round at both
// ends. Enter takes the highlighted row, while a digit picks its row at once without moving the
// highlight first.
SelectorModel::Outcome SelectorModel::Key(const term::KeyMsg& key) {
  const std::string k = key.String();
  const auto action = Lookup(keys(), k);
  if (!action) return {};
  const int rows = static_cast<int>(SelectorModels.size());
  switch (*action) {
    case Action::kUp:
      --SelectedModelIndex;
      if (SelectedModelIndex < 0) SelectedModelIndex = rows - 1;
      return {};
    case Action::kDown:
      ++SelectedModelIndex;
      if (SelectedModelIndex >= rows) SelectedModelIndex = 0;
      return {};
    case Action::kCancel: {
      Outcome out;
      out.Closed = true;
      return out;
    }
    case Action::kChoose:
    case Action::kDigit:
      break;
  }
  const int row = *action == Action::kChoose ? SelectedModelIndex : DigitRow(k);
  // Covers a digit beyond the end of the list, and also an empty list, where Up leaves the index
  // at -1 and Down at 0: neither is a row, so Enter chooses nothing.
  if (row < 0 || row >= rows) return {};
  Outcome out;
  out.Closed = true;
  out.Chosen = SelectorModels[static_cast<size_t>(row)];
  return out;
}

std::string SelectorModel::View(int width, int maxRows) const {
  // Border, padding, title, blank rows and hints take eight rows, or four on
  // a short screen; the list scrolls in the rest, always showing the chosen
  // model.
  const bool tight = maxRows < 12;
  const int room = maxRows - (tight ? 4 : 8);
  if (room < 1) return {};
  const std::string gap = tight ? "\n" : "\n\n";
  const int rows = static_cast<int>(SelectorModels.size());
  // Keeps the highlight on the last visible row once it has passed the first screenful. With 12
  // entries and room for 5, index 7 starts the list at 3 and shows 3 to 7; index 2 clamps to 0.
  const int first = std::clamp(SelectedModelIndex - room + 1, 0, std::max(0, rows - room));
  // The frame takes 6 columns: 2 of border and 2 of padding on each side.
  const int cells = std::max(1, width - 6);
  std::string text = term::Truncate(Style().Foreground("#00E5FF").Bold().Render(Title), cells);
  text += gap;
  const Style selected = Style().Foreground("#00E5FF").Bold().Background("#003344");
  const Style normal = Style().Foreground("#E0E0E0");
  const std::string active = Style().Foreground("#00FF66").Render(" ✓ Aktif");
  for (int i = first; i < rows && i < first + room; ++i) {
    const auto& item = SelectorModels[static_cast<size_t>(i)];
    // Names come from the daemon (and a session's first prompt from a file in
    // the project): drawn inert, on their one row.
    const std::string name = term::InertRow(item.Name);
    const std::string row = std::to_string(i + 1) + ". " + term::PadRight(name, 35) +
                            (item.Active ? active : std::string());
    const bool isSelected = i == SelectedModelIndex;
    // Both prefixes take three cells, so a name does not shift when the highlight reaches it.
    text += term::Truncate(isSelected ? selected.Render(" ▸ " + row) : normal.Render("   " + row),
                           cells);
    text += "\n";
  }
  text += (tight ? "" : "\n") +
          Style().Foreground("#888899").Render(term::Shorten("  " + Hints(keys(), " · "), cells));
  return Style()
      .Border(term::BorderKind::kRounded)
      .BorderForeground("#00E5FF")
      .Padding(tight ? 0 : 1, 2)
      .Width(width - 2)
      .Render(text);
}

}  // namespace ui
