#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct RunOptions {
  std::vector<std::string> argv;
  std::map<std::string, std::string> setEnv;  // added to (or replacing in) our environment
  std::vector<std::string> unsetEnv;
  std::string cwd;                       // empty: ours
  std::optional<std::string> stdinText;  // nullopt: /dev/null
  double timeoutSeconds = 60;
};

struct RunResult {
  int exitCode = -1;  // -1 when killed by a signal or the timeout
  std::string out;
  std::string err;
  bool timedOut = false;
};

// Runs a program to completion, capturing both output streams.
RunResult Run(const RunOptions& opts);

}  // namespace testsupport
