/*
 * Wraps the transcript's logical rows to a width on demand and remembers the result. Changes to an
 * entry touch its logical rows and at most trim or invalidate the wrap; the wrapping itself waits
 * until a reader calls Part::At. An entry is read as its kept part followed by its open part, so
 * row numbers run through both. References handed out point into the remembered wrap and last only
 * until the entry changes or another width is asked for.
 */
#include "ui/chat/transcript_lines.h"

#include <algorithm>

#include "term/text.h"
#include "term/wrap.h"

namespace ui {
namespace {

// Adds the wrapped rows of one logical row.
void wrapInto(const LogicalRow& row, int width, TranscriptLines::Rows& out) {
  // A fitted block takes the place of Body, which is not drawn. Without a width, room is 0, which
  // asks the block for its natural width.
  if (row.Fitted) {
    const int room = width <= 0 ? 0 : width - term::Width(row.Lead);
    if (width > 0 && room <= 0) {
      out.push_back(term::Truncate(row.Lead, width));
      return;
    }
    bool first = true;
    for (const std::string& piece : row.Fitted->Rows(room)) {
      out.push_back((first ? row.Lead : row.Hang) +
                    (room > 0 ? term::Truncate(piece, room) : piece));
      first = false;
    }
    // A block without rows still shows its Lead, so the logical row does not vanish.
    if (first) out.push_back(row.Lead);
    return;
  }
  if (width <= 0) {
    out.push_back(row.Lead + row.Body);
    return;
  }
  const int room = width - term::Width(row.Lead);
  if (room <= 0) {
    out.push_back(term::Truncate(row.Lead + row.Body, width));
    return;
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

}  // namespace

TranscriptLines::Rows WrapRows(const LogicalRows& rows, int width, std::vector<int>* starts) {
  TranscriptLines::Rows out;
  out.reserve(rows.size());
  if (starts != nullptr) starts->clear();
  for (const LogicalRow& row : rows) {
    // Noted before wrapping, when the size of `out` is the index of the next row: rows that wrap
    // to 1, 3 and 1 give starts 0, 1 and 4.
    if (starts != nullptr) starts->push_back(static_cast<int>(out.size()));
    wrapInto(row, width, out);
  }
  return out;
}

const TranscriptLines::Wrap& TranscriptLines::Part::At(int width) const {
  Wrap& w = Wrapped;
  if (!w.Valid || w.Width != width) {
    w.Width = width;
    w.Valid = true;
    w.Out.clear();
    w.Starts.clear();
  }
  // Starts has one element per logical row already wrapped, so its size tells where to go on:
  // after 40 wrapped rows and 2 new ones, only the last 2 are wrapped. This holds only while the
  // wrapped rows themselves stay unchanged.
  for (size_t i = w.Starts.size(); i < Logical.size(); ++i) {
    w.Starts.push_back(static_cast<int>(w.Out.size()));
    wrapInto(Logical[i], width, w.Out);
  }
  return w;
}

void TranscriptLines::Append(LogicalRows rows) {
  entries_.emplace_back().Kept.Logical = std::move(rows);
}

void TranscriptLines::Keep(LogicalRows rows) {
  if (entries_.empty()) return Append(std::move(rows));
  Entry& e = entries_.back();
  // The open part was drawn from the text these rows now stand for.
  e.Open = {};
  LogicalRows& kept = e.Kept.Logical;
  if (kept.empty()) {
    kept = std::move(rows);
  } else {
    // The kept wrap stays valid, since rows are added only behind those it covers.
    kept.insert(kept.end(), std::make_move_iterator(rows.begin()),
                std::make_move_iterator(rows.end()));
  }
}

void TranscriptLines::SetOpen(LogicalRows rows) {
  if (entries_.empty()) entries_.emplace_back();
  Part& open = entries_.back().Open;
  open.Logical = std::move(rows);
  // At compares counts, not contents, so replaced rows would go unnoticed without this.
  open.Wrapped.Valid = false;
}

void TranscriptLines::CutKept(size_t rows) {
  if (entries_.empty()) return;
  Entry& e = entries_.back();
  e.Open = {};
  Part& kept = e.Kept;
  if (rows >= kept.Logical.size()) return;
  kept.Logical.resize(rows);
  Wrap& w = kept.Wrapped;
  // Trims the wrap instead of dropping it: with starts 0, 1, 4 and a cut to 2 logical rows, the
  // first 4 wrapped rows remain. Wrapping may lag behind the logical rows, and then there may be
  // nothing to trim.
  if (w.Starts.size() > rows) {
    w.Out.resize(static_cast<size_t>(w.Starts[rows]));
    w.Starts.resize(rows);
  }
}

int TranscriptLines::RowCount(size_t entry, int width) const {
  const Entry& e = entries_[entry];
  return static_cast<int>(e.Kept.At(width).Out.size() + e.Open.At(width).Out.size());
}

// `row` must be at least 0 and below RowCount at the same width; neither it nor `entry` is
// checked.
const std::string& TranscriptLines::Row(size_t entry, int width, int row) const {
  const Entry& e = entries_[entry];
  const Rows& kept = e.Kept.At(width).Out;
  const auto at = static_cast<size_t>(row);
  return at < kept.size() ? kept[at] : e.Open.At(width).Out[at - kept.size()];
}

int TranscriptLines::LogicalOf(size_t entry, int width, int row) const {
  const Entry& e = entries_[entry];
  const Wrap& kept = e.Kept.At(width);
  const auto index = [](const Wrap& w, int r) {
    // Finds the last start not after r: with starts 0, 1, 4, row 3 belongs to logical row 1. A row
    // past the end gives the last logical row.
    auto it = std::upper_bound(w.Starts.begin(), w.Starts.end(), r);
    return it == w.Starts.begin() ? 0 : static_cast<int>(it - w.Starts.begin()) - 1;
  };
  if (row < static_cast<int>(kept.Out.size()) || e.Open.Logical.empty()) return index(kept, row);
  return static_cast<int>(kept.Starts.size()) +
         index(e.Open.At(width), row - static_cast<int>(kept.Out.size()));
}

int TranscriptLines::FirstRowOf(size_t entry, int width, int logical) const {
  const Entry& e = entries_[entry];
  const Wrap& kept = e.Kept.At(width);
  const Wrap& open = e.Open.At(width);
  const int keptRows = static_cast<int>(kept.Starts.size());
  const int all = keptRows + static_cast<int>(open.Starts.size());
  // An entry without rows leaves early, as clamp needs an upper bound not below the lower.
  if (all == 0) return 0;
  logical = std::clamp(logical, 0, all - 1);
  if (logical < keptRows) return kept.Starts[static_cast<size_t>(logical)];
  // Open starts count from the open part's own first row, so the kept rows are added: after 5 kept
  // rows, the first open row is row 5.
  return static_cast<int>(kept.Out.size()) + open.Starts[static_cast<size_t>(logical - keptRows)];
}

}  // namespace ui
