/*
 * Draws a one-line field whose text slides sideways so the cursor stays visible. Reposition
 * settles pos_ and offset_, and View relies on the result: its lengths are unsigned, so offset_
 * must not exceed pos_.
 */
#include "term/textinput.h"

#include <algorithm>

#include "term/ansi.h"

namespace term {

namespace {

int Cells(std::u32string_view s) {
  int w = 0;
  for (char32_t c : s) w += RuneWidth(c);
  return w;
}

}  // namespace

void TextInput::Reposition() {
  pos_ = std::min(pos_, value_.size());
  if (width_ <= 0) {
    offset_ = 0;
    return;
  }
  offset_ = std::min(offset_, pos_);
  const std::u32string_view v = value_;
  const int cursor_cell = pos_ < v.size() ? RuneWidth(v[pos_]) : 1;
  // Drops characters on the left until the text before the cursor plus the cursor's own cell fits:
  // with width 5, six one-cell characters and the cursor at the end, offset_ stops at 2.
  while (offset_ < pos_ && Cells(v.substr(offset_, pos_ - offset_)) + cursor_cell > width_) {
    ++offset_;
  }
  // Use free room on the right to show more of the text on the left.
  const int end_cell = pos_ == v.size() ? 1 : 0;
  while (offset_ > 0 && Cells(v.substr(offset_ - 1)) + end_cell <= width_) --offset_;
}

std::string TextInput::View() const {
  if (ShowsPlaceholder()) return PlaceholderView();
  std::string out = promptStyle_.Render(prompt_);
  const std::u32string_view v = value_;
  std::size_t end = v.size();
  if (width_ > 0) {
    int cells = 0;
    end = offset_;
    while (end < v.size() && cells + RuneWidth(v[end]) <= width_) cells += RuneWidth(v[end++]);
    if (end < pos_) end = pos_;  // never hide the cursor's character
  }
  out += textStyle_.Render(EncodeText(v.substr(offset_, pos_ - offset_)));
  if (!Focused()) {
    out += textStyle_.Render(EncodeText(v.substr(pos_, end - pos_)));
    return out;
  }
  out += CursorCell(v.substr(pos_));
  // With the cursor at the end of the text, pos_ equals end and end - pos_ - 1 would wrap around.
  if (pos_ < end) out += textStyle_.Render(EncodeText(v.substr(pos_ + 1, end - pos_ - 1)));
  return out;
}

}  // namespace term
