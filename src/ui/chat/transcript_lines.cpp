#include "ui/chat/transcript_lines.h"

#include <algorithm>
#include <climits>

#include "term/text.h"

namespace ui {

std::shared_ptr<const TranscriptLines::Lines> TranscriptLines::split(const std::string& text) {
  auto lines = std::make_shared<Lines>();
  if (!text.empty()) {
    *lines = term::SplitLines(term::NormalizeText(text));
    // The text ends with a line feed; the empty piece after it belongs to
    // whatever follows.
    if (!lines->empty() && lines->back().empty()) lines->pop_back();
  }
  return lines;
}

void TranscriptLines::Append(const std::string& text) {
  auto lines = split(text);
  starts_.push_back(total_);
  total_ += static_cast<int64_t>(lines->size());
  entries_.push_back(std::move(lines));
}

void TranscriptLines::ReplaceLast(const std::string& text) {
  if (entries_.empty()) return Append(text);
  total_ -= static_cast<int64_t>(entries_.back()->size());
  entries_.back() = split(text);
  total_ += static_cast<int64_t>(entries_.back()->size());
}

void TranscriptLines::Clear() {
  entries_.clear();
  starts_.clear();
  total_ = 0;
}

int TranscriptLines::LineCount() const {
  // The text ends with a line feed, so one empty row comes last.
  return static_cast<int>(std::min<int64_t>(total_ + 1, INT_MAX));
}

std::string_view TranscriptLines::Line(int index) const {
  if (index < 0 || index >= total_) return {};
  auto it = std::upper_bound(starts_.begin(), starts_.end(), static_cast<int64_t>(index));
  // The last entry starting at or before the row; entries without rows share
  // their start with the next one and so are never chosen.
  size_t entry = static_cast<size_t>(it - starts_.begin()) - 1;
  return (*entries_[entry])[static_cast<size_t>(index - starts_[entry])];
}

}  // namespace ui
