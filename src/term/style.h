#pragma once
// An immutable description of how a block of text looks, and its rendering.

#include <optional>
#include <string>
#include <string_view>

#include "term/color.h"

namespace term {

enum class BorderKind { kNone, kRounded, kSquare };

// Builder methods return a changed copy. Rendering follows one order: tabs and line ends are
// normalised, text wraps at the width minus the side padding, attributes apply to the text, every
// line is padded to that width, padding is added, the height is a minimum including the padding,
// and the border goes around. A width or height of zero or less means none.
class Style {
 public:
  // Colours are "#RRGGBB" or "#RGB"; any other text clears the colour.
  Style Foreground(std::string_view hex) const;
  Style Background(std::string_view hex) const;
  Style Bold(bool on = true) const;
  Style Italic(bool on = true) const;
  Style Strikethrough(bool on = true) const;
  Style Reverse(bool on = true) const;

  Style Border(BorderKind kind) const;
  Style BorderForeground(std::string_view hex) const;

  Style Padding(int all) const;
  Style Padding(int vertical, int horizontal) const;
  Style Padding(int top, int right, int bottom, int left) const;
  Style PaddingTop(int n) const;
  Style PaddingRight(int n) const;
  Style PaddingBottom(int n) const;
  Style PaddingLeft(int n) const;

  // Width includes the padding and excludes the border; height likewise, and is a minimum.
  Style Width(int cells) const;
  Style Height(int rows) const;

  std::string Render(std::string_view text) const;  // in DefaultProfile()
  std::string Render(std::string_view text, Profile profile) const;

  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }
  BorderKind GetBorder() const { return border_; }
  // Cells taken around the text by padding and border, across and down.
  int HorizontalFrame() const;
  int VerticalFrame() const;
  int HorizontalBorder() const { return border_ == BorderKind::kNone ? 0 : 2; }
  int VerticalBorder() const { return HorizontalBorder(); }

 private:
  std::optional<Rgb> fg_, bg_, borderFg_;
  bool bold_ = false, italic_ = false, strike_ = false, reverse_ = false;
  BorderKind border_ = BorderKind::kNone;
  int padTop_ = 0, padRight_ = 0, padBottom_ = 0, padLeft_ = 0;
  int width_ = 0, height_ = 0;
};

}  // namespace term
