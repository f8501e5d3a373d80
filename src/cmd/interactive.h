#pragma once

#include <memory>
#include <string>

#include "common/error.h"
#include "ipc/callbacks.h"
#include "ipc/client.h"

namespace cmd {

// Runs the full-screen interface until the user quits; returns the exit
// status. `callbacks` are the client's own, replaced here by the bridge that
// turns daemon events into interface messages. In a folder that is not
// `trusted`, no program from the project is run and the transcript says so.
// `resume` continues the newest saved session once the agent is ready.
int RunInteractive(const std::shared_ptr<ipc::Client>& client,
                   const std::shared_ptr<ipc::IPCCallbacks>& callbacks, const std::string& root,
                   const std::string& configPath, const qv::Map& opts, bool trusted, bool resume);

}  // namespace cmd
