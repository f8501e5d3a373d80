#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "ipc/callbacks.h"

namespace cmd {

// Where console mode writes and reads.
struct ConsoleStreams {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  std::FILE* in = stdin;
};

// The callbacks of console mode: the daemon's events printed in line mode,
// permission questions asked on the console. Retries are not shown.
std::shared_ptr<ipc::IPCCallbacks> NewConsoleCallbacks(ConsoleStreams io = {});

// The console's permission rule for one line read (nullopt when nothing could
// be read): yes unless the line holds exactly one word other than y or Y.
bool PermissionAnswer(const std::optional<std::string>& line);

}  // namespace cmd
