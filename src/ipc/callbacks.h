#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/error.h"

namespace ipc {

// A permission question from the daemon, as it came: outside text.
struct PermissionQuestion {
  std::string Tool;
  std::string Description;
  qv::Map Arguments;
  // The answer may let this command reach the network (commands run without
  // it otherwise).
  bool OffersNetwork = false;
};

// The answer to a permission question. kAllowedWithNetwork counts only where
// the question offers it; kAbortTurn refuses and also stops the whole turn, so
// no later step of it asks again.
enum class Permission { kDenied, kAllowed, kAllowedWithNetwork, kAbortTurn };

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
