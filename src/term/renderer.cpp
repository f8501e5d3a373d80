#include "term/renderer.h"

#include <algorithm>

#include "term/ansi.h"
#include "term/text.h"

namespace term {

namespace {

void MoveTo(std::string& out, std::size_t row) {
  out += "\x1b[";
  out += std::to_string(row + 1);
  out += ";1H";
}

// The length of the colour sequence (CSI ... m) at `at`, or 0 when the escape there is anything
// else.
std::size_t SgrLength(std::string_view line, std::size_t at) {
  if (at + 1 >= line.size() || line[at + 1] != '[') return 0;
  std::size_t i = at + 2;
  while (i < line.size() &&
         ((line[i] >= '0' && line[i] <= '9') || line[i] == ';' || line[i] == ':')) {
    ++i;
  }
  return i < line.size() && line[i] == 'm' ? i + 1 - at : 0;
}

// Frames may carry text from outside (a command's output): only colour sequences may reach the
// terminal. Any other escape (clear screen, cursor moves, mode changes) or control character would
// change the screen behind the renderer's back, so it goes; tabs become spaces.
void DropControls(std::string& line) {
  std::string out;
  bool copying = false;  // set at the first byte that changes
  auto startCopy = [&](std::size_t upto) {
    if (copying) return;
    out.reserve(line.size() + 8);
    out.assign(line, 0, upto);
    copying = true;
  };
  for (std::size_t i = 0; i < line.size();) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c == 0x1b) {
      if (const std::size_t n = SgrLength(line, i); n != 0) {
        if (copying) out.append(line, i, n);
        i += n;
      } else {
        startCopy(i);
        i += EscapeLength(line, i);  // the whole sequence goes
      }
    } else if (c == '\t') {
      startCopy(i);
      out += "    ";
      ++i;
    } else if (c < 0x20 || c == 0x7f) {
      startCopy(i);
      ++i;
    } else {
      if (copying) out += static_cast<char>(c);
      ++i;
    }
  }
  if (copying) line = std::move(out);
}

}  // namespace

void Renderer::Resize(int width, int height) {
  width_ = width > 0 ? width : 0;
  height_ = height > 0 ? height : 0;
  full_ = true;
}

std::string Renderer::Render(std::string_view view) {
  auto lines = SplitLines(view);
  if (height_ > 0 && lines.size() > static_cast<std::size_t>(height_)) {
    lines.erase(lines.begin(), lines.end() - height_);
  }
  std::vector<int> widths(lines.size(), 0);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    DropControls(lines[i]);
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
  full_ = false;
  return out;
}

}  // namespace term
