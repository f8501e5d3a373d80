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

void TranscriptLines::ReplaceLast(LogicalRows rows, size_t same) {
  if (entries_.empty()) return Append(std::move(rows));
  Entry& e = entries_.back();
  // The older wrap serves only while no row it came from changed.
  std::shared_ptr<const Wrap> before = e.Wrapped ? e.Wrapped : e.Before;
  const size_t kept = std::min({same, rows.size(), e.Wrapped ? e.Logical->size() : e.Same});
  e = {std::make_shared<const LogicalRows>(std::move(rows)), nullptr,
       kept > 0 ? std::move(before) : nullptr, kept};
}

const TranscriptLines::Wrap& TranscriptLines::wrap(size_t entry, int width) const {
  const Entry& e = entries_[entry];
  if (!e.Wrapped || e.Wrapped->Width != width) {
    auto w = std::make_shared<Wrap>();
    w->Width = width;
    if (e.Before && e.Before->Width == width && e.Same > 0 && e.Same <= e.Before->Starts.size()) {
      // Rows that did not change keep their wrap; only the rest is wrapped.
      const size_t rows = e.Same < e.Before->Starts.size()
                              ? static_cast<size_t>(e.Before->Starts[e.Same])
                              : e.Before->Out.size();
      w->Out.assign(e.Before->Out.begin(), e.Before->Out.begin() + static_cast<long>(rows));
      w->Starts.assign(e.Before->Starts.begin(),
                       e.Before->Starts.begin() + static_cast<long>(e.Same));
      const LogicalRows rest(e.Logical->begin() + static_cast<long>(e.Same), e.Logical->end());
      std::vector<int> starts;
      for (std::string& row : WrapRows(rest, width, &starts)) w->Out.push_back(std::move(row));
      for (int start : starts) w->Starts.push_back(start + static_cast<int>(rows));
    } else {
      w->Out = WrapRows(*e.Logical, width, &w->Starts);
    }
    e.Wrapped = std::move(w);
    e.Before = nullptr;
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
