#pragma once
// The interface's own messages: what its commands yield. The daemon's events
// and requests arrive as the types of ipc/protocol.h.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"
#include "ghost/manager.h"
#include "ipc/catalogue.h"
#include "ipc/client.h"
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

struct PeriodicTickMsg {
  std::optional<qv::Map> Status;  // absent when the status call failed or answered null
  std::vector<ghost::GhostAgentInfo> GhostAgents = {};
  qv::MaybeError StatusErr = std::nullopt;  // why the status call failed
};
struct ModelsLoadedMsg {
  std::vector<ModelSelectorItem> Models;
};
// The saved sessions, newest first, for "/resume" to offer.
struct SessionsLoadedMsg {
  std::vector<ipc::SessionInfo> Sessions;
};
// The MCP servers, for "/mcp" to list.
struct McpStatusMsg {
  std::vector<ipc::McpServer> Servers;
};
struct ActionFinishedMsg {
  std::string Action;    // "run", "compact", "reset" or "resume"
  nlohmann::json Reply;  // the result map, except for "reset": its text
  qv::MaybeError Err;
};
struct SpinnerTickMsg {};
// Time to see whether the permission question may take answers now.
struct PermissionArmMsg {};

// The daemon's answer to a mode switch: the mode it works in now, or why it
// did not switch (then the interface goes back to `Previous`).
struct ModeSetMsg {
  std::string Mode;
  std::string Previous;
  qv::MaybeError Err;
};

// What trusting the folder from the interface recorded.
struct FolderTrustOutcome {
  qv::MaybeError Err;  // not recorded: nothing changed
  std::optional<std::string> AgentBuildSha256;
};

// "/trust" done: the folder recorded as trusted (unless TrustErr) and the
// daemon started anew on `Client`, outside safe mode (unless StartErr).
struct FolderTrustedMsg {
  qv::MaybeError TrustErr;
  std::shared_ptr<ipc::Client> Client;
  std::optional<std::string> AgentBuildSha256;
  qv::MaybeError StartErr;
  std::optional<qv::Map> Status;
};

// The project's earlier prompts, read at the start.
struct HistoryLoadedMsg {
  std::vector<std::string> Entries;
};
// A prompt was added to the history file, or could not be.
struct HistorySavedMsg {
  qv::MaybeError Err;
};

// One change to the board, run against the daemon.
using BoardChange = std::function<qv::MaybeError(ipc::Client&)>;

// The board after one of its daemon calls and the status call that follows.
// Err tells the first failure; the lists count only when Fresh (the status
// call answered), so a failed refresh keeps the board shown.
struct BoardRefreshedMsg {
  std::vector<KanbanTask> KanbanTasks;
  std::vector<TodoItem> Todos;
  qv::MaybeError Err = std::nullopt;
  bool Fresh = true;
};

// A fresh list of the background agents.
struct GhostsListedMsg {
  // What the debate view does with it.
  enum class Then { kKeep, kSelectFirst, kSelectFirstIfNone };
  std::vector<ghost::GhostAgentInfo> Agents;
  Then Next = Then::kKeep;
};

// What a "/ghost" command did, as one note, and the agents after it.
struct GhostReportMsg {
  std::string Text;
  std::optional<std::vector<ghost::GhostAgentInfo>> Agents;
};

// The debate view's refresh: the selected agent's log tail and which agents
// wait for an answer.
struct DebateRefreshedMsg {
  int64_t AgentID = 0;
  std::optional<std::string> LogTail;
  std::set<int64_t> Awaiting;
  // When it was read: the view counts the agents' run times from it.
  std::chrono::system_clock::time_point Now;
  bool Again = true;  // a timer's refresh, which arms the next one
};

}  // namespace ui
