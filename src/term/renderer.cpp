#include "term/renderer.h"

#include <algorithm>

#include "term/ansi.h"
#include "term/safe_text.h"
#include "term/text.h"

namespace term {

namespace {

void MoveTo(std::string& out, std::size_t row) {
  out += "\x1b[";
  out += std::to_string(row + 1);
  out += ";1H";
}

}  // namespace

void Renderer::Resize(int width, int height) {
  width_ = width > 0 ? width : 0;
  height_ = height > 0 ? height : 0;
  full_ = true;
}

std::string Renderer::Render(std::string_view view) {
  auto given = SplitLines(view);
  if (height_ > 0 && given.size() > static_cast<std::size_t>(height_)) {
    given.erase(given.begin(), given.end() - height_);
  }
  std::vector<std::string> lines = given;
  std::vector<int> widths(lines.size(), 0);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!full_ && i < lastGiven_.size() && given[i] == lastGiven_[i]) {
      lines[i] = last_[i];
      widths[i] = lastWidths_[i];
      continue;
    }
    // Frames may carry text from outside (a command's output): only colour
    // sequences may reach the terminal, anything else would change the screen
    // behind the renderer's back.
    KeepOnlyColours(lines[i], false);
    widths[i] = Width(lines[i]);
    if (width_ > 0 && widths[i] > width_) {
      lines[i] = Truncate(lines[i], width_);
      widths[i] = Width(lines[i]);
    }
  }
  if (!full_ && lines == last_) return {};

  std::string out = "\x1b[?2026h";
  if (full_) out += "\x1b[H\x1b[2J";
  for (std::size_t row = 0; row < lines.size(); ++row) {
    const auto& line = lines[row];
    if (!full_ && row < last_.size() && last_[row] == line) continue;
    MoveTo(out, row);
    out += line;
    if (line.find('\x1b') != std::string::npos) out += "\x1b[0m";
    // At the last column the cursor waits on that cell, and erasing would take the cell with it.
    if (width_ == 0 || widths[row] < width_) out += "\x1b[K";
  }
  if (!full_ && lines.size() < last_.size()) {
    MoveTo(out, lines.size());
    out += "\x1b[J";
  }
  out += "\x1b[?2026l";
  last_ = std::move(lines);
  lastGiven_ = std::move(given);
  lastWidths_ = std::move(widths);
  full_ = false;
  return out;
}

}  // namespace term
