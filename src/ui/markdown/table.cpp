/*
 * Lays out tables and thematic breaks as styled terminal rows for a given width. The TableBlock
 * constructor squares the data off, so that every row has as many cells as there are alignments,
 * and Rows indexes freely on the strength of that. Rows then measures each column, has fitWidths
 * shrink the wide ones, wraps the cells and draws them between box lines. Both blocks share one
 * border style and read a width of zero or less as no limit given.
 */
#include "ui/markdown/table.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "term/style.h"
#include "term/text.h"
#include "term/wrap.h"

namespace ui::md {
namespace {

const term::Style kBorder = term::Style().Foreground("#374151");

std::string repeat(std::string_view glyph, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += glyph;
  return out;
}

// The gap is counted in terminal cells, not bytes, because the text may carry styling and
// multi-byte characters. When centred, an odd gap puts the extra cell on the right: a gap of 3
// becomes 1 before and 2 after.
std::string aligned(const std::string& text, int width, Align align) {
  const int gap = std::max(0, width - term::Width(text));
  switch (align) {
    case Align::kRight:
      return std::string(static_cast<size_t>(gap), ' ') + text;
    case Align::kCenter:
      return std::string(static_cast<size_t>(gap / 2), ' ') + text +
             std::string(static_cast<size_t>(gap - gap / 2), ' ');
    case Align::kLeft:
      break;
  }
  return text + std::string(static_cast<size_t>(gap), ' ');
}

// Column widths within `room` cells of text: the narrow keep their natural
// width, the wide share what is left evenly.
std::vector<int> fitWidths(const std::vector<int>& natural, int room) {
  // With natural widths 4, 10, 20 and room 21, the largest cap that fits is 8 (4+8+8 = 20); the
  // one spare cell goes to the first capped column, giving 4, 9, 8.
  const int total = std::accumulate(natural.begin(), natural.end(), 0);
  if (room <= 0 || total <= room) return natural;
  const int n = static_cast<int>(natural.size());
  // Not even one cell per column is available, so each gets the minimum of 1 and the row comes out
  // wider than the room.
  if (room < n) return std::vector<int>(natural.size(), 1);
  const auto used = [&](int cap) {
    int sum = 0;
    for (int w : natural) sum += std::min(w, cap);
    return sum;
  };
  // The largest cap that fits; then the spare cells go to the capped columns.
  int lo = 1;
  int hi = *std::max_element(natural.begin(), natural.end());
  while (lo < hi) {
    // Rounds up, because lo = mid must make progress: rounded down, lo 8 and hi 9 would give mid 8
    // forever.
    const int mid = lo + (hi - lo + 1) / 2;
    if (used(mid) <= room) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  std::vector<int> widths(natural.size());
  // Fewer cells are spare than there are capped columns, or the next cap would have fitted, so one
  // pass hands them all out.
  int spare = room - used(lo);
  for (size_t i = 0; i < natural.size(); ++i) {
    widths[i] = std::min(natural[i], lo);
    if (natural[i] > lo && spare > 0) {
      ++widths[i];
      --spare;
    }
  }
  return widths;
}

}  // namespace

TableBlock::TableBlock(std::vector<std::vector<std::string>> rows, std::vector<Align> align,
                       int headerRows)
    : rows_(std::move(rows)), align_(std::move(align)), headerRows_(headerRows) {
  size_t columns = align_.size();
  for (const auto& row : rows_) columns = std::max(columns, row.size());
  align_.resize(columns, Align::kLeft);
  for (auto& row : rows_) row.resize(columns);
}

std::vector<std::string> TableBlock::Rows(int width) const {
  const size_t columns = align_.size();
  if (columns == 0) return {};
  // Starting from 1 keeps a column whose cells are all empty visible.
  std::vector<int> natural(columns, 1);
  for (const auto& row : rows_) {
    for (size_t c = 0; c < columns; ++c) natural[c] = std::max(natural[c], term::Width(row[c]));
  }
  // "│ " before each cell and " │" after the last.
  const int frame = 3 * static_cast<int>(columns) + 1;
  const std::vector<int> widths = fitWidths(natural, width <= 0 ? 0 : width - frame);

  const auto rule = [&](std::string_view left, std::string_view mid, std::string_view right) {
    std::string line(left);
    for (size_t c = 0; c < columns; ++c) {
      if (c > 0) line += mid;
      // The 2 covers the blank on either side of a cell, so the junctions line up with the bars.
      line += repeat("─", widths[c] + 2);
    }
    return kBorder.Render(line + std::string(right));
  };
  const std::string bar = kBorder.Render("│");

  std::vector<std::string> out;
  out.push_back(rule("┌", "┬", "┐"));
  for (size_t r = 0; r < rows_.size(); ++r) {
    // No header rule is drawn for a header count of 0 or when no row follows the header.
    if (r > 0 && static_cast<int>(r) == headerRows_) out.push_back(rule("├", "┼", "┤"));
    std::vector<std::vector<std::string>> cells(columns);
    size_t height = 1;
    for (size_t c = 0; c < columns; ++c) {
      cells[c] = term::WrapLine(rows_[r][c], widths[c]);
      // A two-cell character cannot be split: cut what still overflows.
      for (auto& piece : cells[c]) {
        if (term::Width(piece) > widths[c]) piece = term::Truncate(piece, widths[c]);
      }
      height = std::max(height, cells[c].size());
    }
    for (size_t k = 0; k < height; ++k) {
      std::string line = bar;
      for (size_t c = 0; c < columns; ++c) {
        // Cells that wrapped to fewer lines are filled with blanks down to the row's height,
        // keeping the bars aligned.
        const std::string piece = k < cells[c].size() ? cells[c][k] : std::string();
        line += " " + aligned(piece, widths[c], align_[c]) + " " + bar;
      }
      out.push_back(std::move(line));
    }
  }
  out.push_back(rule("└", "┴", "┘"));
  return out;
}

std::vector<std::string> RuleBlock::Rows(int width) const {
  return {kBorder.Render(repeat("─", width <= 0 ? 40 : width))};
}

}  // namespace ui::md
