// Markdown replies: drawn at once or streamed in chunks, the rows are the
// same; every row is inert (no control but our colours), tables and rules
// fitted to any width included. The first byte picks the chunks and width.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "ui/chat/transcript_lines.h"
#include "ui/markdown/markdown.h"

namespace {

void checkRows(const ui::LogicalRows& rows, int width, std::string_view in) {
  for (const ui::LogicalRow& row : rows) {
    fuzz::CheckInert(row.Lead, false, in);
    fuzz::CheckInert(row.Hang, false, in);
    fuzz::CheckInert(row.Body, false, in);
    if (row.Fitted) {
      for (const std::string& fitted : row.Fitted->Rows(width)) fuzz::CheckInert(fitted, false, in);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t knob = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const int width = 1 + knob % 61;

  const ui::LogicalRows whole = ui::RenderMarkdown(text, "  ");
  checkRows(whole, width, text);
  const ui::TranscriptLines::Rows wrapped = ui::WrapRows(whole, width);
  for (const std::string& row : wrapped) fuzz::CheckInert(row, false, text);

  // Streamed in up to eight chunks of sizes drawn from the knob; the middle
  // frame is checked against a fresh draw of the text so far too.
  ui::MarkdownRows stream("  ");
  ui::LogicalRows kept;  // as a caller keeps them
  uint32_t state = 0x9e3779b9u ^ knob;
  size_t at = 0, fed = 0;
  const size_t step = text.size() / 8 + 1;
  for (int chunk = 0; at < text.size(); ++chunk) {
    state = state * 1664525u + 1013904223u;
    at = chunk == 7 ? text.size() : std::min(text.size(), at + 1 + (state >> 8) % (2 * step));
    const std::string_view part = text.substr(0, at);
    ui::MarkdownRows::Delta drawn = stream.Append(text.substr(fed, at - fed));
    fed = at;
    if (drawn.Restart) kept.clear();
    kept.insert(kept.end(), drawn.Kept.begin(), drawn.Kept.end());
    checkRows(drawn.Open, width, part);
    ui::LogicalRows rows = kept;
    rows.insert(rows.end(), drawn.Open.begin(), drawn.Open.end());
    if (at == text.size()) {
      fuzz::Check(ui::WrapRows(rows, width) == wrapped,
                  "the streamed rows are the rows of the text drawn at once", text);
    } else if (chunk == 3) {
      fuzz::Check(ui::WrapRows(rows, width) == ui::WrapRows(ui::RenderMarkdown(part, "  "), width),
                  "a streamed frame is the frame of the text drawn at once", part);
    }
  }
  return 0;
}
