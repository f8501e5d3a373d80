#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ui {

// What one line of a unified diff is.
enum class DiffRow { kPlain, kHeader, kHunk, kAdded, kRemoved };

// Tells the lines of a unified diff apart as they come, one after another.
// Headers ("--- a/x", "+++ b/x", "diff --git …") count as such only outside a
// hunk, so a removed line that reads "-- x" inside one stays removed.
class DiffRows {
 public:
  // `detect`: the lines are command output that may hold a diff; nothing is
  // coloured until one starts ("diff --git", or "--- " then "+++ ").
  explicit DiffRows(bool detect = false) : active_(!detect) {}
  DiffRow Next(std::string_view line);

 private:
  bool active_;
  bool inHunk_ = false;
  bool afterOld_ = false;  // the line before was "--- …"
};

// The lines of a diff from outside, each safe to draw (see term::InertText);
// the line break that ends the last one opens no empty line.
std::vector<std::string> DiffLines(std::string_view diff);

// The line in the diff colours: added green, removed red, hunk headers dim,
// file headers bold. `line` must already be safe to draw.
std::string StyleDiffRow(DiffRow row, const std::string& line);

}  // namespace ui
