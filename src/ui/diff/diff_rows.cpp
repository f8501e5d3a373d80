/*
 * Sorts the lines of a diff by kind and colours a line by the kind found. The sorting depends on
 * what came before, so one DiffRows must be given the lines of a diff in order, each once.
 * Colouring needs only the kind and the text.
 */
#include "ui/diff/diff_rows.h"

#include <utility>

#include "term/safe_text.h"
#include "term/style.h"
#include "term/text.h"

namespace ui {

DiffRow DiffRows::Next(std::string_view line) {
  // Read and cleared at once, so the flag reaches just the next line: with detection on, a "+++ "
  // two lines after "--- " starts nothing.
  const bool afterOld = std::exchange(afterOld_, false);
  if (line.starts_with("diff --git ")) {
    active_ = true;
    inHunk_ = false;
    return DiffRow::kHeader;
  }
  if (!inHunk_ && line.starts_with("--- ")) {
    afterOld_ = true;
    return active_ ? DiffRow::kHeader : DiffRow::kPlain;
  }
  if (!inHunk_ && line.starts_with("+++ ") && (afterOld || active_)) {
    active_ = true;
    return DiffRow::kHeader;
  }
  if (!active_) return DiffRow::kPlain;
  // Tested before the hunk state, so one hunk may follow another directly.
  if (line.starts_with("@@")) {
    inHunk_ = true;
    return DiffRow::kHunk;
  }
  if (!inHunk_) return DiffRow::kPlain;
  // An empty line counts as unchanged text that lost its leading space, and the hunk stays open.
  switch (line.empty() ? ' ' : line.front()) {
    case '+':
      return DiffRow::kAdded;
    case '-':
      return DiffRow::kRemoved;
    case ' ':
    case '\\':
      return DiffRow::kPlain;
    default:
      // Anything else ends the hunk ("index …", a new file's lines).
      inHunk_ = false;
      return DiffRow::kPlain;
  }
}

std::vector<std::string> DiffLines(std::string_view diff) {
  // Takes off a single line feed; blank lines before it are kept.
  if (diff.ends_with('\n')) diff.remove_suffix(1);
  if (diff.empty()) return {};
  return term::SplitLines(term::InertText(diff));
}

std::string StyleDiffRow(DiffRow row, const std::string& line) {
  static const term::Style added = term::Style().Foreground("#34D399");
  static const term::Style removed = term::Style().Foreground("#F87171");
  static const term::Style hunk = term::Style().Foreground("#6B7280");
  static const term::Style header = term::Style().Foreground("#E2E8F0").Bold();
  static const term::Style plain = term::Style().Foreground("#CBD5E1");
  switch (row) {
    case DiffRow::kAdded:
      return added.Render(line);
    case DiffRow::kRemoved:
      return removed.Render(line);
    case DiffRow::kHunk:
      return hunk.Render(line);
    case DiffRow::kHeader:
      return header.Render(line);
    case DiffRow::kPlain:
      break;
  }
  return plain.Render(line);
}

}  // namespace ui
