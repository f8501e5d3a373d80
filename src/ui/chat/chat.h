#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "term/key.h"
#include "term/style.h"
#include "ui/chat/transcript_lines.h"
#include "ui/diff/diff_rows.h"
#include "ui/markdown/markdown.h"

namespace ui {

// What a file tool changed, as its end tells.
struct FileChange {
  int64_t Added = 0;
  int64_t Removed = 0;
  std::string Diff;         // unified, as the daemon sent it
  int64_t DiffOmitted = 0;  // diff lines the daemon left out
};

// One tool call as the transcript keeps it, drawn from these fields.
struct ToolCall {
  enum class State { kRunning, kDone, kFailed };
  std::string Name;
  // File tools: "read", "edit" or "write", and the file; empty otherwise.
  std::string Verb;
  std::string Path;
  State Status = State::kRunning;
  std::vector<std::string> Output;
  // Why it failed, when the result said; never made up.
  std::string Error;
  // False for an end the transcript saw no start of.
  bool Started = true;
  std::optional<FileChange> Change = std::nullopt;
};

// One entry of the transcript.
struct ChatMessage {
  std::string Role;  // "user", "assistant", "tool" or "system"; others draw nothing
  // The text; for a "tool" entry, its calls as plain text.
  std::string Content;
  // The calls of a "tool" entry, one after another.
  std::vector<ToolCall> Tools = {};
};

// The scrolling record of the conversation. Each entry is rendered once to
// logical rows and wrapped at the text area's width only when it is looked at;
// an append renders only the entry it creates or grows, so its cost does not
// depend on the length of the conversation. The view sticks to the bottom only
// while it is there: a reader who scrolled up stays put and is told how many
// rows came below.
class ChatModel {
 public:
  ChatModel();

  // Sizes the whole block, frame included; the block drawn is height − 2 rows
  // tall, its text area width − 4 by height − 4. A new width re-flows only the
  // rows shown; a new height re-flows nothing.
  void Resize(int width, int height);
  // Adds an entry, or merges into the last one when the role repeats (never
  // for "system").
  void AppendMessage(const std::string& role, const std::string& content);
  // Tool activity: consecutive calls share one "tool" entry. Output and the
  // end go to the latest running call of that name.
  void StartTool(ToolCall call);
  void AddToolOutput(const std::string& name, const std::string& line);
  void EndTool(const std::string& name, bool ok, const std::string& error,
               std::optional<FileChange> change = std::nullopt);

  // Scroll keys: "up", "down", "pgup"/"ctrl+b", "pgdown"/"ctrl+f", "home"
  // (the top) and "end" (the bottom, following again). False for other keys.
  bool ScrollKey(const term::KeyMsg& key);
  // Whether the view sticks to the newest rows.
  bool Following() const { return following_; }
  // Rows added below since the view left the bottom; 0 while following.
  int NewRows() const;
  // Rows of text the view shows at once.
  int PageRows() const;
  // The transcript row at the top of the view, counted from the first. Wraps
  // every entry above it, so it is meant for tests and rare questions.
  int TopRow() const;

  // Follows the bottom again when the view already shows it; never moves a
  // reader who scrolled up.
  void UpdateViewport();
  // Empties the transcript and follows the bottom.
  void Clear();
  // The block: frame and text area, Height rows by Width columns.
  std::string View() const;

  const std::vector<ChatMessage>& Messages() const { return messages_; }

  // Draws replies as Markdown; plain text otherwise. Takes effect for the
  // entries that come after a change (set it before the first).
  bool Markdown = true;
  // Plain text shown, dimmed, while the transcript has no entries.
  std::string Welcome;
  int Width = 0;
  int Height = 0;

 private:
  // A row of the transcript: entry and row within it. The entry one past the
  // last is the blank row that ends the transcript.
  struct Spot {
    size_t Entry = 0;
    int Row = 0;
    bool operator==(const Spot&) const = default;
  };

  int textWidth() const { return Width - 4; }  // border 2, padding 2
  int rowsOf(size_t entry) const;
  int lastRows() const;
  // Where the view starts when it shows the bottom.
  Spot bottomSpot() const;
  Spot topSpot() const { return following_ ? bottomSpot() : top_; }
  // Rows from a spot to the end, counting stops once past `limit`.
  int rowsFrom(Spot spot, int limit) const;
  Spot up(Spot spot, int n) const;
  Spot down(Spot spot, int n) const;
  void scrollTo(Spot spot);
  // Follows again when the view reaches the bottom.
  void settle();

  // The last entry, a "tool" one made when needed.
  ChatMessage& toolEntry();
  // Draws the calls of the last entry again, all of them.
  void redrawTools();
  // Draws the reply text that came since the last look. The rows are a
  // drawing of the entries, brought up to date whenever they are looked at.
  void flush() const;
  // Counts the rows the last entry added while the reader is scrolled up;
  // it had `rowsBefore`.
  void grew(int rowsBefore) const;

  // Drawn again only when the transcript, the scroll or the size changed.
  mutable std::string cachedView_;
  mutable std::array<int64_t, 7> cachedKey_{-1, 0, 0, 0, 0, 0, 0};
  mutable std::string cachedWelcome_;
  // Counts the transcript's changes, for that cache.
  int64_t changes_ = 0;

  term::Style frame_;
  std::vector<ChatMessage> messages_;
  mutable TranscriptLines lines_;
  // The reply in the last entry: text not drawn yet, its Markdown as it
  // streams in (or, drawn as text, how much of it is kept), and the rows its
  // entry opens with.
  mutable std::string pending_;
  mutable MarkdownRows reply_;
  bool replyMarkdown_ = true;
  mutable size_t plainKept_ = 0;
  size_t replyHead_ = 0;
  // Where the output of the last tool call stands, as a diff or not.
  DiffRows toolDiff_{/*detect=*/true};
  bool following_ = true;
  Spot top_;  // the first row shown, while not following
  mutable int newRows_ = 0;
};

ChatModel NewChatModel();

// Draws the calls of one tool entry as a tree.
std::string RenderToolCalls(const std::vector<ToolCall>& calls);

// The calls of one tool entry as plain text, one event a line.
std::string ToolCallsText(const std::vector<ToolCall>& calls);

}  // namespace ui
