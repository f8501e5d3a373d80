#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "ipc/protocol.h"
#include "term/key.h"
#include "term/textinput.h"

namespace ui {

// A permission question waiting for the user: an overlay over any mode.
//
// A key answers it only once it is armed: shown for kArmDelay with no key in
// the last kArmDelay. Letters typed for the input box as the question
// appears would otherwise answer a question nobody read.
struct PermissionModel {
  enum class Choice { kOnce, kWithNetwork, kThisTool, kAllTools, kDeny, kDenyWithWords, kAbort };
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kArmDelay{500};

  explicit PermissionModel(ipc::PermissionRequest request, Clock::time_point shownAt = {})
      : Request(std::move(request)), ShownAt(shownAt) {}

  ipc::PermissionRequest Request;
  Clock::time_point ShownAt;
  bool Armed = false;
  // The first body row shown once the user has scrolled; before that the box
  // opens at the first changed line.
  std::optional<int> Scroll;
  // What the user is typing for the model after refusing with "r".
  std::optional<term::TextInput> Words;

  // Arms the box when it may take answers at `now`, the latest key having
  // come at `lastKey`; otherwise how long until it may.
  std::optional<Clock::duration> ArmAt(Clock::time_point now, Clock::time_point lastKey);

  // The user's choice, or nullopt for a key that only scrolls or does
  // nothing. `panelWidth` and `maxRows` are what View gets: scrolling starts
  // from what is shown.
  std::optional<Choice> Key(const term::KeyMsg& key, int panelWidth, int maxRows);
  // Whether the key only moves the view (taken even before the box is armed).
  static bool Scrolls(const term::KeyMsg& key);
  // The framed question, `width` wide and at most `maxRows` tall.
  std::string View(int width, int maxRows) const;
};

}  // namespace ui
