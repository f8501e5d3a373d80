#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"

namespace ui {

// One entry of the agent's to-do list.
struct TodoItem {
  std::string Content;
  std::string Status;  // "in_progress" and "completed" are told apart from the rest

  bool operator==(const TodoItem&) const = default;
};

// One card of the project board.
struct KanbanTask {
  int64_t ID = 0;
  std::string Title;
  std::string Description;
  std::string Status;  // "todo", "in_progress" or "done"; anything else is in no column
  std::string Priority;
  std::string CreatedAt;
  std::string UpdatedAt;

  bool operator==(const KanbanTask&) const = default;
};

// What a status reply contributes to the interface.
struct StatusUpdateMsg {
  std::string ModelName;
  std::string ProjectName;
  int64_t ContextUsed = 0;
  int64_t ContextWindow = 0;
  double ContextPct = 0;
  int64_t NeuronsRemaining = 0;
  int64_t NeuronsQuota = 0;
  std::vector<TodoItem> Todos;
  std::vector<KanbanTask> KanbanTasks;
  std::string Version;
  // The daemon's own version, as it reported it; empty when it did not.
  std::string DaemonVersion;
  // MCP servers ready, of those not disabled; 0 from a daemon without them.
  int64_t McpReady = 0;
  int64_t McpServers = 0;
  // The permission mode the daemon works in; empty from a daemon without modes.
  std::string Mode;
};

// Converts an "agent.status" result (null when absent). Never fails: every
// missing or mistyped value takes its fallback.
StatusUpdateMsg parseStatusReply(const qv::Map& statusReply, const std::string& projectRoot);

}  // namespace ui
