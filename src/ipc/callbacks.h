#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/error.h"
#include "ipc/protocol.h"

namespace ipc {

// Handlers for what the daemon sends. An empty member drops its event. All of
// them run on the client's reader task, one at a time, in wire order.
struct IPCCallbacks {
  std::function<void()> OnModelStart;
  std::function<void(const std::string& content, const std::string& modelID, const qv::Map& usage)>
      OnModelEnd;
  std::function<void(const std::string& text)> OnChunk;
  std::function<void(const std::string& name, const qv::Map& args)> OnToolStart;
  std::function<void(const std::string& name, const qv::Map& result)> OnToolEnd;
  std::function<void(const std::string& name, const std::string& line)> OnToolOutput;
  std::function<void(int64_t attempt, double delay, const std::string& message)> OnRetry;
  // Answers a permission question; the reader task waits for the answer.
  std::function<Permission(const PermissionQuestion& question)> ConfirmPermission;
  std::function<void(const std::string& message)> OnError;
  // The daemon process ended by itself after a successful start. Unlike the
  // others this runs on the task that reaps the daemon, as the reader may be
  // the one waiting in ConfirmPermission: waiting questions must be let go.
  std::function<void(const std::string& message)> OnDaemonGone;
};

}  // namespace ipc
