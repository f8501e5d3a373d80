#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "ipc/client.h"
#include "ipc/decode.h"

namespace ipc {

// The daemon methods the front end calls, each a typed wrapper over
// Client::Call. A reply target is filled from the result: a JSON null leaves
// it empty; a result of another type fails the call.

qv::MaybeError AgentRun(Client& c, const std::string& userInput, qv::Map* reply);
qv::MaybeError AgentStatus(Client& c, qv::Map* reply);
qv::MaybeError AgentListModels(Client& c, std::vector<ModelInfo>* models);
qv::MaybeError AgentSwitchModel(Client& c, const std::string& modelID);
qv::MaybeError AgentCompact(Client& c, qv::Map* reply);
qv::MaybeError AgentReset(Client& c, std::string* reply);
qv::MaybeError AgentInterrupt(Client& c);
qv::MaybeError AgentListSessions(Client& c, std::vector<SessionInfo>* sessions);
// Continues the saved session `sessionID`, or the newest one when it is empty.
qv::MaybeError AgentResume(Client& c, const std::string& sessionID, qv::Map* reply);

// Kanban statuses a card can be moved to.
inline constexpr const char* kKanbanTodo = "todo";
inline constexpr const char* kKanbanInProgress = "in_progress";
inline constexpr const char* kKanbanDone = "done";

qv::MaybeError KanbanAdd(Client& c, const std::string& title);
qv::MaybeError KanbanDelete(Client& c, int64_t id);
qv::MaybeError KanbanMove(Client& c, int64_t id, const std::string& status);

}  // namespace ipc
