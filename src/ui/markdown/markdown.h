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
// that later text can no longer change are drawn once and handed over as
// kept rows; each call parses and draws again only the open part: the last
// top-level block (or the last item of a top-level list), and of a fenced
// block still being written only its unfinished line. The kept rows and the
// open ones are always those of the whole text drawn at once; only a link
// reference definition, which gives its address to links before it too,
// makes a call draw everything again. Everything in the text is drawn inert;
// a soft line break stays a line break, as a chat reply means it. Lists and
// quotes nested deeper than 32 levels are drawn flat from there on, their
// text kept: however deep a reply nests, drawing it takes neither the call
// stack nor more than 32 levels' width per row.
class MarkdownRows {
 public:
  // Every row opens with `indent` (plain spaces).
  explicit MarkdownRows(std::string indent = "");

  // What one call changed.
  struct Delta {
    // The rows kept so far are void: Kept draws the text from its start.
    bool Restart = false;
    // Rows that follow those kept before, which no later text can change.
    LogicalRows Kept;
    // The rows of the open part, after every kept row; they replace the
    // open rows of the call before.
    LogicalRows Open;
  };
  // Takes the text that follows what the calls before were given.
  Delta Append(std::string_view more);

 private:
  struct Kept;
  struct Parse;
  // The rows of the text so far, from the open part on.
  Delta draw();
  // The first unit of a parse still open; those before it are kept.
  size_t firstOpen(const Parse& parse) const;
  void keepUnits(const Parse& parse, size_t open, LogicalRows& out);
  // Keeps the whole lines of a fenced block still being written, when the
  // open unit is one; then fills in the open rows too.
  bool keepFenceLines(const Parse& parse, size_t open, Delta& out);

  std::string indent_;
  std::string text_;  // all the text so far
  // Shared between copies of the transcript; replaced, never changed.
  std::shared_ptr<const Kept> kept_;
};

// The rows of a whole text at once.
LogicalRows RenderMarkdown(std::string_view text, const std::string& indent = "");

}  // namespace ui
