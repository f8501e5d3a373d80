/*
 * Checks both directions of the typed layer over the daemon's JSON: results decoded into C++
 * values, and calls turned into requests. The decoding tests pass JSON straight to the decoders,
 * which return an error or nothing and fill the target they are given. Several targets start with
 * old contents, so the tests also show that a decode replaces what was there. The last test starts
 * a client against a scripted daemon, makes one call at a time and compares the newest request the
 * daemon received with the expected method and parameters.
 */
#include "ipc/catalogue.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/scripted_daemon.h"

namespace ipc {
namespace {

using nlohmann::json;

// The type of the target pointer decides what is accepted. A returned error converts to true, so
// EXPECT_FALSE means the decode succeeded.
TEST(DecodeResult, AcceptedTypesPerTarget) {
  std::string text = "old";
  EXPECT_FALSE(DecodeResult(json("new"), &text));
  EXPECT_EQ(text, "new");
  // Null counts as an empty result and clears the target: "new" from the step before must not
  // survive.
  EXPECT_FALSE(DecodeResult(json(nullptr), &text));
  EXPECT_EQ(text, "");
  // Numbers and booleans are refused rather than converted to text.
  for (const json& bad : {json::object(), json::array(), json(1), json(true)}) {
    EXPECT_TRUE(DecodeResult(bad, &text)) << bad.dump();
  }

  qv::Map map;
  EXPECT_FALSE(DecodeResult(json{{"a", 1}}, &map));
  EXPECT_EQ(map, (json{{"a", 1}}));
  EXPECT_FALSE(DecodeResult(json(nullptr), &map));
  EXPECT_EQ(map, json::object());
  for (const json& bad : {json("s"), json::array(), json(1.5), json(false)}) {
    EXPECT_TRUE(DecodeResult(bad, &map)) << bad.dump();
  }
}

TEST(DecodeResult, ModelLists) {
  // Starts with an entry so that the null result has something to clear.
  std::vector<ModelInfo> models{{"stale", "", false}};
  EXPECT_FALSE(DecodeResult(json(nullptr), &models));
  EXPECT_TRUE(models.empty());

  ASSERT_FALSE(
      DecodeResult(json::parse(R"([{"id":"a","name":"A","active":true},{"id":"b"}])"), &models));
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].Name, "A");
  EXPECT_TRUE(models[0].Active);
  EXPECT_EQ(models[1].ID, "b");
  // The second entry has neither name nor active: absent members are accepted, and a missing flag
  // reads as false.
  EXPECT_FALSE(models[1].Active);

  // A mistyped member fails the whole list here, unlike in the session list: the four inputs are
  // an object instead of a list, an element that is no object, a numeric id and a flag given as
  // text.
  for (const char* bad : {R"({"id":"a"})", R"(["a"])", R"([{"id":1}])", R"([{"active":"yes"}])"}) {
    EXPECT_TRUE(DecodeResult(json::parse(bad), &models)) << bad;
  }
}

// A session's flags are read leniently: anything but true is false.
TEST(DecodeResult, SessionLists) {
  std::vector<SessionInfo> sessions;
  ASSERT_FALSE(DecodeResult(json::parse(R"([
      {"id":"a","turns":2,"current":true,"too_large":false,"from_checkout":true,"bytes":10},
      {"id":"b","too_large":true,"from_checkout":"yes","bytes":70000000},
      {"turns":1}])"),
                            &sessions));
  ASSERT_EQ(sessions.size(), 2u);  // no id: nothing to resume
  EXPECT_TRUE(sessions[0].Current);
  EXPECT_FALSE(sessions[0].TooLarge);
  EXPECT_TRUE(sessions[0].FromCheckout);
  EXPECT_TRUE(sessions[1].TooLarge);
  // The input says "yes", which is not the boolean true.
  EXPECT_FALSE(sessions[1].FromCheckout);
  EXPECT_EQ(sessions[1].Bytes, 70000000);
}

