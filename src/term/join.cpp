/*
 * Lays out multi-line blocks as rectangles padded with spaces. Both joins first measure every
 * block into line views and widths, because padding depends on the widest line, and then build the
 * result in one pass. The views point into the caller's strings, which must stay unchanged until
 * the result is built.
 */
#include "term/join.h"

#include <algorithm>

#include "term/text.h"

namespace term {

namespace {

struct Block {
  std::vector<std::string_view> Lines;  // views into the caller's block
  std::vector<int> Widths;
  int Width = 0;
};

Block Measure(const std::string& text) {
  Block b;
  b.Lines = SplitLineViews(text);
  b.Widths.reserve(b.Lines.size());
  for (const auto& line : b.Lines) {
    b.Widths.push_back(Width(line));
    b.Width = std::max(b.Width, b.Widths.back());
  }
  return b;
}

// Only ever adds spaces; a line already as wide as wanted is left whole.
void PadTo(std::string& out, int have, int want) {
  if (want > have) out.append(static_cast<std::size_t>(want - have), ' ');
}

}  // namespace

std::string JoinHorizontal(const std::vector<std::string>& blocks) {
  if (blocks.empty()) return {};
  std::vector<Block> measured;
  measured.reserve(blocks.size());
  std::size_t rows = 0;
  std::size_t bytes = 0;
  for (const auto& b : blocks) {
    measured.push_back(Measure(b));
    rows = std::max(rows, measured.back().Lines.size());
    bytes += b.size();
  }
  std::string out;
  out.reserve(bytes + rows * 8);
  for (std::size_t row = 0; row < rows; ++row) {
    if (row > 0) out += '\n';
    for (const auto& b : measured) {
      if (row < b.Lines.size()) {
        out += b.Lines[row];
        PadTo(out, b.Widths[row], b.Width);
      } else {
        // Keeps the blocks to the right in their column: "ab" beside "x\ny" gives "abx" and then
        // two spaces and "y".
        PadTo(out, 0, b.Width);
      }
    }
  }
  return out;
}

std::string JoinVertical(const std::vector<std::string>& blocks) {
  if (blocks.empty()) return {};
  std::vector<Block> measured;
  measured.reserve(blocks.size());
  int width = 0;
  std::size_t bytes = 0;
  for (const auto& b : blocks) {
    measured.push_back(Measure(b));
    width = std::max(width, measured.back().Width);
    bytes += b.size() + 1;
  }
  std::string out;
  out.reserve(bytes);
  // Spans all blocks, so line breaks go between lines and none follows the last.
  bool first = true;
  for (const auto& b : measured) {
    for (std::size_t i = 0; i < b.Lines.size(); ++i) {
      if (!first) out += '\n';
      first = false;
      out += b.Lines[i];
      PadTo(out, b.Widths[i], width);
    }
  }
  return out;
}

}  // namespace term
