#pragma once
// How a background agent's program is started: as the session that starts it
// runs, so that a trusted folder's agent is not put in safe mode on the
// offline agent.

#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace ghost {

struct RunFlags {
  // The backends the session asked for (--aistudio, --agy).
  bool AiStudio = false;
  bool Agy = false;
  // The session's model, by ID (-m); empty: the settings choose.
  std::string Model;
  // The settings file (--config), absolute; empty: the default one.
  std::string ConfigPath;
  // The folder is trusted (--trust).
  bool Trusted = false;
  // The permission mode (--mode): "ask", "auto-edit" or "plan"; empty or
  // "ask" says nothing, as ask is where every run starts.
  std::string Mode;

  bool operator==(const RunFlags&) const = default;
};

// The flags of an interactive session: its agent.init options ("aistudio",
// "agy", "model", "mode" and the older "plan"), its settings file, made
// absolute against the working directory, and its trust.
RunFlags RunFlagsFor(const qv::Map& initOptions, const std::string& configPath, bool trusted);

// One option on the agent's command line: a fixed name, and the value of
// those that take one, which comes from outside and is quoted when typed.
struct RunArgument {
  std::string Option;
  std::optional<std::string> Value;
  bool operator==(const RunArgument&) const = default;
};

// The options for these flags, in order. A mode other than those three is
// left out.
std::vector<RunArgument> RunArguments(const RunFlags& flags);

}  // namespace ghost
