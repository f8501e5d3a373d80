#pragma once

#include <optional>
#include <string>
#include <vector>

#include "term/key.h"
#include "ui/layout/messages.h"

namespace ui {

// A list to pick one entry from: the daemon's models, or saved sessions.
struct SelectorModel {
  static constexpr const char* kModelTitle = "🤖 PILIH MODEL KECERDASAN BUATAN:";

  std::vector<ModelSelectorItem> SelectorModels;
  int SelectedModelIndex = 0;
  std::string Title = kModelTitle;

  // What a key did: nothing to the rest of the interface, or it closed the
  // selector, with the model chosen if one was.
  struct Outcome {
    bool Closed = false;
    std::optional<ModelSelectorItem> Chosen;
  };

  // Shows the list with the active entry highlighted, or the first.
  void Open(std::vector<ModelSelectorItem> models, std::string title = kModelTitle);
  Outcome Key(const term::KeyMsg& key);
  // The framed list, `width` wide and at most `maxRows` tall; empty when
  // there is no room for it.
  std::string View(int width, int maxRows) const;
};

}  // namespace ui
