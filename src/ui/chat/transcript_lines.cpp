#include "ui/chat/transcript_lines.h"

#include <algorithm>

#include "term/text.h"
#include "term/wrap.h"

namespace ui {

TranscriptLines::Rows WrapRows(const LogicalRows& rows, int width, std::vector<int>* starts) {
  TranscriptLines::Rows out;
  out.reserve(rows.size());
  if (starts != nullptr) starts->clear();
  for (const LogicalRow& row : rows) {
    if (starts != nullptr) starts->push_back(static_cast<int>(out.size()));
    if (row.Fitted) {
      const int room = width <= 0 ? 0 : width - term::Width(row.Lead);
      if (width > 0 && room <= 0) {
        out.push_back(term::Truncate(row.Lead, width));
        continue;
      }
      bool first = true;
      for (const std::string& piece : row.Fitted->Rows(room)) {
        out.push_back((first ? row.Lead : row.Hang) +
                      (room > 0 ? term::Truncate(piece, room) : piece));
        first = false;
      }
      if (first) out.push_back(row.Lead);
      continue;
    }
    if (width <= 0) {
      out.push_back(row.Lead + row.Body);
      continue;
    }
    const int room = width - term::Width(row.Lead);
    if (room <= 0) {
      out.push_back(term::Truncate(row.Lead + row.Body, width));
      continue;
    }
    bool first = true;
    for (std::string& piece : term::WrapLine(row.Body, room)) {
      // A two-cell character cannot be split, so a room of one cell may
      // still overflow: cut rather than spill past the frame.
      if (room < 2 && term::Width(piece) > room) piece = term::Truncate(piece, room);
      out.push_back((first ? row.Lead : row.Hang) + piece);
      first = false;
    }
  }
  return out;
}

void TranscriptLines::Append(LogicalRows rows) {
  entries_.push_back({std::make_shared<const LogicalRows>(std::move(rows)), nullptr});
}

void TranscriptLines::ReplaceLast(LogicalRows rows) {
  if (entries_.empty()) return Append(std::move(rows));
  entries_.back() = {std::make_shared<const LogicalRows>(std::move(rows)), nullptr};
}

const TranscriptLines::Wrap& TranscriptLines::wrap(size_t entry, int width) const {
  const Entry& e = entries_[entry];
  if (!e.Wrapped || e.Wrapped->Width != width) {
    auto w = std::make_shared<Wrap>();
    w->Width = width;
    w->Out = WrapRows(*e.Logical, width, &w->Starts);
    e.Wrapped = std::move(w);
  }
  return *e.Wrapped;
}

const TranscriptLines::Rows& TranscriptLines::Wrapped(size_t entry, int width) const {
  return wrap(entry, width).Out;
}

int TranscriptLines::LogicalOf(size_t entry, int width, int row) const {
  const Wrap& w = wrap(entry, width);
  auto it = std::upper_bound(w.Starts.begin(), w.Starts.end(), row);
  return it == w.Starts.begin() ? 0 : static_cast<int>(it - w.Starts.begin()) - 1;
}

int TranscriptLines::FirstRowOf(size_t entry, int width, int logical) const {
  const Wrap& w = wrap(entry, width);
  if (w.Starts.empty()) return 0;
  return w
      .Starts[static_cast<size_t>(std::clamp(logical, 0, static_cast<int>(w.Starts.size()) - 1))];
}

}  // namespace ui
