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
// Switches the permission mode ("ask", "auto-edit" or "plan"); the reply
// holds the mode the daemon now has.
qv::MaybeError AgentSetMode(Client& c, const std::string& mode, qv::Map* reply);
qv::MaybeError AgentCompact(Client& c, qv::Map* reply);
qv::MaybeError AgentReset(Client& c, std::string* reply);
qv::MaybeError AgentInterrupt(Client& c);
qv::MaybeError AgentListSessions(Client& c, std::vector<SessionInfo>* sessions);
// Continues the saved session `sessionID`, or the newest one when it is empty.
qv::MaybeError AgentResume(Client& c, const std::string& sessionID, qv::Map* reply);

// One MCP server of the settings file, as "agent.mcp_status" lists it. Every
// text in it comes from the settings file or the server: draw it inert.
struct McpServer {
  struct Tool {
    std::string Name;    // as offered to the model, "<server>__<tool>"
    std::string Remote;  // the server's own name for it
    std::string Description;
  };
  struct Skipped {
    std::string Tool;
    std::string Reason;
  };
  std::string Name;
  std::string State;   // "starting", "ready", "failed" or "disabled"
  std::string Reason;  // why it failed or is disabled; else empty
  bool Trusted = false;
  std::string ProtocolVersion;  // empty until the handshake is done
  std::string ServerName;
  std::string ServerVersion;
  std::vector<Tool> Tools;
  std::vector<Skipped> SkippedTools;
};
// The servers in the settings file's order. Members are read leniently; a
// result that is not an object with a list of servers fails.
qv::MaybeError AgentMcpStatus(Client& c, std::vector<McpServer>* servers);
// The same decoding, for a result already at hand.
qv::MaybeError DecodeMcpStatus(const nlohmann::json& result, std::vector<McpServer>* servers);

// Kanban statuses a card can be moved to.
inline constexpr const char* kKanbanTodo = "todo";
inline constexpr const char* kKanbanInProgress = "in_progress";
inline constexpr const char* kKanbanDone = "done";

qv::MaybeError KanbanAdd(Client& c, const std::string& title);
qv::MaybeError KanbanDelete(Client& c, int64_t id);
qv::MaybeError KanbanMove(Client& c, int64_t id, const std::string& status);

}  // namespace ipc
