#pragma once
// A reply's Markdown (CommonMark with tables, strikethrough, task lists and
// autolinks) drawn as transcript rows.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/chat/transcript_lines.h"

namespace ui {

// The rows of a text that grows at its end, as a streamed reply does. Blocks
// that later text can no longer change are drawn once and kept: each call
// parses and draws again only the last top-level block (or the last item of
// a top-level list). The rows are always those of the whole text drawn at
// once; only a link reference definition, which gives its address to links
// before it too, makes a call draw everything again. Everything in the text
// is drawn inert; a soft line break stays a line break, as a chat reply
// means it. Lists and quotes nested deeper than 32 levels are drawn flat
// from there on, their text kept: however deep a reply nests, drawing it
// takes neither the call stack nor more than 32 levels' width per row.
class MarkdownRows {
 public:
  // Every row opens with `indent` (plain spaces).
  explicit MarkdownRows(std::string indent = "");

  // The rows of `text`. When it extends the text of the previous call, the
  // kept blocks are reused; any other text starts afresh.
  LogicalRows Render(std::string_view text);
  // How many rows the last call began with that the call before it gave
  // too: a caller that keeps what it made of those rows need redo only the
  // rest.
  size_t StableRows() const { return stable_; }

 private:
  struct Kept;
  struct Parse;
  // The first unit of a parse still open; those before it are kept.
  size_t firstOpen(const Parse& parse) const;
  void keepUnits(const Parse& parse, size_t open);
  // Keeps the whole lines of a fenced block still being written, when the
  // open unit is one; the rows of the text then.
  std::optional<LogicalRows> keepFenceLines(const Parse& parse, size_t open);

  std::string indent_;
  std::string text_;  // the text of the previous call
  // Shared between copies of the transcript; replaced, never changed.
  std::shared_ptr<const Kept> kept_;
  size_t stable_ = 0;
};

// The rows of a whole text at once.
LogicalRows RenderMarkdown(std::string_view text, const std::string& indent = "");

}  // namespace ui
