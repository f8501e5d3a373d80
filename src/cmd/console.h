#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "ipc/callbacks.h"
#include "term/color.h"

namespace cmd {

// Where console mode writes and reads, and what is at the other end.
struct ConsoleStreams {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  std::FILE* in = stdin;
  // Colours for each output stream; kNoColor drops the colour tags.
  term::Profile outProfile = term::Profile::kNoColor;
  term::Profile errProfile = term::Profile::kNoColor;
  // Whether the answers come from a person at a terminal.
  bool inTerminal = false;
};

// The process's standard streams: colours only on a terminal (as the
// environment allows), and a terminal on standard input or not.
ConsoleStreams StandardStreams();

// The callbacks of console mode: the daemon's events printed in line mode,
// permission questions asked on the console. Retries are not shown.
std::shared_ptr<ipc::IPCCallbacks> NewConsoleCallbacks(ConsoleStreams io = StandardStreams());

// The console's permission rule for one line read (nullopt at end of input).
// End of input is no. Otherwise yes for exactly one word y or Y (and "w" or
// "W", yes with network, where `offersNetwork`), no for one other word, and
// the default for an empty line or several words: yes when a person answers at
// a terminal, no when the input is a file or a pipe.
ipc::Permission PermissionAnswer(const std::optional<std::string>& line, bool fromTerminal,
                                 bool offersNetwork = false);

// A permission question's arguments as the console shows them: one indented
// "name: value" line each, inert.
std::string QuestionArgumentLines(const qv::Map& args);

// Console text: our colour tags rendered for `profile` (or dropped).
std::string ConsoleText(const std::string& tagged, term::Profile profile);

}  // namespace cmd
