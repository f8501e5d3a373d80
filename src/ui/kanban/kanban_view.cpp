#include "ui/kanban/kanban_view.h"

#include <algorithm>
#include <array>

#include "term/join.h"
#include "term/style.h"
#include "term/text.h"
#include "ui/codepoints.h"
#include "ui/kanban/board.h"
#include "ui/keymap.h"

namespace ui {

namespace {

using term::BorderKind;
using term::Style;

// Sizes beyond any real screen are brought into range first, so that the
// arithmetic on them cannot overflow.

struct Column {
  const char* Status;
  const char* Header;  // followed by the count in brackets
  const char* Colour;
};

constexpr std::array<Column, 3> kColumns{{
    {"todo", "🎯 TODO", "#38BDF8"},
    {"in_progress", "⚡ IN PROGRESS", "#FBBF24"},
    {"done", "✅ DONE", "#34D399"},
}};

Style priorityStyle(const std::string& priority) {
  if (priority == "high") return Style().Foreground("#F87171").Bold();
  if (priority == "medium") return Style().Foreground("#FBBF24");
  return Style().Foreground("#94A3B8");
}

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

}  // namespace

std::string renderColumnContent(const std::vector<KanbanTask>& tasks, int colID, int selectedCol,
                                int selectedTaskIndex, int width, int maxRows) {
  if (tasks.empty()) return Style().Foreground("#4B5563").Italic().Render("   (kosong)");
  width = Bounded(width);

  const Style normal = Style()
                           .Border(BorderKind::kSquare)
                           .BorderForeground("#1E2433")
                           .Padding(0, 1)
                           .Width(width - 4);
  const Style highlighted = normal.Border(BorderKind::kRounded).BorderForeground("#A78BFA").Bold();
  std::vector<std::string> cards;
  for (size_t i = 0; i < tasks.size(); ++i) {
    const KanbanTask& task = tasks[i];
    const bool isSelected = colID == selectedCol && static_cast<int>(i) == selectedTaskIndex;
    const std::string text = (isSelected ? "🌟 #" : " #") + std::to_string(task.ID) + " " +
                             term::Shorten(task.Title, width - 8, "...") + "\n   pri: " +
                             priorityStyle(task.Priority).Render(upper(task.Priority));
    cards.push_back((isSelected ? highlighted : normal).Render(text) + "\n");
  }
  auto rows = [&](size_t from, size_t to) {
    int n = 0;
    for (size_t i = from; i < to; ++i) n += term::Height(cards[i]) - 1;
    return n;
  };
  size_t first = 0, last = cards.size();
  if (maxRows > 0 && rows(0, cards.size()) > maxRows) {
    // A window of whole cards that holds the selected one, with a row left
    // to say how many are not shown.
    const size_t selected = colID == selectedCol && selectedTaskIndex >= 0
                                ? std::min(static_cast<size_t>(selectedTaskIndex), cards.size() - 1)
                                : 0;
    first = selected;
    last = selected + 1;
    while (last < cards.size() && rows(first, last + 1) <= maxRows - 1) ++last;
    while (first > 0 && rows(first - 1, last) <= maxRows - 1) --first;
  }
  std::string out;
  for (size_t i = first; i < last; ++i) out += cards[i];
  if (first > 0 || last < cards.size()) {
    out += Style().Foreground("#4B5563").Render(
               "  +" + std::to_string(first + cards.size() - last) + " lagi") +
           "\n";
  }
  return out;
}

std::string renderAddDialog(const term::TextInput& input, int width) {
  const std::string text =
      Style().Foreground("#FBBF24").Bold().Render("➕ Tambah Tugas Kanban Baru") + "\n" +
      input.View() + "\n\n" +
      Style().Foreground("#6B7280").Render("Tekan Enter untuk menyimpan, Esc untuk membatalkan.");
  return Style()
      .Border(BorderKind::kRounded)
      .BorderForeground("#FBBF24")
      .Padding(1, 2)
      .Width(Bounded(width) - 4)
      .Render(text);
}

std::string BoardModel::View(int panelWidth, int panelHeight) const {
  std::array<std::vector<KanbanTask>, kColumns.size()> lists;
  for (const KanbanTask& task : KanbanTasks) {
    for (size_t c = 0; c < kColumns.size(); ++c) {
      if (task.Status == kColumns[c].Status) lists[c].push_back(task);
    }
  }

  panelWidth = Bounded(panelWidth);
  panelHeight = Bounded(panelHeight);
  // Below the columns: the dialog, a failure and the key hints, wrapped to
  // the panel; the columns take the rows left.
  std::vector<std::string> below;
  if (KanbanAddingTask) below.push_back(renderAddDialog(KanbanInputTitle, panelWidth));
  const Style footer = Style().Width(panelWidth).PaddingTop(1);
  if (!Note.empty()) below.push_back(footer.Foreground("#F87171").Render("  " + Note));
  below.push_back(footer.Foreground("#6B7280").Italic().Render("  " + BoardKeyHints()));
  int belowRows = 0;
  for (const std::string& block : below) belowRows += term::Height(block);
  const int columnHeight = std::max(6, panelHeight - belowRows);
  // Three columns share the width; the last takes what division leaves.
  const int third = panelWidth / 3;
  std::vector<std::string> columns;
  for (size_t c = 0; c < kColumns.size(); ++c) {
    const Column& col = kColumns[c];
    const int colWidth = (c + 1 == kColumns.size() ? panelWidth - 2 * third : third) - 2;
    const std::string text = term::Truncate(Style()
                                                .Foreground(col.Colour)
                                                .Bold()
                                                .Render(std::string(col.Header) + " (" +
                                                        std::to_string(lists[c].size()) + ")"),
                                            std::max(1, colWidth - 2)) +
                             "\n\n" +
                             renderColumnContent(lists[c], static_cast<int>(c), SelectedColumn,
                                                 SelectedTaskIndex, colWidth, columnHeight - 6);
    columns.push_back(Style()
                          .Border(BorderKind::kRounded)
                          .BorderForeground(col.Colour)
                          .Padding(1, 1)
                          .Width(colWidth)
                          .Height(columnHeight - 2)
                          .Render(text));
  }

  std::vector<std::string> stack{term::JoinHorizontal(columns)};
  for (std::string& block : below) stack.push_back(std::move(block));
  return term::JoinVertical(stack);
}

}  // namespace ui
