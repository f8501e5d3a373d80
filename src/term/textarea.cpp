#include "term/textarea.h"

#include <algorithm>

#include "term/ansi.h"
#include "term/text.h"

namespace term {

void TextArea::SetMaxHeight(int rows) {
  Change([&] { maxHeight_ = std::max(rows, 1); });
}

int TextArea::Height() const {
  return std::clamp(static_cast<int>(rows_.size()), 1, maxHeight_);
}

void TextArea::WrapLine(std::size_t start, std::size_t end) {
  const std::u32string_view v = value_;
  std::size_t s = start;
  while (true) {
    if (width_ <= 0) {
      int cells = 0;
      for (std::size_t i = s; i < end; ++i) cells += RuneWidth(v[i]);
      rows_.push_back({s, end, end, cells});
      return;
    }
    std::size_t e = s;
    int cells = 0;
    while (e < end && cells + RuneWidth(v[e]) <= width_) cells += RuneWidth(v[e++]);
    if (e == end) {
      rows_.push_back({s, e, e, cells});
      return;
    }
    if (e == s) {
      // A character wider than the whole width: it takes a row of its own.
      rows_.push_back({s, s + 1, s + 1, RuneWidth(v[s])});
      s += 1;
      continue;
    }
    if (v[e] == U' ') {
      // The text up to the edge is kept whole; the spaces after it hang past the edge.
      std::size_t next = e;
      while (next < end && v[next] == U' ') ++next;
      rows_.push_back({s, next, e, cells});
      if (next == end) return;
      s = next;
      continue;
    }
    // Break after the last space that fits, so the word it cuts moves down whole; a word longer
    // than the width breaks at the edge.
    std::size_t brk = e;
    while (brk > s && v[brk - 1] != U' ') --brk;
    if (brk == s) brk = e;
    int drawn = 0;
    for (std::size_t i = s; i < brk; ++i) drawn += RuneWidth(v[i]);
    rows_.push_back({s, brk, brk, drawn});
    s = brk;
  }
}

void TextArea::PlaceCursor() {
  // The row holding pos_: the last whose start is not after it.
  const auto it = std::upper_bound(rows_.begin(), rows_.end(), pos_,
                                   [](std::size_t p, const Row& r) { return p < r.Start; });
  std::size_t r = static_cast<std::size_t>(it - rows_.begin()) - 1;
  // Moving past a line break starts the next line on a row of its own; an empty line's row starts
  // at the same place as nothing else, so the search above has found the right one.
  const Row& row = rows_[r];
  cursorRow_ = r;
  cursorAt_ = pos_;
  if (pos_ < row.Drawn) return;
  if (pos_ == row.End && row.Drawn == row.End && (width_ <= 0 || row.Cells < width_)) return;
  // No cell left for the cursor on its row: it shows at the start of the next one, which it makes
  // when the line ends there.
  const bool line_ends = row.End == value_.size() || value_[row.End] == U'\n';
  if (line_ends) {
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(r) + 1, Row{pos_, pos_, pos_, 0});
  }
  cursorRow_ = r + 1;
  cursorAt_ = rows_[r + 1].Start;
}

void TextArea::Reposition() {
  pos_ = std::min(pos_, value_.size());
  rows_.clear();
  std::size_t start = 0;
  while (true) {
    const auto nl = value_.find(U'\n', start);
    const std::size_t end = nl == std::u32string::npos ? value_.size() : nl;
    if (start == end) {
      rows_.push_back({start, start, start, 0});
    } else {
      WrapLine(start, end);
    }
    if (nl == std::u32string::npos) break;
    start = nl + 1;
  }
  PlaceCursor();
  const auto visible = static_cast<std::size_t>(Height());
  if (cursorRow_ < top_) top_ = cursorRow_;
  if (cursorRow_ >= top_ + visible) top_ = cursorRow_ + 1 - visible;
  top_ = std::min(top_, rows_.size() - visible);
}

std::string TextArea::RowView(std::size_t r) const {
  const Row& row = rows_[r];
  const std::u32string_view v = value_;
  if (!Focused() || r != cursorRow_) {
    return textStyle_.Render(EncodeText(v.substr(row.Start, row.Drawn - row.Start)));
  }
  if (cursorAt_ >= row.Drawn) {
    return textStyle_.Render(EncodeText(v.substr(row.Start, row.Drawn - row.Start))) +
           CursorCell({});
  }
  return textStyle_.Render(EncodeText(v.substr(row.Start, cursorAt_ - row.Start))) +
         CursorCell(v.substr(cursorAt_, 1)) +
         textStyle_.Render(EncodeText(v.substr(cursorAt_ + 1, row.Drawn - cursorAt_ - 1)));
}

std::string TextArea::View() const {
  if (ShowsPlaceholder()) return PlaceholderView();
  const std::string indent(static_cast<std::size_t>(term::Width(prompt_)), ' ');
  const auto visible = static_cast<std::size_t>(Height());
  std::string out;
  for (std::size_t r = top_; r < top_ + visible; ++r) {
    if (r > top_) out += '\n';
    out += r == top_ ? promptStyle_.Render(prompt_) : indent;
    out += RowView(r);
  }
  return out;
}

}  // namespace term
