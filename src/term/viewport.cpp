/*
 * Shows a window of rows from stored lines or a shared line source, whichever was set last.
 * yOffset_ is the index of the first row shown; a new height, content or source brings it back
 * within MaxOffset, and the scroll keys go through SetYOffset, which clamps. View reads the
 * visible lines afresh on each call, cuts them to the text area and frames them.
 */
#include "term/viewport.h"

#include <algorithm>

#include "term/key.h"
#include "term/text.h"

namespace term {

void Viewport::SetHeight(int height) {
  // A taller window lowers MaxOffset, so the old offset has to be clamped again.
  height_ = height;
  SetYOffset(yOffset_);
}

void Viewport::SetContent(const std::string& text) {
  source_.reset();
  lines_ = SplitLines(NormalizeText(text));
  if (yOffset_ > MaxOffset()) GotoBottom();
}

void Viewport::SetSource(std::shared_ptr<const LineSource> source) {
  source_ = std::move(source);
  lines_.clear();
  if (yOffset_ > MaxOffset()) GotoBottom();
}

int Viewport::TotalLines() const {
  return source_ ? source_->LineCount() : static_cast<int>(lines_.size());
}

int Viewport::VisibleLines() const {
  return std::max(0, height_ - style_.VerticalFrame());
}

// With 10 lines and 4 visible rows the largest offset is 6, which puts the last line on the bottom
// row.
int Viewport::MaxOffset() const {
  // With no room at all, stay at the top rather than scroll past everything.
  return std::max(0, TotalLines() - std::max(1, VisibleLines()));
}

void Viewport::SetYOffset(int offset) {
  yOffset_ = std::clamp(offset, 0, MaxOffset());
}

Cmd Viewport::Update(const Msg& msg) {
  const auto* key = msg.As<KeyMsg>();
  if (key == nullptr || key->Alt || key->Paste) return {};
  switch (key->Type) {
    case KeyType::kUp:
      LineUp();
      break;
    case KeyType::kDown:
      LineDown();
      break;
    case KeyType::kPgUp:
    case KeyType::kCtrlB:
      PageUp();
      break;
    case KeyType::kPgDown:
    case KeyType::kCtrlF:
      PageDown();
      break;
    default:
      break;
  }
  return {};
}

std::string Viewport::View() const {
  const int text_w = width_ - style_.HorizontalFrame();
  const int rows = VisibleLines();
  if (text_w <= 0 || rows <= 0) return {};
  std::string body;
  for (int r = 0; r < rows; ++r) {
    if (r > 0) body += '\n';
    const int index = yOffset_ + r;
    // Rows past the end stay empty but keep their line break, so body has one row for each visible
    // line.
    if (index >= TotalLines()) continue;
    const std::string_view line =
        source_ ? source_->Line(index) : std::string_view(lines_[static_cast<std::size_t>(index)]);
    if (term::Width(line) > text_w) {
      body += Truncate(line, text_w);
    } else {
      body += line;
    }
  }
  return style_.Width(width_ - style_.HorizontalBorder())
      .Height(height_ - style_.VerticalBorder())
      .Render(body);
}

}  // namespace term
