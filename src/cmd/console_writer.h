#pragma once
// How console mode lays out what it prints: each item on a line of its own,
// with no blank line or activity word where the output is kept (a pipe or a
// file), and replies drawn as Markdown where a person watches.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/protocol.h"
#include "term/color.h"
#include "ui/markdown/markdown.h"

namespace cmd {

struct ConsoleStreams;

// Not thread-safe: the console calls it under its own lock.
class ConsoleWriter {
 public:
  explicit ConsoleWriter(const ConsoleStreams& io);

  // One of the daemon's events.
  void Show(const ipc::Event& event);
  // Our own text on the output, from the start of a line; the line stays
  // open after it (a question's prompt waits there).
  void Begin(const std::string& text);
  // Text on the same line.
  void Continue(const std::string& text);
  // A line was read from a person at this terminal: its Enter ended the line.
  void LineTyped();
  // A line of ours on standard error.
  void Note(const std::string& text);
  // Ends the last line: the output then ends with exactly one line feed.
  void Finish();

 private:
  void put(const std::string& text);
  // Makes the next text start a line: erases the activity word, or ends
  // the open line.
  void freshLine();
  // Adds text to the reply and draws it again from its first row that
  // changed.
  void redraw(std::string_view more);
  // Later text starts a reply of its own: something else was printed under
  // the rows drawn so far.
  void seal();
  int width() const;

  std::FILE* out_;
  std::FILE* err_;
  term::Profile outProfile_, errProfile_;
  // Where a person watches the output: activity words and Markdown.
  bool watched_;
  bool markdown_;
  bool lineOpen_ = false;   // the output's last line has no line feed yet
  bool transient_ = false;  // that line is an activity word, erased next
  bool ownLine_ = false;    // that line is ours: a tool's, or a question's
  bool replying_ = false;   // a reply is being drawn as Markdown
  ui::MarkdownRows rows_;
  size_t keptRows_ = 0;      // its rows that later text cannot change
  ui::LogicalRow lastKept_;  // the last of them
  std::vector<int> shown_;   // screen rows each of its logical rows took
};

}  // namespace cmd
