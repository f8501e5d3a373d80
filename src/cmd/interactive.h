#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/error.h"
#include "ipc/callbacks.h"
#include "ipc/client.h"

namespace cmd {

// How the interface starts.
struct InteractiveOptions {
  std::string ConfigPath;
  qv::Map InitOpts;
  // In a folder that is not trusted, no program from the project is run and
  // the transcript says so.
  bool Trusted = false;
  // Continues the newest saved session once the agent is ready.
  bool Resume = false;
  // Draws replies as Markdown.
  bool Markdown = true;
  // The digest of ./quovarine-cli that trust recorded: background agents run
  // it only while it matches.
  std::optional<std::string> AgentBuildSha256;
  // A new, unstarted link to a daemon for a trusted folder, sharing this run's
  // callbacks and browser: "/trust" starts the daemon anew on one.
  std::function<std::shared_ptr<ipc::Client>()> NewTrustedClient;
};

// Runs the full-screen interface until the user quits; returns the exit
// status. `callbacks` are the client's own, replaced here by the bridge that
// turns daemon events into interface messages.
int RunInteractive(const std::shared_ptr<ipc::Client>& client,
                   const std::shared_ptr<ipc::IPCCallbacks>& callbacks, const std::string& root,
                   const InteractiveOptions& run);

}  // namespace cmd
