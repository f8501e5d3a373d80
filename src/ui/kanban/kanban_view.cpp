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

// Border, padding, header and the empty row under it, the top two rows of a
// card (its border and "#id") and the row that counts the cards not shown.
constexpr int kMinColumnRows = 4 + 2 + 2 + 2;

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
    cards.push_back((isSelected ? highlighted : normal).Render(text));
  }
  auto rows = [&](size_t from, size_t to) {
    int n = 0;
    for (size_t i = from; i < to; ++i) n += term::Height(cards[i]);
    return n;
  };
  // The line feed after the last card leaves an empty last row.
  size_t first = 0, last = cards.size();
  if (maxRows > 0 && rows(0, cards.size()) + 1 > maxRows) {
    // A window of whole cards that holds the selected one, with a row left
    // to say how many are not shown.
    const int room = maxRows - 2;
    const size_t selected = colID == selectedCol && selectedTaskIndex >= 0
                                ? std::min(static_cast<size_t>(selectedTaskIndex), cards.size() - 1)
                                : 0;
    first = selected;
    last = selected + 1;
    while (last < cards.size() && rows(first, last + 1) <= room) ++last;
    while (first > 0 && rows(first - 1, last) <= room) --first;
    // Too little room for even that card: its top rows, which name it.
    if (rows(first, last) > room) cards[first] = term::HeadLines(cards[first], std::max(1, room));
  }
  std::string out;
  for (size_t i = first; i < last; ++i) out += cards[i] + "\n";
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

namespace {

// The dialog where its whole does not fit: the input alone in its border.
std::string compactAddDialog(const term::TextInput& input, int width) {
  return Style()
      .Border(BorderKind::kRounded)
      .BorderForeground("#FBBF24")
      .Padding(0, 2)
      .Width(Bounded(width) - 4)
      .Render(term::HeadLines(Style().Width(Bounded(width) - 8).Render(input.View()), 1));
}

}  // namespace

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
  // the panel; the columns take the rows left, but never fewer than it takes
  // to name the selected card. What does not fit below is cut: the dialog to
  // its input line, the failure and the hints to their first rows or nothing.
  int room = std::max(0, panelHeight - kMinColumnRows);
  std::vector<std::string> below;
  if (KanbanAddingTask) {
    std::string dialog = renderAddDialog(KanbanInputTitle, panelWidth);
    if (term::Height(dialog) > room) dialog = compactAddDialog(KanbanInputTitle, panelWidth);
    room -= term::Height(dialog);
    below.push_back(std::move(dialog));
  }
  const Style footer = Style().Width(panelWidth).PaddingTop(1);
  std::vector<std::string> notes;
  if (!Note.empty()) notes.push_back(footer.Foreground("#F87171").Render("  " + Note));
  notes.push_back(footer.Foreground("#6B7280").Italic().Render("  " + BoardKeyHints()));
  for (std::string& block : notes) {
    if (room < 2) break;  // the blank row above it, and one of its own
    block = term::HeadLines(block, room);
    room -= term::Height(block);
    below.push_back(std::move(block));
  }
  int belowRows = 0;
  for (const std::string& block : below) belowRows += term::Height(block);
  const int columnHeight = std::max(kMinColumnRows, panelHeight - belowRows);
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
