/*
 * Runs the chat's input box and the pop-up that completes slash commands. Refresh turns the typed
 * text into the filtered list, CompletionKey moves through that list or picks from it, and
 * CompletionView draws it around the chosen row. All three share FilteredCmds and SelectedCommand,
 * so the list has to be refreshed after the text changes and before a key or a drawing relies on
 * it. Fit sets the input's size, on which the height from BoxRows and the box from InputView
 * depend.
 */
#include "ui/chat/prompt.h"

#include <algorithm>

#include "term/style.h"
#include "term/text.h"
#include "ui/keymap.h"
#include "ui/sidebar/permission_mode.h"

namespace ui {
namespace {

using term::Style;

constexpr const char* kInputBorder = "#2A2A35";

enum class Action { kUp, kDown, kChoose, kDigit, kCancel };

// One table serves both the key lookup and the hint line, so the two cannot drift apart. The label
// of kUp names the keys of both directions, which is why kDown has none.
const KeyMap<Action>& keys() {
  static const KeyMap<Action> map = {
      {Action::kUp, {"up", "shift+tab"}, "↑↓/Tab", "navigasi"},
      {Action::kDown, {"down", "tab"}, "", ""},
      {Action::kChoose, {"enter"}, "Enter", "pilih"},
      {Action::kDigit, kDigitKeys, "1-9", "cepat"},
      {Action::kCancel, {"esc"}, "Esc", "batal"},
  };
  return map;
}

Style frame(const char* border, int horizontal, int width) {
  return Style()
      .Border(term::BorderKind::kRounded)
      .BorderForeground(border)
      .Padding(0, horizontal)
      .Width(width);
}

}  // namespace

PromptModel NewPromptModel() {
  PromptModel p;
  p.Input.SetPlaceholder("Ketik perintah atau / untuk melihat menu...");
  p.Input.SetPrompt(" ❯ ");
  p.Input.SetPromptStyle(Style().Foreground("#00E5FF").Bold());
  p.Input.SetCharLimit(PromptModel::kCharLimit);
  p.Input.SetWidth(80);
  // The blink starts from Init's batch; focusing here only marks the input.
  (void)p.Input.Focus();
  return p;
}

// The list is open while the text is a single word starting with a slash; a space closes it.
// Without `offered` nothing changes, not even ShowAutocomplete.
void PromptModel::Refresh(bool offered) {
  if (!offered) return;
  const std::string v = Input.Value();
  if (!v.empty() && v.front() == '/' && v.find(' ') == std::string::npos) {
    FilteredCmds.clear();
    for (const auto& c : slashCommands) {
      if (c.Name.compare(0, v.size(), v) == 0) FilteredCmds.push_back(c);
    }
    ShowAutocomplete = !FilteredCmds.empty();
    // The choice keeps its row number while the list shrinks, and returns to the top once that row
    // is gone.
    if (SelectedCommand >= static_cast<int>(FilteredCmds.size())) SelectedCommand = 0;
  } else {
    ShowAutocomplete = false;
    FilteredCmds.clear();
  }
}

// Does not look at ShowAutocomplete: call it only while the pop-up is open, or Esc would empty the
// input at other times.
std::optional<PromptModel::Taken> PromptModel::CompletionKey(const term::KeyMsg& key) {
  const std::string k = key.String();
  const auto action = Lookup(keys(), k);
  if (!action) return std::nullopt;
  const int rows = static_cast<int>(FilteredCmds.size());
  switch (*action) {
    case Action::kUp:
      // Wraps around: with 5 rows, up from 0 gives 4 and down from 4 gives 0. With no rows, up
      // gives -1, which the range check before a pick catches.
      SelectedCommand =
          SelectedCommand <= 0 || SelectedCommand >= rows ? rows - 1 : SelectedCommand - 1;
      return std::monostate{};
    case Action::kDown:
      SelectedCommand =
          SelectedCommand < 0 || SelectedCommand >= rows - 1 ? 0 : SelectedCommand + 1;
      return std::monostate{};
    case Action::kCancel:
      ShowAutocomplete = false;
      Input.Reset();
      return std::monostate{};
    case Action::kChoose:
    case Action::kDigit:
      break;
  }
  const bool byEnter = *action == Action::kChoose;
  const int row = byEnter ? SelectedCommand : DigitRow(k);
  // A number past the list is an ordinary key.
  if (!byEnter && (row < 0 || row >= rows)) return std::nullopt;
  // Enter without a valid row still counts as taken, so it is not left to the chat.
  if (row < 0 || row >= rows) return std::monostate{};
  ShowAutocomplete = false;
  // The typed text stays in Input; the caller decides what becomes of it.
  return Picked{FilteredCmds[static_cast<size_t>(row)].Name, byEnter};
}

// With width 80 and a prompt of three cells, the text gets 80 - 4 - 3 = 73 cells. The setters run
// only on a difference, so a repeated call with the same sizes does nothing.
void PromptModel::Fit(int width, int maxRows) {
  // The frame takes two columns and the padding two more.
  const int cells = std::max(1, width - 4 - term::Width(Input.Prompt()));
  if (Input.Width() != cells) Input.SetWidth(cells);
  if (Input.MaxHeight() != maxRows) Input.SetMaxHeight(maxRows);
}

int PromptModel::BoxRows() const {
  return Input.Height() + 2;
}

std::string PromptModel::InputView(int width) const {
  std::string box = frame(kInputBorder, 1, width - 2).Render(Input.View());
  if (Mode == "ask") return box;
  // The lower edge carries the mode, where the eye already is while typing.
  const std::string label = " ▸ " + Mode + " · Shift+Tab ";
  // Two corners and the dash after the label take the three cells: at width 80 a label of 20
  // leaves 57 dashes, and 1 + 57 + 20 + 2 is 80 again.
  const int dashes = width - 3 - term::Width(label);
  if (dashes < 1) return box;
  const Style edge = Style().Foreground(kInputBorder);
  std::string rule;
  for (int i = 0; i < dashes; ++i) rule += "─";
  const std::string bottom = edge.Render("╰" + rule) +
                             Style().Foreground(PermissionModeColor(Mode)).Bold().Render(label) +
                             edge.Render("─╯");
  const auto lastBreak = box.rfind('\n');
  if (lastBreak == std::string::npos) return box;
  return box.substr(0, lastBreak + 1) + bottom;
}

std::string PromptModel::CompletionView(int width, int maxRows) const {
  // Border, title and hints take four rows; the list scrolls in the rest.
  const int rows = static_cast<int>(FilteredCmds.size());
  const int room = std::max(1, maxRows - 4);
  if (maxRows < 5) return {};
  // Scrolls just far enough to show the choice: with 12 rows and room for 5, choosing row 7 starts
  // at 3 and shows 3 to 7, while choosing row 2 starts at 0.
  const int first = std::clamp(SelectedCommand - room + 1, 0, std::max(0, rows - room));
  std::string text = Style().Foreground("#A78BFA").Bold().Render("  ╱ PERINTAH SLASH") + "\n";
  const Style selected = Style().Foreground("#FFFFFF").Bold().Background("#7C3AED");
  const Style selectedDesc = Style().Foreground("#DDD6FE").Background("#4C1D95");
  const Style number = Style().Foreground("#6B7280");
  const Style name = Style().Foreground("#C4B5FD").Bold();
  const Style desc = Style().Foreground("#6B7280");
  for (size_t i = static_cast<size_t>(first);
       i < FilteredCmds.size() && static_cast<int>(i) < first + room; ++i) {
    // Numbered from the start of the whole list, not of the part shown, to agree with
    // CompletionKey, which picks by index in FilteredCmds.
    const auto& cmd = FilteredCmds[i];
    // Only 1 to 9 have a key: a row past them shows no number, in line.
    const std::string numStr = " " + (i < 9 ? std::to_string(i + 1) : std::string(" ")) + " ";
    std::string row;
    if (static_cast<int>(i) == SelectedCommand) {
      row = selected.Render(" ▸" + numStr + term::PadRight(cmd.Name, 12)) +
            selectedDesc.Render(" " + cmd.Description + " ");
    } else {
      row = "  " + number.Render(numStr) + name.Render(term::PadRight(cmd.Name, 12)) +
            desc.Render(" " + cmd.Description);
    }
    // One row each, so the box is exactly as tall as counted.
    text += term::Truncate(row, std::max(1, width - 4)) + "\n";
  }
  // No newline at the end: it would add a row beyond the four set aside.
  text += Style().Foreground("#4B5563").Render(
      term::Shorten("   " + Hints(keys(), " · "), std::max(1, width - 4)));
  return frame("#7C3AED", 1, width - 2).Render(text);
}

}  // namespace ui
