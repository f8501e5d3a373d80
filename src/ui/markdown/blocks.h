#pragma once
// Drawing parsed Markdown blocks as transcript rows.

#include <cmark-gfm.h>

#include <string>
#include <vector>

#include "ui/chat/transcript_lines.h"

namespace ui::md {

// A piece of a document drawn on its own: a top-level block, or one item of
// a top-level list (so that a long list is not drawn again for each item).
struct Unit {
  cmark_node* Node = nullptr;
  bool Item = false;
  // For an item: whether an item of the same list comes before it, and the
  // number an ordered item shows.
  bool Continues = false;
  int Number = 1;
  int StartLine = 0;  // 1-based, as the parser counts lines
  int EndLine = 0;
};

// The units of a document, in order. `firstNumber`, when positive, numbers
// the items of the first list from there on: that list continues one begun
// in an earlier piece of the text, which then ended with an item.
std::vector<Unit> Units(cmark_node* root, int firstNumber);

// Appends the rows of one unit; every row opens with `indent`.
void DrawUnit(const Unit& unit, const std::string& indent, LogicalRows& out);

}  // namespace ui::md
