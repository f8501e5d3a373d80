#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "term/viewport.h"

namespace ui {

// The rendered lines of a transcript, kept per entry so that an entry can be
// rendered again alone. Serves the viewport row by row.
class TranscriptLines : public term::LineSource {
 public:
  // Rendered text of one entry, ending with a line feed (or empty).
  void Append(const std::string& text);
  void ReplaceLast(const std::string& text);
  void Clear();
  size_t Entries() const { return entries_.size(); }

  int LineCount() const override;
  std::string_view Line(int index) const override;

 private:
  using Lines = std::vector<std::string>;
  static std::shared_ptr<const Lines> split(const std::string& text);

  // Shared between copies: an entry's lines never change once made.
  std::vector<std::shared_ptr<const Lines>> entries_;
  std::vector<int64_t> starts_;  // first row of each entry
  int64_t total_ = 0;            // rows of all entries
};

}  // namespace ui
