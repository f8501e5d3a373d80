/*
 * Builds the text for a list of start file changes in the order given, one labelled row each, then
 * a count of those past the row limit.
 */
#include "cmd/start_file_list.h"

#include "term/markup.h"
#include "term/safe_text.h"

namespace cmd {
namespace {

// Enough rows to see what happened without scrolling the question away.
constexpr size_t kMaxRows = 20;

const char* word(StartFileChange::Kind kind) {
  switch (kind) {
    case StartFileChange::Kind::Changed:
      return "berubah";
    case StartFileChange::Kind::Added:
      return "baru";
    case StartFileChange::Kind::Removed:
      return "hilang";
    case StartFileChange::Kind::Unchecked:
      return "tak terperiksa";
  }
  return "";
}

}  // namespace

std::string StartFileChangeList(const std::vector<StartFileChange>& changes, bool recorded,
                                term::Profile profile) {
  term::Markup out(profile);
  size_t shown = 0;
  for (const StartFileChange& change : changes) {
    if (shown == kMaxRows) break;
    ++shown;
    std::string label;
    // Without a record the label stays empty, except for unchecked entries, whose word does not
    // depend on a comparison.
    if (recorded || change.Type == StartFileChange::Kind::Unchecked) {
      label = word(change.Type);
      // The longest word, "tak terperiksa", has 14 characters, so 15 leaves a space before the
      // path; a longer word would be cut.
      label.resize(15, ' ');
    }
    // Names come from the folder: one inert row each, never tags.
    out.Tagged("  [yellow]" + label + "[/yellow]").Plain(term::InertRow(change.Path));
    if (!change.Target.empty()) out.Tagged(" → ").Plain(term::InertRow(change.Target));
    out.Tagged("\n");
  }
  // With 25 changes, 20 rows are followed by "5 lainnya"; with exactly 20, nothing is added.
  if (shown < changes.size()) {
    out.Tagged("  [dim]… dan " + std::to_string(changes.size() - shown) + " lainnya[/dim]\n");
  }
  return out.Take();
}

}  // namespace cmd
