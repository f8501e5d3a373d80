// The daemon link with the browser behind it: a browser action runs on its
// own thread while the link goes on serving the daemon.
#include <gtest/gtest.h>

#include <thread>

#include "browser/action_queue.h"
#include "chromium.h"
#include "held_page.h"
#include "ipc/client.h"
#include "support/scripted_daemon.h"

namespace {

using browsertest::HeldPage;
using nlohmann::json;

// Checks that the daemon link keeps answering calls while a browser action is still in progress. A
// request emitted by the scripted daemon goes through the client's browser handler into an action
// queue, and a page that is held back keeps the navigation unfinished in the meantime. Once the
// page is released, the test polls until the action's reply has reached the daemon. The helper
// copies each result out through the decoder; an error is a non-fatal failure, so the caller goes
// on with whatever reply holds, null by default.
json call(ipc::Client& client, const std::string& method, const json& params = json::object()) {
  json reply;
  auto err = client.Call(method, params, ipc::ResultDecoder([&](const json& r) {
                           reply = r;
                           return qv::MaybeError();
                         }));
  EXPECT_FALSE(err) << method << ": " << err->Text();
  return reply;
}

TEST(BrowserLink, CallsAreAnsweredWhileABrowserActionRuns) {
  HeldPage page("lambat");
  testsupport::ScriptedDaemon daemon("interactive");
  daemon.ExportShimEnv();
  auto queue = std::make_shared<browser::ActionQueue>(browsertest::FastOptions());
  auto client = ipc::NewClient(std::make_shared<ipc::IPCCallbacks>());
  // The handler keeps its own shared reference, so the queue lives at least as long as the
  // handler.
  client->SetBrowserHandler(
      [queue](ipc::BrowserRequest request) { queue->Submit(std::move(request)); });
  auto err = client->Start(daemon.Dir().string(), "", json::object());
  ASSERT_FALSE(err) << err->Text();

  const json navigate = {{"jsonrpc", "2.0"},
                         {"method", "ui.control_browser"},
                         {"params", {{"action", "navigate"}, {"args", {{"url", page.Url()}}}}},
                         {"id", "b1"}};
  EXPECT_EQ(call(*client, "test.emit", {{"lines", {navigate.dump()}}}), "emitted");
  ASSERT_TRUE(page.WaitRequested()) << "the browser never asked for the page";

  // The page is held back, so the navigation is still running here.
  json models = call(*client, "agent.list_models");
  ASSERT_TRUE(models.is_array()) << models.dump();
  EXPECT_EQ(models[0]["id"], "offline");
  // Asked after the model list, so an empty list here proves that call was answered before the
  // action ended.
  EXPECT_EQ(call(*client, "test.responses"), json::array()) << "the action ended early";

  page.Release();
  json responses;
  // Sleeps for at most 3000 × 20 ms, a minute in all, and stops at the first non-empty list.
  for (int i = 0; i < 3000 && responses.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    responses = call(*client, "test.responses");
  }
  ASSERT_EQ(responses.size(), 1u) << "the action was never answered";
  EXPECT_EQ(
      responses[0],
      (json{{"jsonrpc", "2.0"},
            {"result", {{"ok", true}, {"output", {{"status", "navigated"}, {"url", page.Url()}}}}},
            {"id", "b1"}}));
  client->Close();
  // Comes before the process check, because the queue's browser may run until then.
  queue->Close();
  EXPECT_TRUE(browsertest::WaitNoChromium());
}

}  // namespace
