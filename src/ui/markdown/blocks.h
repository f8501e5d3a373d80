#pragma once
// Drawing parsed Markdown blocks as transcript rows.

#include <cmark-gfm.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/chat/transcript_lines.h"
#include "ui/highlight/highlight.h"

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

// A fenced code block cut between its lines, so that a long one still being
// written is not coloured and drawn again from its start.
struct FenceCut {
  // In: the block goes on from an earlier piece of the text; its label is
  // drawn, and its lines are coloured on from these colours.
  const CodeColours* From = nullptr;
  // In: the lines after which the colours are taken.
  size_t KeepLines = 0;
  // Out: the colours after KeepLines lines, and the unit's rows up to them.
  std::optional<CodeColours> After;
  size_t KeptRows = 0;
};

// Appends the rows of one unit; every row opens with `indent`. `cut`, for a
// unit that is a fenced code block, goes on from or cuts it.
void DrawUnit(const Unit& unit, const std::string& indent, LogicalRows& out,
              FenceCut* cut = nullptr);

// For a fenced code block: whether `line` closes it.
bool ClosesFence(cmark_node* block, std::string_view line);

}  // namespace ui::md
