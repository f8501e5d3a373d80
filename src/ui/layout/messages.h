#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "ghost/manager.h"
#include "ipc/decode.h"
#include "ipc/protocol.h"
#include "ui/layout/status.h"

namespace ui {

// One model offered by the daemon.
using ModelSelectorItem = ipc::ModelInfo;

struct SlashCommandInfo {
  std::string Name;  // with its leading "/"
  std::string Description;
};

// The slash commands offered by the completion pop-up, in order.
extern const std::vector<SlashCommandInfo> slashCommands;

// A command failed; shown like the daemon's own errors.
struct ErrorMsg {
  std::string Message;
};

// Results of commands.
struct PeriodicTickMsg {
  std::optional<qv::Map> Status;  // absent when the status call failed or answered null
  std::vector<ghost::GhostAgentInfo> GhostAgents;
};
struct ModelsLoadedMsg {
  std::vector<ModelSelectorItem> Models;
};
struct ActionFinishedMsg {
  std::string Action;    // "run", "compact" or "reset"
  nlohmann::json Reply;  // the result map for "run" and "compact", the text for "reset"
  qv::MaybeError Err;
};
struct SpinnerTickMsg {};
// The board after one of its daemon calls and the status call that follows.
struct BoardRefreshedMsg {
  std::vector<KanbanTask> KanbanTasks;
  std::vector<TodoItem> Todos;
};

}  // namespace ui
