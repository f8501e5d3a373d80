#pragma once

#include <optional>
#include <string>
#include <vector>

#include "term/cmd.h"
#include "term/key.h"
#include "term/textinput.h"
#include "ui/layout/messages.h"

namespace ui {

// The project board with its new-card dialog.
struct BoardModel {
  std::vector<KanbanTask> KanbanTasks;
  int SelectedColumn = 0;
  int SelectedTaskIndex = 0;
  bool KanbanAddingTask = false;
  term::TextInput KanbanInputTitle;
  // Why the last change or refresh failed; the board shown is the last good one.
  std::string Note;

  // What a key did beyond the board itself.
  struct Outcome {
    term::Cmd Cmd;                      // the dialog's own (cursor blink)
    std::optional<BoardChange> Change;  // a change to send to the daemon
    bool Closed = false;                // back to the chat
  };

  // Opens on the first card of the first column.
  void Open();
  Outcome Key(const term::KeyMsg& key);
  // A refresh: the new lists, or the failure noted and the board kept.
  void Refreshed(const BoardRefreshedMsg& msg);
  std::string View(int width, int height) const;
};

BoardModel NewBoardModel();

// The board's footer: its keys and what they do.
std::string BoardKeyHints();

}  // namespace ui
