/*
 * Checks how parseStatusReply turns a daemon's JSON reply and the project's root path into the
 * values the interface shows. The tests hand it small replies, many with missing or mistyped
 * fields, and compare each result with the expected fallback or converted value. The version also
 * depends on the environment variable QUOVARINE_VERSION, which is shared by the whole process, so
 * the fixture clears it around each test.
 */
#include "ui/layout/status.h"
#include "ui/version.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace ui {
namespace {

using nlohmann::json;

class StatusTest : public ::testing::Test {
 protected:
  // A value inherited from the shell would win over the build's version and break the fallback
  // checks, so it is removed before a test as well as after.
  void SetUp() override { unsetenv("QUOVARINE_VERSION"); }
  void TearDown() override { unsetenv("QUOVARINE_VERSION"); }
};

TEST_F(StatusTest, AbsentReplyGivesEveryFallback) {
  for (const json& reply : {json(), json::object(), json::array(), json("text")}) {
    SCOPED_TRACE(reply.dump());
    auto m = parseStatusReply(reply, "/home/u/proj");
    EXPECT_EQ(m.Version, "v" + std::string(BuildVersion()));
    EXPECT_EQ(m.ModelName, "?");
    EXPECT_EQ(m.ProjectName, "proj");
    EXPECT_EQ(m.ContextUsed, 0);
    EXPECT_EQ(m.ContextWindow, 262144);
    EXPECT_EQ(m.ContextPct, 0);
    EXPECT_EQ(m.NeuronsRemaining, 0);
    EXPECT_EQ(m.NeuronsQuota, 0);
    EXPECT_TRUE(m.Todos.empty());
    EXPECT_TRUE(m.KanbanTasks.empty());
  }
}

// A non-empty string in the reply wins, then a non-empty environment value, then the build's
// version. A missing lowercase "v" is put in front: "1.4.0" gives "v1.4.0", and "V2.0" gives
// "vV2.0".
TEST_F(StatusTest, Version) {
  const std::string built = "v" + std::string(BuildVersion());
  struct Case {
    json Version;
    const char* Env;
    const char* Want;
  };
  const Case cases[] = {
      {"1.4.0", nullptr, "v1.4.0"}, {"v2.0", nullptr, "v2.0"}, {"V2.0", nullptr, "vV2.0"},
      {"", nullptr, built.c_str()}, {"", "0.12.1", "v0.12.1"}, {nullptr, "v3", "v3"},
      {7, "", built.c_str()},       {"9", "0.12.1", "v9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Version.dump() + " env=" + (c.Env ? c.Env : "<unset>"));
    if (c.Env) {
      setenv("QUOVARINE_VERSION", c.Env, 1);
    } else {
      // The case before may have set the variable, and its value would then answer for a case that
      // expects the build's version.
      unsetenv("QUOVARINE_VERSION");
    }
    EXPECT_EQ(parseStatusReply(json{{"version", c.Version}}, "/p").Version, c.Want);
  }
}

// The result is "?" when no first entry that is an object can be reached, and empty when that
// entry exists but its model_id is missing or not a string.
TEST_F(StatusTest, ModelName) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"model_status":{"models":[]}})", "?"},
      {R"({"model_status":{"models":["a"]}})", "?"},
      {R"({"model_status":{"models":[{"name":"x"}]}})", ""},
      {R"({"model_status":{"models":[{"model_id":5}]}})", ""},
      {R"({"model_status":{"models":[{"model_id":"a"},{"model_id":"b"}]}})", "a"},
      {R"({"model_status":{"models":{"model_id":"a"}}})", "?"},
      {R"({"model_status":[{"models":[{"model_id":"a"}]}]})", "?"},
  };
  for (const auto& [reply, want] : cases) {
    SCOPED_TRACE(reply);
    EXPECT_EQ(parseStatusReply(json::parse(reply), "/p").ModelName, want);
  }
}

