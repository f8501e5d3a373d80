#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "ipc/callbacks.h"
#include "term/color.h"

namespace cmd {

// Where console mode writes and reads, and what is at the other end.
struct ConsoleStreams {
  std::FILE* Out = stdout;
  std::FILE* Err = stderr;
  std::FILE* In = stdin;
  // Colours for each output stream; kNoColor drops the colour tags.
  term::Profile OutProfile = term::Profile::kNoColor;
  term::Profile ErrProfile = term::Profile::kNoColor;
  // Whether the answers come from a person at a terminal.
  bool InTerminal = false;
  // Whether a person watches the output at a terminal: activity words are
  // shown, and replies drawn as Markdown when `Markdown`. Otherwise the
  // output is kept as it is: the reply's text, tool lines and questions.
  bool OutTerminal = false;
  bool Markdown = true;
};

// The process's standard streams: colours only on a terminal (as the
// environment allows), and a terminal on standard input or not.
ConsoleStreams StandardStreams();

// Console mode: the daemon's events printed in line mode, permission
// questions asked on the console. Retries are not shown. Questions are asked
// one at a time, in the order they came, on a thread of the console's own, so
// the daemon link never waits for the person. While a question is asked and
// until the last one is answered, nothing else is printed: what comes
// meanwhile is held and printed, in order, after the answers.
class Console {
 public:
  explicit Console(ConsoleStreams io = StandardStreams());
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // The client's callbacks. They share the console's state, so they may run
  // after the console object is gone.
  ipc::IPCCallbacks Callbacks() const;

  // Waits until every question received so far has been answered and all
  // held output is printed.
  void Flush();

  // Flush, then ends the last line: the output ends with one line feed.
  void Finish();

  // A line of ours on standard error (rendered for its profile), after the
  // output so far.
  void Note(const std::string& text);

  // For a run that failed: questions not yet asked are refused, held output
  // is printed now, and later events are printed as they come. A question
  // being asked is not waited for.
  void Abandon();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Reads and drops what was typed on the terminal `fd` and not yet read
// (complete lines or not); true when there was something. Nothing happens
// where `fd` is no terminal: a script's answers are all written ahead.
bool DropTypedAhead(int fd);

// The console's permission rule for one line read (nullopt at end of input).
// End of input is no. Otherwise yes for exactly one word y or Y (and "w" or
// "W", yes with network, where `offersNetwork`), no for one other word, and
// the default for an empty line or several words: yes when a person answers at
// a terminal, no when the input is a file or a pipe.
ipc::Permission PermissionAnswer(const std::optional<std::string>& line, bool fromTerminal,
                                 bool offersNetwork = false);

// Whether the line is the word r: a refusal followed by a line of words for
// the model, what to do instead.
bool IsRefusalWithWords(const std::optional<std::string>& line);

// A permission question's arguments as the console shows them: one indented
// "name: value" line each, inert; only the path when `pathOnly`.
std::string QuestionArgumentLines(const qv::Map& args, bool pathOnly = false);

// Console text: our colour tags rendered for `profile` (or dropped).
std::string ConsoleText(const std::string& tagged, term::Profile profile);

}  // namespace cmd
