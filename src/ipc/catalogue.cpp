/*
 * Wraps each daemon method in a function that builds its parameters object and passes Client::Call
 * a target to decode the result into. The calls set no deadline: they block until the daemon
 * answers or the connection ends. The client's reader task delivers those answers, so a wrapper
 * called from a handler on that task would wait for itself.
 */
#include "ipc/catalogue.h"

#include "common/map_fields.h"

namespace ipc {
namespace {

using nlohmann::json;

// Parameters for methods that take none: an empty object.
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
  // The text is thrown away, but its type still matters: a result that is not text fails the call.
  std::string ignored;
  return c.Call("agent.switch_model", json{{"model_id", modelID}}, &ignored);
}

qv::MaybeError AgentSetMode(Client& c, const std::string& mode, qv::Map* reply) {
  return c.Call("agent.set_mode", json{{"mode", mode}}, reply);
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
  // Left out rather than sent as empty text when no session is named.
  if (!sessionID.empty()) params["session_id"] = sessionID;
  return c.Call("agent.resume", params, reply);
}

qv::MaybeError DecodeMcpStatus(const json& result, std::vector<McpServer>* servers) {
  // Cleared before any check, so a failed decoding leaves an empty list and not the servers of an
  // earlier call.
  servers->clear();
  // A null result fails here, as does an object whose "servers" is missing or not a list.
  const json* list = result.is_object() ? qv::Member(result, "servers") : nullptr;
  if (list == nullptr || !list->is_array()) {
    return qv::Error("cannot decode " + std::string(result.type_name()) +
                     " result into MCP server list");
  }
  constexpr auto text = qv::TextField;
  for (const json& entry : *list) {
    // One malformed entry does not cost the others: [{"name": "a"}, 7] gives one server.
    if (!entry.is_object()) continue;
    McpServer server;
    server.Name = text(entry, "name");
    server.State = text(entry, "state");
    server.Reason = text(entry, "reason");
    const json* trusted = qv::Member(entry, "trusted");
    // Anything but a JSON true, a missing member included, leaves the server untrusted.
    server.Trusted = trusted != nullptr && trusted->is_boolean() && trusted->get<bool>();
    server.ProtocolVersion = text(entry, "protocol_version");
    if (const json* info = qv::Member(entry, "server_info"); info != nullptr) {
      server.ServerName = text(*info, "name");
      server.ServerVersion = text(*info, "version");
    }
    if (const json* tools = qv::Member(entry, "tools"); tools != nullptr && tools->is_array()) {
      for (const json& t : *tools) {
        // Tools, and the skipped ones below, are filtered like the servers: items that are not
        // objects are passed over.
        if (t.is_object()) {
          server.Tools.push_back({text(t, "name"), text(t, "tool"), text(t, "description")});
        }
      }
    }
    if (const json* skipped = qv::Member(entry, "skipped");
        skipped != nullptr && skipped->is_array()) {
      for (const json& s : *skipped) {
        if (s.is_object()) server.SkippedTools.push_back({text(s, "tool"), text(s, "reason")});
      }
    }
    servers->push_back(std::move(server));
  }
  return std::nullopt;
}

qv::MaybeError AgentMcpStatus(Client& c, std::vector<McpServer>* servers) {
  // The decoder runs inside Call, on the calling thread, so the captured pointer need only outlive
  // this call. A daemon error or a disconnection returns before it runs and leaves `servers` as it
  // was.
  return c.Call("agent.mcp_status", none(),
                ResultDecoder([servers](const json& r) { return DecodeMcpStatus(r, servers); }));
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
  // The status goes out as given, with no check here against the kKanban constants.
  return c.Call("kanban.move", json{{"id", id}, {"status", status}}, &ignored);
}

}  // namespace ipc
