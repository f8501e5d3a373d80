#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct RunOptions {
  std::vector<std::string> Argv;
  std::map<std::string, std::string> SetEnv;  // added to (or replacing in) our environment
  std::vector<std::string> UnsetEnv;
  std::string Cwd;                       // empty: ours
  std::optional<std::string> StdinText;  // nullopt: /dev/null
  double TimeoutSeconds = 60;
};

struct RunResult {
  int ExitCode = -1;  // -1 when killed by a signal or the timeout
  std::string Out;
  std::string Err;
  bool TimedOut = false;
};

// Runs a program to completion, capturing both output streams.
RunResult Run(const RunOptions& opts);

}  // namespace testsupport
