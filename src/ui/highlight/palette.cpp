#include "ui/highlight/palette.h"

#include <string_view>

namespace ui::highlight {

namespace {

struct Look {
  std::string_view Hex;
  bool Italic = false;
};

// Indexed by Token; in the interface's Tailwind-like colours.
constexpr std::array<Look, kTokenCount> kLooks{{
    {"#E2E8F0"},        // plain
    {"#94A3B8"},        // punctuation
    {"#C084FC"},        // keyword
    {"#38BDF8"},        // type
    {"#86EFAC"},        // string
    {"#FDBA74"},        // number
    {"#6B7280", true},  // comment
    {"#60A5FA"},        // function
    {"#F472B6"},        // constant
    {"#7DD3FC"},        // key
    {"#F87171"},        // tag
    {"#FCD34D"},        // variable
    {"#F9A8D4"},        // meta
}};

Palette Build(term::Profile profile) {
  Palette p;
  p.Colored = profile != term::Profile::kNoColor;
  if (!p.Colored) return p;
  for (std::size_t t = 0; t < kTokenCount; ++t) {
    const auto rgb = term::ParseHex(kLooks[t].Hex).value_or(term::Rgb{});
    const std::string fg = term::ColorParams(rgb, profile, false);
    p.Italic[t] = kLooks[t].Italic;
    // Only the colour and italics change between tokens; "23" ends italics without a full reset,
    // so a background set around the block stays.
    p.On[t] = "\x1b[" + std::string(kLooks[t].Italic ? "3;" : "") + fg + "m";
    p.OnFromItalic[t] = kLooks[t].Italic ? p.On[t] : "\x1b[23;" + fg + "m";
  }
  return p;
}

}  // namespace

const Palette& PaletteFor(term::Profile profile) {
  static const std::array<Palette, 4> all{
      Build(term::Profile::kTrueColor), Build(term::Profile::kAnsi256),
      Build(term::Profile::kAnsi16), Build(term::Profile::kNoColor)};
  const auto i = static_cast<std::size_t>(profile);
  return all[i < all.size() ? i : all.size() - 1];
}

}  // namespace ui::highlight
