#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "ghost/manager.h"
#include "ipc/decode.h"
#include "ui/layout/answer.h"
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

// Daemon events, posted by the callback bridge.
struct ModelStartMsg {};
struct ModelEndMsg {
  std::string Content;
  std::string ModelID;
  qv::Map Usage;
};
struct ChunkMsg {
  std::string Text;
};
struct ToolStartMsg {
  std::string Name;
  qv::Map Args;
};
struct ToolEndMsg {
  std::string Name;
  qv::Map Result;
};
struct ToolOutputMsg {
  std::string Name;
  std::string Line;
};
struct RetryMsg {
  int64_t Attempt = 0;
  double Delay = 0;
  std::string Message;
};
struct ErrorMsg {
  std::string Message;
};
// A permission question; the bridge waits on RespChan for exactly one answer.
struct PermissionConfirmReq {
  std::string Name;
  std::string Description;
  qv::Map Arguments;
  std::shared_ptr<AnswerQueue> RespChan;
  // Whether "w" may allow this command the network.
  bool OffersNetwork = false;
};

// The daemon process ended by itself; its open question is void.
struct DaemonGoneMsg {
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
