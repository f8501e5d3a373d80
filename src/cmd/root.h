#pragma once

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

// Whether the project folder is trusted: --trust marks it so; otherwise the
// answer remembered for it; an interactive first start on a terminal asks.
// One-shot mode never asks, and says in one line that it runs in safe mode.
bool DecideTrust(const std::string& root, bool trustFlag, bool interactive);

// The project root: an absolute form of the flag's value, or the working
// directory when it is empty ("." when that cannot be read).
std::string ResolveProjectRoot(const std::string& flag);

}  // namespace cmd
