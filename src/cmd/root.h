#pragma once

#include <optional>
#include <string>

#include "common/error.h"

namespace cmd {

// The process-wide settings, one per command-line flag.
struct Settings {
  std::string ProjectRoot;
  std::string ConfigPath;
  std::string ModelOverride;
  bool UseAiStudio = false;
  bool UseAgy = false;
  bool PlanMode = false;
  // "ask", "auto-edit" or "plan"; empty: --plan decides, else the daemon's default.
  std::string Mode;
  bool NonInteractive = false;
  std::string TaskPrompt;
  bool ShowVersion = false;
  bool TrustFolder = false;
  bool Resume = false;
};

// Runs the root command on the process arguments; returns the exit status.
int Execute(int argc, char** argv);

// The options sent with "agent.init": only the flags that were set, and the
// folder the user works in when it is not the project root.
qv::Map InitOptions(const Settings& s, const std::string& root);

struct TrustDecision {
  bool Trusted = false;
  // The digest of ./quovarine-cli as trust recorded it: background agents run
  // the project's own build only while it still matches.
  std::optional<std::string> AgentBuildSha256;
};

// Whether the project folder is trusted: --trust marks it so, with its start
// files as they are; otherwise the answer remembered for it, as long as the
// start files are as they were when it was given. An interactive start on a
// terminal asks the first time, and again when a start file changed, came or
// went (showing which); a no to that asks again next time. One-shot mode
// never asks, and says in one line that it runs in safe mode.
TrustDecision DecideTrust(const std::string& root, bool trustFlag, bool interactive);

// The project root: an absolute form of the flag's value, or the working
// directory when it is empty ("." when that cannot be read).
std::string ResolveProjectRoot(const std::string& flag);

}  // namespace cmd
