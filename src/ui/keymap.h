#pragma once
// Key bindings as values: the keys, what they do, and the help the footers
// show, so a footer is drawn from the same table the keys are read from.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

template <class Action>
struct KeyBinding {
  Action Does;
  std::vector<std::string_view> Keys;  // as term::KeyMsg::String() names them
  std::string_view Hint;               // how the footer names the keys; empty: not shown
  std::string_view Help;               // what the footer says they do
};

template <class Action>
using KeyMap = std::vector<KeyBinding<Action>>;

// The action bound to `key`, if any.
template <class Action>
std::optional<Action> Lookup(const KeyMap<Action>& map, std::string_view key) {
  for (const auto& binding : map) {
    for (std::string_view k : binding.Keys) {
      if (k == key) return binding.Does;
    }
  }
  return std::nullopt;
}

// "Hint Help" of each shown binding (`joiner` between the two), in table
// order, joined by `separator`.
template <class Action>
std::string Hints(const KeyMap<Action>& map, std::string_view separator,
                  std::string_view joiner = " ") {
  std::string out;
  for (const auto& binding : map) {
    if (binding.Hint.empty()) continue;
    if (!out.empty()) out += separator;
    out += binding.Hint;
    if (!binding.Help.empty()) {
      out += joiner;
      out += binding.Help;
    }
  }
  return out;
}

// The digit keys "1" to "9", for choosing a row by its number.
inline const std::vector<std::string_view> kDigitKeys = {"1", "2", "3", "4", "5",
                                                         "6", "7", "8", "9"};

// "1" to "9" as a row index, or -1.
inline int DigitRow(std::string_view key) {
  if (key.size() != 1 || key[0] < '1' || key[0] > '9') return -1;
  return key[0] - '1';
}

}  // namespace ui
