// The bridge between the daemon link's reader task and the running interface.

#include "cmd/bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "ui/layout/messages.h"

namespace {

using namespace std::chrono_literals;

// What the event loop was handed, in order.
struct Loop {
  std::mutex mu;
  std::vector<term::Msg> taken;

  cmd::Bridge::Post Post() {
    return [this](term::Msg msg) {
      std::lock_guard lock(mu);
      taken.push_back(std::move(msg));
      return true;
    };
  }
};

TEST(Bridge, EventsReachTheLoopAsTheirMessages) {
  Loop loop;
  cmd::Bridge bridge(loop.Post());
  auto cb = bridge.Callbacks();
  cb.OnChunk("halo");
  cb.OnToolOutput("run_command", "baris");
  cb.OnRetry(2, 1.5, "sibuk");
  ASSERT_EQ(loop.taken.size(), 3u);
  ASSERT_NE(loop.taken[0].As<ui::ChunkMsg>(), nullptr);
  EXPECT_EQ(loop.taken[0].As<ui::ChunkMsg>()->Text, "halo");
  EXPECT_EQ(loop.taken[1].As<ui::ToolOutputMsg>()->Line, "baris");
  EXPECT_EQ(loop.taken[2].As<ui::RetryMsg>()->Attempt, 2);
  bridge.End();
}

TEST(Bridge, APermissionQuestionWaitsForTheAnswer) {
  std::promise<std::shared_ptr<ui::AnswerQueue>> asked;
  cmd::Bridge bridge([&](term::Msg msg) {
    const auto* req = msg.As<ui::PermissionConfirmReq>();
    EXPECT_NE(req, nullptr);
    EXPECT_EQ(req->Name, "write_file");
    asked.set_value(req->RespChan);
    return true;
  });
  auto cb = bridge.Callbacks();
  auto answer = std::async(std::launch::async, [&] {
    return cb.ConfirmPermission({"write_file", "tulis", qv::Map::object()});
  });
  asked.get_future().get()->Send(ipc::Permission::kAbortTurn);
  EXPECT_EQ(answer.get(), ipc::Permission::kAbortTurn);
  bridge.End();
}

TEST(Bridge, EndingAnswersAWaitingQuestionNo) {
  std::promise<void> asked;
  cmd::Bridge bridge([&](term::Msg) {
    asked.set_value();
    return true;  // taken, but the user never answers
  });
  auto cb = bridge.Callbacks();
  auto answer = std::async(std::launch::async, [&] {
    return cb.ConfirmPermission({"run_command", "", qv::Map::object()});
  });
  asked.get_future().get();
  bridge.End();
  EXPECT_EQ(answer.get(), ipc::Permission::kDenied);
}

// The reader task can still hold the callbacks after the interface and its
// bridge are gone; events are then dropped and questions answered "no".
TEST(Bridge, CallbacksOutliveTheBridge) {
  Loop loop;
  ipc::IPCCallbacks cb;
  {
    cmd::Bridge bridge(loop.Post());
    cb = bridge.Callbacks();
    bridge.End();
  }
  cb.OnChunk("terlambat");
  cb.OnModelStart();
  EXPECT_EQ(cb.ConfirmPermission({"write_file", "", qv::Map::object()}), ipc::Permission::kDenied);
  EXPECT_TRUE(loop.taken.empty());
}

TEST(Bridge, EndWaitsForAPostInProgress) {
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> posting{false};
  cmd::Bridge bridge([&](term::Msg) {
    posting = true;
    entered.set_value();
    released.wait();
    posting = false;
    return true;
  });
  auto cb = bridge.Callbacks();
  std::thread reader([&] { cb.OnChunk("x"); });
  entered.get_future().get();
  auto ended = std::async(std::launch::async, [&] {
    bridge.End();
    return posting.load();  // still inside the post when End returned?
  });
  EXPECT_EQ(ended.wait_for(50ms), std::future_status::timeout);
  release.set_value();
  EXPECT_FALSE(ended.get());
  reader.join();
}

}  // namespace
