#pragma once
// Frames painted on an emulated terminal, and the rows a test expects of them.

#include <vterm.h>

#include <algorithm>
#include <string>
#include <utility>

#include "term/ansi.h"
#include "term/text.h"
#include "term/vterm_screen.h"

namespace ui_test {

// A block painted on a terminal tall and wide enough for all of it.
struct Painted {
  explicit Painted(const std::string& block)
      : Rows(term::Height(block)), Screen(Rows, term::Width(block) + 1) {
    Screen.Paint(block);
  }

  // Cells [from, to) of a row as text, trailing blanks removed.
  std::string Span(int row, int from, int to = 1 << 12) {
    VTermScreen* vs = vterm_obtain_screen(Screen.Handle());
    int height = 0, cols = 0;
    vterm_get_size(Screen.Handle(), &height, &cols);
    std::string out;
    size_t keep = 0;
    for (int col = from; col < std::min(to, cols); ++col) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(vs, VTermPos{row, col}, &cell);
      if (cell.chars[0] == 0 || cell.chars[0] == ' ') {
        out += ' ';
        continue;
      }
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
        term::AppendRune(out, cell.chars[i]);
      }
      keep = out.size();
      col += cell.width > 1 ? cell.width - 1 : 0;
    }
    out.resize(keep);
    return out;
  }

  // The first row at or below `from` whose text holds needle, or -1.
  int RowOf(const std::string& needle, int from = 0) {
    for (int r = from; r < Rows; ++r) {
      if (Screen.Row(r).find(needle) != std::string::npos) return r;
    }
    return -1;
  }

  int Rows;
  term_test::VtScreen Screen;
};

inline std::string repeat(const std::string& glyph, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += glyph;
  return out;
}

// Rows of a bordered block with these corners.
inline std::string edge(const char* left, int width, const char* right) {
  return left + repeat("─", width) + right;
}

// One row of a framed box: border, text padded to the inner width, border.
inline std::string framed(const std::string& text, int width) {
  return "│" + text + std::string(static_cast<size_t>(width - term::Width(text)), ' ') + "│";
}

}  // namespace ui_test
