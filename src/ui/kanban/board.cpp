/*
 * Turns key presses on the task board into selection changes and into requests for the daemon.
 * Key() has two modes: while a card is being added it feeds the title input, otherwise it looks
 * the key up in the key map and acts on the selected card. Adding, deleting and moving do not
 * touch KanbanTasks here; they go back to the caller as a BoardChange, and the list is replaced in
 * Refreshed(). Selection is a column number plus an index among that column's cards, so it can go
 * stale when the list changes.
 */
#include "ui/kanban/board.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "ipc/catalogue.h"
#include "ui/keymap.h"

namespace ui {
namespace {

enum class Action { kUp, kDown, kLeft, kRight, kMove, kAdd, kDelete, kClose };

// Built on the first call and shared by Key() and the footer hints, so a new binding may need its
// label changed in the same row. The label of kUp shows the arrows of all four directions, which
// is why the next three rows have none.
const KeyMap<Action>& keys() {
  static const KeyMap<Action> map = {
      {Action::kUp, {"k", "up"}, "↑↓/←→", "Pilih Kartu"},
      {Action::kDown, {"j", "down"}, "", ""},
      {Action::kLeft, {"h", "left"}, "", ""},
      {Action::kRight, {"l", "right"}, "", ""},
      {Action::kMove, {" "}, "Space", "Pindahkan"},
      {Action::kAdd, {"a", "n"}, "a", "Tambah"},
      {Action::kDelete, {"d", "x"}, "d", "Hapus"},
      {Action::kClose, {"esc", "tab", "ctrl+k"}, "Tab/Ctrl+K", "Kembali ke Chat"},
  };
  return map;
}

// Board columns, left to right.
constexpr std::array<std::string_view, 3> kColumnStatus = {"todo", "in_progress", "done"};

// Focusing an input that is already focused would restart its blinking and
// orphan the running blink chain, so only an unfocused input is focused.
term::Cmd focus(term::TextInput& input) {
  return input.Focused() ? term::Cmd{} : input.Focus();
}

BoardModel::Outcome withCmd(term::Cmd cmd) {
  BoardModel::Outcome out;
  out.Cmd = std::move(cmd);
  return out;
}

BoardModel::Outcome withChange(BoardChange change) {
  BoardModel::Outcome out;
  out.Change = std::move(change);
  return out;
}

}  // namespace

BoardModel NewBoardModel() {
  BoardModel b;
  b.KanbanInputTitle.SetPlaceholder("Judul task baru...");
  b.KanbanInputTitle.SetPrompt(" ✏️  ");
  b.KanbanInputTitle.SetPromptStyle(term::Style().Foreground("#FBBF24").Bold());
  b.KanbanInputTitle.SetCharLimit(200);
  b.KanbanInputTitle.SetWidth(50);
  return b;
}

std::string BoardKeyHints() {
  return Hints(keys(), "  ·  ", ": ");
}

// Resets the selection alone: the cards, the note and an unfinished title stay.
void BoardModel::Open() {
  SelectedColumn = 0;
  SelectedTaskIndex = 0;
}

void BoardModel::Refreshed(const BoardRefreshedMsg& msg) {
  // Fresh and Err are tested separately, and a message without Err clears the old note.
  if (msg.Fresh) KanbanTasks = msg.KanbanTasks;
  Note = msg.Err ? "Gagal memperbarui papan: " + msg.Err->Text() : std::string();
}

BoardModel::Outcome BoardModel::Key(const term::KeyMsg& key) {
  const std::string k = key.String();
  // The dialog takes every key first, so "d" or "h" types a letter instead of deleting or moving.
  if (KanbanAddingTask) {
    if (k == "esc") {
      KanbanAddingTask = false;
      KanbanInputTitle.Reset();
      return {};
    }
    if (k == "enter") {
      // The title is sent as typed: only an empty one is dropped.
      const std::string title = KanbanInputTitle.Value();
      Outcome out;
      if (!title.empty()) {
        // Captures a copy of the title, because the input is reset before the caller gets the
        // change.
        out.Change = [title](ipc::Client& c) { return ipc::KanbanAdd(c, title); };
      }
      KanbanAddingTask = false;
      KanbanInputTitle.Reset();
      SelectedTaskIndex = 0;
      return out;
    }
    return withCmd(KanbanInputTitle.Update(key));
  }

  const auto action = Lookup(keys(), k);
  if (!action) return {};
  const bool columnValid = SelectedColumn >= 0 && SelectedColumn < 3;
  // Points into KanbanTasks, so the entries must not outlive this call; the changes below capture
  // the id instead.
  std::vector<const KanbanTask*> column;
  if (columnValid) {
    for (const KanbanTask& t : KanbanTasks) {
      if (t.Status == kColumnStatus[static_cast<size_t>(SelectedColumn)]) column.push_back(&t);
    }
  }
  const int count = static_cast<int>(column.size());
  // Null for an empty column or a stale index; delete and move then do nothing.
  const KanbanTask* selected = SelectedTaskIndex >= 0 && SelectedTaskIndex < count
                                   ? column[static_cast<size_t>(SelectedTaskIndex)]
                                   : nullptr;
  switch (*action) {
    case Action::kUp:
      SelectedTaskIndex = std::max(0, SelectedTaskIndex - 1);
      return {};
    case Action::kDown:
      ++SelectedTaskIndex;
      // With 3 cards, index 2 steps to 3 and returns to 2; in an empty column it ends at 0.
      if (SelectedTaskIndex >= count) SelectedTaskIndex = std::max(0, count - 1);
      return {};
    case Action::kLeft:
      // Wraps around: left of column 0 is column 2.
      SelectedColumn = SelectedColumn <= 0 ? 2 : SelectedColumn - 1;
      SelectedTaskIndex = 0;
      return {};
    case Action::kRight:
      SelectedColumn = SelectedColumn >= 2 ? 0 : SelectedColumn + 1;
      SelectedTaskIndex = 0;
      return {};
    case Action::kAdd:
      KanbanAddingTask = true;
      KanbanInputTitle.Reset();
      return withCmd(focus(KanbanInputTitle));
    case Action::kDelete: {
      if (selected == nullptr) return {};
      const int64_t id = selected->ID;
      SelectedTaskIndex = 0;
      return withChange([id](ipc::Client& c) { return ipc::KanbanDelete(c, id); });
    }
    case Action::kMove: {
      if (selected == nullptr) return {};
      const int64_t id = selected->ID;
      std::string next = selected->Status == "in_progress" ? "done"
                         : selected->Status == "done"      ? "todo"
                                                           : "in_progress";
      SelectedTaskIndex = 0;
      return withChange([id, next](ipc::Client& c) { return ipc::KanbanMove(c, id, next); });
    }
    case Action::kClose: {
      Outcome out;
      out.Closed = true;
      return out;
    }
  }
  return {};
}

}  // namespace ui
