#pragma once
// The colour sequences of the tokens, made once per colour profile.

#include <array>
#include <string>

#include "term/color.h"
#include "ui/highlight/token.h"

namespace ui::highlight {

struct Palette {
  bool Colored = false;  // false for kNoColor: no sequences at all
  // The sequence that switches to a token, from plain text or from an italic one (a comment).
  std::array<std::string, kTokenCount> On, OnFromItalic;
  std::array<bool, kTokenCount> Italic{};
};

// Built once for every profile, so that highlighting never parses a colour.
const Palette& PaletteFor(term::Profile profile);

}  // namespace ui::highlight
