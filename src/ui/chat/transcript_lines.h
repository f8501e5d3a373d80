#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace ui {

// Rows laid out anew for the width they are drawn at, such as a table fitted
// to the panel. Rows(0) gives them at their natural width.
class FittedBlock {
 public:
  virtual ~FittedBlock() = default;
  virtual std::vector<std::string> Rows(int width) const = 0;
};

// One line of an entry before wrapping. Lead opens its first row; Hang, of the
// same width, opens every row the line wraps onto, so a continuation keeps the
// entry's indentation. Body is the styled text that wraps; a row with a
// Fitted block draws the block's rows instead, cut to the room.
struct LogicalRow {
  std::string Lead;
  std::string Hang;
  std::string Body;
  std::shared_ptr<const FittedBlock> Fitted = nullptr;
};

using LogicalRows = std::vector<LogicalRow>;

// The transcript's entries as logical rows, each wrapped only when a width is
// asked of it and then kept until the entry or the width changes. A resize
// thus costs only the entries that are looked at.
class TranscriptLines {
 public:
  using Rows = std::vector<std::string>;

  void Append(LogicalRows rows);
  // The last entry drawn again; its first `same` rows are those it had
  // before, so what they were wrapped into is kept.
  void ReplaceLast(LogicalRows rows, size_t same = 0);
  void Clear() { entries_.clear(); }
  size_t Entries() const { return entries_.size(); }

  // The rows of an entry wrapped at `width` cells (unwrapped when width ≤ 0).
  const Rows& Wrapped(size_t entry, int width) const;
  // The logical row that wrapped row `row` of an entry comes from, and the
  // first wrapped row of a logical row: a scroll position survives a resize
  // by passing through them.
  int LogicalOf(size_t entry, int width, int row) const;
  int FirstRowOf(size_t entry, int width, int logical) const;

 private:
  struct Wrap {
    int Width = 0;
    Rows Out;
    std::vector<int> Starts;  // first wrapped row of each logical row
  };
  struct Entry {
    // Shared between copies of the transcript: neither changes once made, a
    // new width or a redraw replaces the pointer.
    std::shared_ptr<const LogicalRows> Logical;
    mutable std::shared_ptr<const Wrap> Wrapped;
    // After a redraw: the wrap of the rows before it, of which the first
    // `Same` logical rows still hold.
    mutable std::shared_ptr<const Wrap> Before = nullptr;
    size_t Same = 0;
  };
  const Wrap& wrap(size_t entry, int width) const;

  std::vector<Entry> entries_;
};

// Logical rows wrapped at `width` cells: breaks at spaces, inside a word only
// when it is longer than the room; every row stands alone in its colours.
// `starts`, when given, receives the first row of each logical row.
TranscriptLines::Rows WrapRows(const LogicalRows& rows, int width,
                               std::vector<int>* starts = nullptr);

}  // namespace ui
