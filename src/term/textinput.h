#pragma once
// A one-line text input with a prompt, a placeholder, horizontal scrolling and a blinking cursor.

#include <string>
#include <utility>

#include "term/edit_field.h"

namespace term {

// Line breaks typed or pasted become spaces. The width (SetWidth) is the cells for the text and its
// cursor; the text scrolls sideways inside it.
class TextInput final : public EditField {
 public:
  TextInput() : EditField(false) {}

  // Prompt, then the visible part of the text with the cursor, or the placeholder when empty.
  std::string View() const;

 private:
  void Reposition() override;
  std::pair<std::size_t, int> LayoutKey() const override { return {offset_, 0}; }

  std::size_t offset_ = 0;  // first visible character
};

}  // namespace term
