#include "ipc/catalogue.h"

namespace ipc {
namespace {

using nlohmann::json;

json none() {
  return json::object();
}

}  // namespace

qv::MaybeError AgentRun(Client& c, const std::string& userInput, qv::Map* reply) {
  return c.Call("agent.run", json{{"user_input", userInput}}, reply);
}

qv::MaybeError AgentStatus(Client& c, qv::Map* reply) {
  return c.Call("agent.status", none(), reply);
}

qv::MaybeError AgentListModels(Client& c, std::vector<ModelInfo>* models) {
  return c.Call("agent.list_models", none(), models);
}

qv::MaybeError AgentSwitchModel(Client& c, const std::string& modelID) {
  std::string ignored;
  return c.Call("agent.switch_model", json{{"model_id", modelID}}, &ignored);
}

qv::MaybeError AgentCompact(Client& c, qv::Map* reply) {
  return c.Call("agent.compact", none(), reply);
}

qv::MaybeError AgentReset(Client& c, std::string* reply) {
  return c.Call("agent.reset", none(), reply);
}

qv::MaybeError AgentInterrupt(Client& c) {
  std::string ignored;
  return c.Call("agent.interrupt", none(), &ignored);
}

qv::MaybeError AgentListSessions(Client& c, std::vector<SessionInfo>* sessions) {
  return c.Call("agent.list_sessions", none(), sessions);
}

qv::MaybeError AgentResume(Client& c, const std::string& sessionID, qv::Map* reply) {
  json params = none();
  if (!sessionID.empty()) params["session_id"] = sessionID;
  return c.Call("agent.resume", params, reply);
}

qv::MaybeError KanbanAdd(Client& c, const std::string& title) {
  qv::Map ignored;
  return c.Call("kanban.add",
                json{{"title", title}, {"status", kKanbanTodo}, {"priority", "medium"}}, &ignored);
}

qv::MaybeError KanbanDelete(Client& c, int64_t id) {
  qv::Map ignored;
  return c.Call("kanban.delete", json{{"id", id}}, &ignored);
}

qv::MaybeError KanbanMove(Client& c, int64_t id, const std::string& status) {
  qv::Map ignored;
  return c.Call("kanban.move", json{{"id", id}, {"status", status}}, &ignored);
}

}  // namespace ipc
