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
//
// An entry's rows are a kept part, which only grows, and an open part after
// it, which a redraw replaces as a whole: a reply that streams in adds its
// finished rows to the kept part and wraps only those, so a chunk costs what
// it adds, however long the reply already is.
class TranscriptLines {
 public:
  using Rows = std::vector<std::string>;

  // A new entry whose rows are all kept.
  void Append(LogicalRows rows);
  // The last entry: rows added to its kept part, after the kept rows.
  void Keep(LogicalRows rows);
  // The last entry: its open part, drawn after the kept rows.
  void SetOpen(LogicalRows rows);
  // The last entry: its kept part cut back to its first `rows` rows, and no
  // open part; what is drawn again from there comes through Keep.
  void CutKept(size_t rows);
  void Clear() { entries_.clear(); }
  size_t Entries() const { return entries_.size(); }

  // How many rows an entry takes wrapped at `width` cells (unwrapped when
  // width ≤ 0), and one of them.
  int RowCount(size_t entry, int width) const;
  const std::string& Row(size_t entry, int width, int row) const;
  // The logical row that wrapped row `row` of an entry comes from, and the
  // first wrapped row of a logical row: a scroll position survives a resize
  // by passing through them.
  int LogicalOf(size_t entry, int width, int row) const;
  int FirstRowOf(size_t entry, int width, int logical) const;

 private:
  struct Wrap {
    int Width = 0;
    bool Valid = false;
    Rows Out;
    std::vector<int> Starts;  // first wrapped row of each logical row wrapped
  };
  struct Part {
    LogicalRows Logical;
    mutable Wrap Wrapped;
    // Brings the wrap up to date at `width`: the rows after the last wrapped
    // are wrapped and added; a new width wraps everything again.
    const Wrap& At(int width) const;
  };
  struct Entry {
    Part Kept;
    Part Open;
  };

  std::vector<Entry> entries_;
};

// Logical rows wrapped at `width` cells: breaks at spaces, inside a word only
// when it is longer than the room; every row stands alone in its colours.
// `starts`, when given, receives the first row of each logical row.
TranscriptLines::Rows WrapRows(const LogicalRows& rows, int width,
                               std::vector<int>* starts = nullptr);

}  // namespace ui
