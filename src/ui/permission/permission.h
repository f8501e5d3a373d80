#pragma once

#include <optional>
#include <string>

#include "ipc/protocol.h"
#include "term/key.h"

namespace ui {

// A permission question waiting for the user: an overlay over any mode.
struct PermissionModel {
  enum class Choice { kOnce, kWithNetwork, kThisTool, kAllTools, kDeny, kAbort };

  ipc::PermissionRequest Request;
  // First body row shown; kept within the text when drawn.
  int Scroll = 0;

  // The user's choice, or nullopt for a key that only scrolls or does nothing.
  std::optional<Choice> Key(const term::KeyMsg& key);
  // The framed question, `width` wide and at most `maxRows` tall.
  std::string View(int width, int maxRows) const;
};

}  // namespace ui
