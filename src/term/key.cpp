#include "term/key.h"

#include <array>
#include <string_view>

namespace term {

namespace {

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
  if (alt) out += "alt+";
  if (type == KeyType::kRunes) {
    if (paste) return out + "[" + runes + "]";
    return out + runes;
  }
  if (ctrl) out += "ctrl+";
  if (shift) out += "shift+";
  const auto t = static_cast<int>(type);
  if (t >= static_cast<int>(KeyType::kCtrlA) && t <= static_cast<int>(KeyType::kCtrlZ)) {
    out += "ctrl+";
    out += static_cast<char>('a' + (t - static_cast<int>(KeyType::kCtrlA)));
  } else if (t >= static_cast<int>(KeyType::kF1) && t <= static_cast<int>(KeyType::kF12)) {
    out += "f" + std::to_string(t - static_cast<int>(KeyType::kF1) + 1);
  } else {
    out += Name(type);
  }
  return out;
}

KeyMsg Key(KeyType type) {
  return KeyMsg{.type = type};
}

KeyMsg Runes(std::string text) {
  return KeyMsg{.type = KeyType::kRunes, .runes = std::move(text)};
}

}  // namespace term
