#pragma once
// A multi-line text input: the value keeps its line breaks, each line wraps at the width, and the
// field grows up to a most number of rows, then scrolls so that the cursor stays in sight.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "term/edit_field.h"

namespace term {

// Alt+Enter and Ctrl+J insert a line break; a paste keeps its line breaks. Enter, Up, Down, Home,
// End, PgUp and PgDown are left to the owner. Ctrl+A and Ctrl+E go to the start and end of the
// cursor's line. The width (SetWidth) is the cells for the text, not counting the prompt.
class TextArea final : public EditField {
 public:
  TextArea() : EditField(true) {}

  // Most rows View draws before the content scrolls; at least 1.
  void SetMaxHeight(int rows);
  int MaxHeight() const { return maxHeight_; }
  // Rows View draws for the current value: its wrapped rows, at least 1, at most MaxHeight.
  int Height() const;

  // Height() lines: the prompt on the first, the others indented by its width; the placeholder
  // when the value is empty.
  std::string View() const;

 private:
  // One drawn row: the characters [Start, End) of the value, of which [Start, Drawn) fit the
  // width. Spaces where a line wraps hang past the edge, undrawn.
  struct Row {
    std::size_t Start;
    std::size_t End;
    std::size_t Drawn;
    int Cells;
  };

  void Reposition() override;
  std::pair<std::size_t, int> LayoutKey() const override { return {top_, Height()}; }
  void WrapLine(std::size_t start, std::size_t end);
  void PlaceCursor();
  std::string RowView(std::size_t r) const;

  int maxHeight_ = 5;
  std::vector<Row> rows_{Row{0, 0, 0, 0}};
  std::size_t cursorRow_ = 0;
  // The character drawn under the cursor; one that is not on the cursor's row means a space after
  // the row's text.
  std::size_t cursorAt_ = 0;
  std::size_t top_ = 0;  // first row shown
};

}  // namespace term
