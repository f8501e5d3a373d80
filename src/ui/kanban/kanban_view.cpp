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
                                int selectedTaskIndex, int width) {
  if (tasks.empty()) return Style().Foreground("#4B5563").Italic().Render("   (kosong)");
  width = Bounded(width);

  const Style normal = Style()
                           .Border(BorderKind::kSquare)
                           .BorderForeground("#1E2433")
                           .Padding(0, 1)
                           .Width(width - 4);
  const Style highlighted = normal.Border(BorderKind::kRounded).BorderForeground("#A78BFA").Bold();
  std::string out;
  for (size_t i = 0; i < tasks.size(); ++i) {
    const KanbanTask& task = tasks[i];
    const bool isSelected = colID == selectedCol && static_cast<int>(i) == selectedTaskIndex;
    const std::string text = (isSelected ? "🌟 #" : " #") + std::to_string(task.ID) + " " +
                             term::Shorten(task.Title, width - 8, "...") + "\n   pri: " +
                             priorityStyle(task.Priority).Render(upper(task.Priority));
    out += (isSelected ? highlighted : normal).Render(text);
    out += "\n";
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
  // The columns keep a usable width even when that overflows a narrow panel.
  const int colWidth = std::max((panelWidth - 6) / 3, 22);
  std::vector<std::string> columns;
  for (size_t c = 0; c < kColumns.size(); ++c) {
    const Column& col = kColumns[c];
    const std::string text =
        Style()
            .Foreground(col.Colour)
            .Bold()
            .Render(std::string(col.Header) + " (" + std::to_string(lists[c].size()) + ")") +
        "\n\n" +
        renderColumnContent(lists[c], static_cast<int>(c), SelectedColumn, SelectedTaskIndex,
                            colWidth);
    columns.push_back(Style()
                          .Border(BorderKind::kRounded)
                          .BorderForeground(col.Colour)
                          .Padding(1, 1)
                          .Width(colWidth)
                          .Height(panelHeight - 6)
                          .Render(text));
  }

  std::vector<std::string> stack{term::JoinHorizontal(columns)};
  if (KanbanAddingTask) stack.push_back(renderAddDialog(KanbanInputTitle, panelWidth));
  if (!Note.empty()) {
    stack.push_back(Style().Foreground("#F87171").PaddingTop(1).Render("  " + Note));
  }
  stack.push_back(
      Style().Foreground("#6B7280").Italic().PaddingTop(1).Render("  " + BoardKeyHints()));
  return term::JoinVertical(stack);
}

}  // namespace ui
