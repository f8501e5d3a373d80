#pragma once

#include <functional>

#include "ipc/protocol.h"

namespace ipc {

// Handlers for what the daemon sends, each message decoded once into its
// protocol type. An empty member drops its messages (a dropped question is
// answered "no" by its responder).
struct IPCCallbacks {
  // Each event, on the client's reader task, one at a time, in wire order.
  std::function<void(Event)> OnEvent;
  // A permission question, on the reader task. It is answered later, from any
  // thread, through its responder; the reader goes on with the next message
  // at once instead of waiting for the answer.
  std::function<void(PermissionRequest)> OnPermission;
  // The daemon process ended by itself after a successful start. This runs on
  // the task that reaps the daemon, not on the reader.
  std::function<void(const DaemonGone&)> OnDaemonGone;
};

}  // namespace ipc