TEST_F(StatusTest, NumbersAreTruncatedTowardZeroAndMistypedOnesFallBack) {
  auto m = parseStatusReply(json::parse(R"({"context_info":{"window":128000.9}})"), "/p");
  EXPECT_EQ(m.ContextUsed, 0);
  EXPECT_EQ(m.ContextWindow, 128000);
  EXPECT_EQ(m.ContextPct, 0);

  // Fields fall back one by one: the string window gives 262144 while the pct beside it is kept.
  // 1e30 does not fit int64_t and is held at its maximum.
  m = parseStatusReply(
      json::parse(R"({"context_info":{"tokens":"12","window":"x","pct":41.7},)"
                  R"("status_bar_info":{"neurons_remaining":-3.9,"neurons_quota":1e30}})"),
      "/p");
  EXPECT_EQ(m.ContextUsed, 0);
  EXPECT_EQ(m.ContextWindow, 262144);
  EXPECT_DOUBLE_EQ(m.ContextPct, 41.7);
  EXPECT_EQ(m.NeuronsRemaining, -3);
  EXPECT_EQ(m.NeuronsQuota, std::numeric_limits<int64_t>::max());

  m = parseStatusReply(json::parse(R"({"context_info":"full","status_bar_info":[1]})"), "/p");
  EXPECT_EQ(m.ContextWindow, 262144);
  EXPECT_EQ(m.NeuronsQuota, 0);
}

// The MCP counts: absent from an older daemon, and never below zero.
TEST_F(StatusTest, McpCounts) {
  struct Case {
    const char* Reply;
    int64_t Ready, Servers;
  };
  const Case cases[] = {
      {R"({})", 0, 0},
      {R"({"mcp_ready":2,"mcp_servers":3})", 2, 3},
      {R"({"mcp_ready":0,"mcp_servers":1})", 0, 1},
      {R"({"mcp_ready":"2","mcp_servers":null})", 0, 0},
      {R"({"mcp_ready":-1,"mcp_servers":-5})", 0, 0},
      {R"({"mcp_ready":1.9,"mcp_servers":2.5})", 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Reply);
    auto m = parseStatusReply(json::parse(c.Reply), "/p");
    EXPECT_EQ(m.McpReady, c.Ready);
    EXPECT_EQ(m.McpServers, c.Servers);
  }
}

// Entries that are not objects are dropped, so each list of three keeps two, in order.
TEST_F(StatusTest, TodosAndCards) {
  auto m = parseStatusReply(json::parse(R"({
    "todos": ["skip", {"content": "tulis tes"}, {"content": "x", "status": "completed"}],
    "kanban_tasks": [{"id": 7.0, "title": "Kartu", "status": "done"}, 3,
                     {"title": "tanpa id", "priority": 2}]
  })"),
                            "/p");
  ASSERT_EQ(m.Todos.size(), 2u);
  EXPECT_EQ(m.Todos[0].Content, "tulis tes");
  EXPECT_EQ(m.Todos[0].Status, "");
  EXPECT_EQ(m.Todos[1].Status, "completed");
  ASSERT_EQ(m.KanbanTasks.size(), 2u);
  EXPECT_EQ(m.KanbanTasks[0].ID, 7);
  EXPECT_EQ(m.KanbanTasks[0].Title, "Kartu");
  EXPECT_EQ(m.KanbanTasks[0].Status, "done");
  EXPECT_EQ(m.KanbanTasks[0].Description, "");
  EXPECT_EQ(m.KanbanTasks[0].CreatedAt, "");
  EXPECT_EQ(m.KanbanTasks[1].ID, 0);
  // A number is not turned into text: priority 2 reads as empty.
  EXPECT_EQ(m.KanbanTasks[1].Priority, "");
}

// Trailing slashes are dropped before the last component is taken, so "/a//" gives "a"; "/" stays
// as it is.
TEST_F(StatusTest, ProjectName) {
  const std::pair<const char*, const char*> cases[] = {
      {"/home/u/proj/", "proj"},
      {"/home/u/proj", "proj"},
      {"", "quovarine"},
      {"/", "/"},
      {"rel", "rel"},
      {"/a//", "a"},
  };
  for (const auto& [root, want] : cases) {
    SCOPED_TRACE(root);
    EXPECT_EQ(parseStatusReply(json(), root).ProjectName, want);
  }
}

}  // namespace
}  // namespace ui
