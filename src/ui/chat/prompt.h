#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "term/key.h"
#include "term/msg.h"
#include "term/textarea.h"
#include "ui/layout/messages.h"

namespace ui {

// The chat's input box, which grows with its text, and the completion pop-up
// of slash commands.
struct PromptModel {
  // Room for a pasted file or log, still cheap to edit and wrap per key.
  static constexpr int kCharLimit = 20000;

  term::TextArea Input;
  bool ShowAutocomplete = false;
  std::vector<SlashCommandInfo> FilteredCmds;
  int SelectedCommand = 0;
  // The permission mode; any but the default is named in the box's frame.
  std::string Mode = "ask";

  // A command picked from the pop-up, by Enter or by its number.
  struct Picked {
    std::string Name;
    bool ByEnter = false;
  };
  // A key the pop-up took: it only moved or closed, or it picked a command.
  using Taken = std::variant<std::monostate, Picked>;

  // Lists the commands the typed word begins, when `offered`.
  void Refresh(bool offered);
  // The pop-up's own keys; nullopt for a key it leaves to the chat.
  std::optional<Taken> CompletionKey(const term::KeyMsg& key);
  // Sizes the input for a box `width` wide whose text may grow to `maxRows`.
  void Fit(int width, int maxRows);
  // Rows the framed input takes now.
  int BoxRows() const;
  // The framed input, `width` wide, with the mode in its lower edge.
  std::string InputView(int width) const;
  // The framed pop-up, `width` wide and at most `maxRows` tall, with its key
  // hints; the chosen row is always shown.
  std::string CompletionView(int width, int maxRows) const;
};

PromptModel NewPromptModel();

}  // namespace ui
