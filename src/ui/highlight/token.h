#pragma once
// What a piece of code is, as far as its colour goes.

#include <cstddef>
#include <cstdint>

namespace ui::highlight {

enum class Token : std::uint8_t {
  kPlain,
  kPunct,  // operators, brackets
  kKeyword,
  kType,  // types and builtins; TOML sections
  kString,
  kNumber,  // also CSS colours
  kComment,
  kFunction,  // a name called or defined
  kConstant,  // true, null, None, ALL_CAPS names, entities
  kKey,       // JSON/YAML/TOML keys, HTML attributes, CSS properties
  kTag,       // HTML tags, CSS element selectors
  kVariable,  // shell $X
  kMeta,      // decorators, annotations, macros, preprocessor lines, lifetimes
};

inline constexpr std::size_t kTokenCount = static_cast<std::size_t>(Token::kMeta) + 1;

}  // namespace ui::highlight
