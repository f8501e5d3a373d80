#include "term/renderer.h"

#include <algorithm>

#include "term/text.h"

namespace term {

namespace {

void MoveTo(std::string& out, std::size_t row) {
  out += "\x1b[";
  out += std::to_string(row + 1);
  out += ";1H";
}

// Control characters other than Esc would move the cursor behind the renderer's back: tabs become
// spaces, the rest go.
void DropControls(std::string& line) {
  const bool has = std::any_of(line.begin(), line.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 && c != '\x1b';
  });
  if (!has) return;
  std::string out;
  out.reserve(line.size() + 8);
  for (char c : line) {
    if (c == '\t') {
      out += "    ";
    } else if (static_cast<unsigned char>(c) >= 0x20 || c == '\x1b') {
      out += c;
    }
  }
  line = std::move(out);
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
