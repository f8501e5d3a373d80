#pragma once
// Key presses as the input decoder reports them.

#include <string>

namespace term {

enum class KeyType {
  kRunes,  // printable text: one character, or a whole paste
  kEnter,
  kEsc,
  kTab,
  kShiftTab,
  kBackspace,
  kDelete,
  kInsert,
  kUp,
  kDown,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kPgUp,
  kPgDown,
  kCtrlAt,  // Ctrl+@ or Ctrl+Space
  kCtrlA,
  kCtrlB,
  kCtrlC,
  kCtrlD,
  kCtrlE,
  kCtrlF,
  kCtrlG,
  kCtrlH,
  kCtrlI,  // never decoded: the byte is Tab
  kCtrlJ,
  kCtrlK,
  kCtrlL,
  kCtrlM,  // never decoded: the byte is Enter
  kCtrlN,
  kCtrlO,
  kCtrlP,
  kCtrlQ,
  kCtrlR,
  kCtrlS,
  kCtrlT,
  kCtrlU,
  kCtrlV,
  kCtrlW,
  kCtrlX,
  kCtrlY,
  kCtrlZ,
  kCtrlBackslash,
  kCtrlCloseBracket,
  kCtrlCaret,
  kCtrlUnderscore,
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kF11,
  kF12,
};

struct KeyMsg {
  KeyType Type = KeyType::kRunes;
  std::string Runes{};  // UTF-8 text of a kRunes key
  bool Alt = false;     // pressed with Alt (or preceded by Esc)
  bool Paste = false;   // runes came from a bracketed paste
  bool Ctrl = false;    // modifiers reported with a named key, as in Ctrl+Up
  bool Shift = false;

  // Text form: "a", " ", "enter", "ctrl+c", "shift+tab", "alt+x", "ctrl+up", pasted text as
  // "[text]".
  std::string String() const;

  friend bool operator==(const KeyMsg&, const KeyMsg&) = default;
};

// Shorthand for tests and key tables.
KeyMsg Key(KeyType type);
KeyMsg Runes(std::string text);

}  // namespace term
