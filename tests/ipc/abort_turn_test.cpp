// Aborting at a permission question ends the whole turn of the real daemon,
// chained steps included.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "ipc/catalogue.h"
#include "ipc/client.h"
#include "support/scripted_daemon.h"

namespace ipc {
namespace {

TEST(AbortTurn, NoLaterStepOfTheTurnAsksOrRuns) {
  testsupport::TempDir project;
  setenv("QUOVARINE_PYTHON_PATH", testsupport::TestPython().c_str(), 1);
  for (const char* key :
       {"CLOUDFLARE_ACCOUNT_ID", "CLOUDFLARE_API_TOKEN", "GEMINI_API_KEY", "QUOVARINE_BACKEND"}) {
    unsetenv(key);
  }
  struct Seen {
    std::atomic<int> Questions{0};
    std::atomic<int> Outputs{0};
  };
  auto seen = std::make_shared<Seen>();
  auto cb = std::make_shared<IPCCallbacks>();
  cb->OnPermission = [seen](PermissionRequest request) {
    ++seen->Questions;
    request.Respond.Answer(Permission::kAbortTurn);
  };
  cb->OnEvent = [seen](Event event) {
    if (std::holds_alternative<ToolOutput>(event)) ++seen->Outputs;
  };
  auto client = NewClient(cb);
  ASSERT_FALSE(client->Start(project.Path().string(), "", qv::Map::object()));

  qv::Map reply;
  ASSERT_FALSE(AgentRun(*client, "jalankan echo satu lalu jalankan echo dua", &reply));
  EXPECT_EQ(seen->Questions.load(), 1);
  EXPECT_EQ(seen->Outputs.load(), 0);
  EXPECT_EQ(reply.value("status", ""), "interrupted") << reply.dump();

  // The daemon is still there for the next turn, which asks again.
  ASSERT_FALSE(AgentRun(*client, "jalankan echo tiga", &reply));
  EXPECT_EQ(seen->Questions.load(), 2);
  client->Close();
}

}  // namespace
}  // namespace ipc
