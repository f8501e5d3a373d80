#include "ipc/catalogue.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/scripted_daemon.h"

namespace ipc {
namespace {

using nlohmann::json;

TEST(DecodeResult, AcceptedTypesPerTarget) {
  std::string text = "old";
  EXPECT_FALSE(DecodeResult(json("new"), &text));
  EXPECT_EQ(text, "new");
  EXPECT_FALSE(DecodeResult(json(nullptr), &text));
  EXPECT_EQ(text, "");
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
  std::vector<ModelInfo> models{{"stale", "", false}};
  EXPECT_FALSE(DecodeResult(json(nullptr), &models));
  EXPECT_TRUE(models.empty());

  ASSERT_FALSE(
      DecodeResult(json::parse(R"([{"id":"a","name":"A","active":true},{"id":"b"}])"), &models));
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].Name, "A");
  EXPECT_TRUE(models[0].Active);
  EXPECT_EQ(models[1].ID, "b");
  EXPECT_FALSE(models[1].Active);

  for (const char* bad : {R"({"id":"a"})", R"(["a"])", R"([{"id":1}])", R"([{"active":"yes"}])"}) {
    EXPECT_TRUE(DecodeResult(json::parse(bad), &models)) << bad;
  }
}

// Each wrapper sends its method with its parameters; the scripted daemon
// answers unknown methods with an error, which the wrapper passes on.
TEST(Catalogue, WrappersSendTheirMethodAndParameters) {
  testsupport::ScriptedDaemon daemon;
  daemon.ExportShimEnv();
  auto client = NewClient(std::make_shared<IPCCallbacks>());
  ASSERT_FALSE(client->Start("/p", "", json::object()));

  qv::Map map;
  std::string text;
  std::vector<ModelInfo> models;
  struct Case {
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
      {[&] { return KanbanAdd(*client, "kartu"); }, "kanban.add",
       json{{"title", "kartu"}, {"status", "todo"}, {"priority", "medium"}}},
      {[&] { return KanbanDelete(*client, 12); }, "kanban.delete", json{{"id", 12}}},
      {[&] { return KanbanMove(*client, 12, kKanbanInProgress); }, "kanban.move",
       json{{"id", 12}, {"status", "in_progress"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Method);
    auto err = c.Call();
    auto last = daemon.Received().back();
    EXPECT_EQ(last["method"], c.Method);
    EXPECT_EQ(last["params"], c.Params);
    EXPECT_TRUE(last["id"].is_number_integer());
    if (std::string(c.Method) == "agent.run") {
      EXPECT_FALSE(err);
      EXPECT_EQ(map, (json{{"status", "done"}}));
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err->Text(), std::string("daemon error (-32601): method not found: ") + c.Method);
    }
  }
}

}  // namespace
}  // namespace ipc