// The server list is read leniently, member by member; only a result that
// is no list of servers fails.
TEST(DecodeMcpStatus, ServersToolsAndSkipped) {
  // Starts with one default entry, so the count of two below also proves that old entries are
  // replaced; appending would give three.
  std::vector<McpServer> servers{McpServer{}};
  ASSERT_FALSE(DecodeMcpStatus(json::parse(R"({"servers":[
      {"name":"a","state":"ready","reason":"","trusted":true,"protocol_version":"2025-11-25",
       "server_info":{"name":"srv","version":"1.0"},
       "tools":[{"name":"a__t","tool":"t","description":"d"},"junk",{"name":7}],
       "skipped":[{"tool":"long","reason":"why"}]},
      {"name":"b","state":"starting","protocol_version":null,"server_info":{},"trusted":"yes"},
      "not a server"]})"),
                               &servers));
  // The third element is a string and is dropped without failing the rest.
  ASSERT_EQ(servers.size(), 2u);
  const McpServer& a = servers[0];
  EXPECT_EQ(a.Name, "a");
  EXPECT_EQ(a.State, "ready");
  EXPECT_TRUE(a.Trusted);
  EXPECT_EQ(a.ProtocolVersion, "2025-11-25");
  EXPECT_EQ(a.ServerName, "srv");
  EXPECT_EQ(a.ServerVersion, "1.0");
  // Of three elements, "junk" is dropped because it is no object, while the one with a numeric
  // name stays, with an empty name.
  ASSERT_EQ(a.Tools.size(), 2u);
  EXPECT_EQ(a.Tools[0].Name, "a__t");
  EXPECT_EQ(a.Tools[0].Remote, "t");
  EXPECT_EQ(a.Tools[0].Description, "d");
  EXPECT_EQ(a.Tools[1].Name, "");  // mistyped members are empty
  ASSERT_EQ(a.SkippedTools.size(), 1u);
  EXPECT_EQ(a.SkippedTools[0].Tool, "long");
  EXPECT_EQ(a.SkippedTools[0].Reason, "why");
  const McpServer& b = servers[1];
  EXPECT_EQ(b.State, "starting");
  EXPECT_FALSE(b.Trusted);
  // The input holds an explicit null, which reads like an absent member.
  EXPECT_EQ(b.ProtocolVersion, "");
  EXPECT_TRUE(b.Tools.empty());

  ASSERT_FALSE(DecodeMcpStatus(json{{"servers", json::array()}}, &servers));
  EXPECT_TRUE(servers.empty());
  for (const char* bad : {"null", "[]", R"({})", R"({"servers":{}})", R"("x")"}) {
    // Filled again for each input, so the empty list checked below is the work of this failure and
    // not of an earlier one.
    servers = {McpServer{}};
    auto err = DecodeMcpStatus(json::parse(bad), &servers);
    ASSERT_TRUE(err) << bad;
    EXPECT_TRUE(err->Text().starts_with("cannot decode ")) << err->Text();
    EXPECT_TRUE(servers.empty()) << bad;
  }
}

// Each wrapper sends its method with its parameters; the scripted daemon
// answers unknown methods with an error, which the wrapper passes on.
TEST(Catalogue, WrappersSendTheirMethodAndParameters) {
  testsupport::ScriptedDaemon daemon;
  // Has to come before Start, so that the client reaches the scripted daemon.
  daemon.ExportShimEnv();
  auto client = NewClient(std::make_shared<IPCCallbacks>());
  ASSERT_FALSE(client->Start("/p", "", json::object()));

  qv::Map map;
  std::string text;
  std::vector<ModelInfo> models;
  std::vector<McpServer> servers;
  struct Case {
    // Deferred, so that each request is sent inside the loop, right before it is checked; the
    // lambdas write to the locals above by reference.
    std::function<qv::MaybeError()> Call;
    const char* Method;
    json Params;
  };
  const Case cases[] = {
      {[&] { return AgentRun(*client, "tulis tes", &map); }, "agent.run",
       json{{"user_input", "tulis tes"}}},
      {[&] { return AgentStatus(*client, &map); }, "agent.status", json::object()},
      {[&] { return AgentListModels(*client, &models); }, "agent.list_models", json::object()},
      {[&] { return AgentSwitchModel(*client, "m2"); }, "agent.switch_model",
       json{{"model_id", "m2"}}},
      {[&] { return AgentCompact(*client, &map); }, "agent.compact", json::object()},
      {[&] { return AgentReset(*client, &text); }, "agent.reset", json::object()},
      {[&] { return AgentInterrupt(*client); }, "agent.interrupt", json::object()},
      {[&] { return AgentMcpStatus(*client, &servers); }, "agent.mcp_status", json::object()},
      {[&] { return KanbanAdd(*client, "kartu"); }, "kanban.add",
       json{{"title", "kartu"}, {"status", "todo"}, {"priority", "medium"}}},
      {[&] { return KanbanDelete(*client, 12); }, "kanban.delete", json{{"id", 12}}},
      {[&] { return KanbanMove(*client, 12, kKanbanInProgress); }, "kanban.move",
       json{{"id", 12}, {"status", "in_progress"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Method);
    auto err = c.Call();
    // The call has returned with the daemon's answer by now, so the last request received is the
    // one this case sent.
    auto last = daemon.Received().back();
    EXPECT_EQ(last["method"], c.Method);
    EXPECT_EQ(last["params"], c.Params);
    // In JSON-RPC an id marks a request that expects an answer; a notification has none.
    EXPECT_TRUE(last["id"].is_number_integer());
    // The one method in the table that the daemon answers with a result. `map` is checked in the
    // same pass, before the next case hands it to another wrapper.
    if (std::string(c.Method) == "agent.run") {
      EXPECT_FALSE(err);
      EXPECT_EQ(map, (json{{"status", "completed"}}));
    } else {
      ASSERT_TRUE(err);
      // -32601 is the JSON-RPC code for an unknown method; the text carries the code, then the
      // daemon's message, which ends in the method name.
      EXPECT_EQ(err->Text(), std::string("daemon error (-32601): method not found: ") + c.Method);
    }
  }
}

}  // namespace
}  // namespace ipc
