/*
 * Gives key messages their text form and offers two short ways to build them. String writes the
 * modifiers in a fixed order and then the key: the text itself for runes, a computed name for
 * control letters and function keys, and a lookup in Name for the rest.
 */
#include "term/key.h"

#include <array>
#include <string_view>

namespace term {

namespace {

// Control letters and function keys fall to the default and give an empty name, as String computes
// theirs before coming here. A new KeyType outside those ranges needs a case, or it shows as
// nothing.
std::string_view Name(KeyType t) {
  switch (t) {
    case KeyType::kRunes:
      return "";
    case KeyType::kEnter:
      return "enter";
    case KeyType::kEsc:
      return "esc";
    case KeyType::kTab:
      return "tab";
    case KeyType::kShiftTab:
      return "shift+tab";
    case KeyType::kBackspace:
      return "backspace";
    case KeyType::kDelete:
      return "delete";
    case KeyType::kInsert:
      return "insert";
    case KeyType::kUp:
      return "up";
    case KeyType::kDown:
      return "down";
    case KeyType::kLeft:
      return "left";
    case KeyType::kRight:
      return "right";
    case KeyType::kHome:
      return "home";
    case KeyType::kEnd:
      return "end";
    case KeyType::kPgUp:
      return "pgup";
    case KeyType::kPgDown:
      return "pgdown";
    case KeyType::kCtrlAt:
      return "ctrl+@";
    case KeyType::kCtrlBackslash:
      return "ctrl+\\";
    case KeyType::kCtrlCloseBracket:
      return "ctrl+]";
    case KeyType::kCtrlCaret:
      return "ctrl+^";
    case KeyType::kCtrlUnderscore:
      return "ctrl+_";
    default:
      break;
  }
  return {};
}

}  // namespace

std::string KeyMsg::String() const {
  std::string out;
  if (Alt) out += "alt+";
  // Returns before Ctrl and Shift are looked at, so those flags do not show on text.
  if (Type == KeyType::kRunes) {
    if (Paste) return out + "[" + Runes + "]";
    return out + Runes;
  }
  if (Ctrl) out += "ctrl+";
  if (Shift) out += "shift+";
  const auto t = static_cast<int>(Type);
  if (t >= static_cast<int>(KeyType::kCtrlA) && t <= static_cast<int>(KeyType::kCtrlZ)) {
    out += "ctrl+";
    // Needs the letters consecutive in KeyType: kCtrlC is 2 past kCtrlA, giving "c".
    out += static_cast<char>('a' + (t - static_cast<int>(KeyType::kCtrlA)));
  } else if (t >= static_cast<int>(KeyType::kF1) && t <= static_cast<int>(KeyType::kF12)) {
    out += "f" + std::to_string(t - static_cast<int>(KeyType::kF1) + 1);
  } else {
    out += Name(Type);
  }
  return out;
}

KeyMsg Key(KeyType type) {
  return KeyMsg{.Type = type};
}

KeyMsg Runes(std::string text) {
  return KeyMsg{.Type = KeyType::kRunes, .Runes = std::move(text)};
}

}  // namespace term
