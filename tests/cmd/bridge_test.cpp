// The bridge between the daemon link's reader task and the running interface.

#include "cmd/bridge.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ipc/client.h"
#include "support/answer_probe.h"
#include "support/hold_gate.h"
#include "support/scripted_daemon.h"
#include "term/program.h"
#include "ui/layout/messages.h"

namespace {

using namespace std::chrono_literals;

// What the event loop was handed, in order.
struct Loop {
  std::mutex Mu;
  std::vector<term::Msg> Taken;

  cmd::Bridge::Post Post() {
    return [this](term::Msg msg) {
      std::lock_guard lock(Mu);
      Taken.push_back(std::move(msg));
      return true;
    };
  }
};

TEST(Bridge, EventsReachTheLoopAsTheirMessages) {
  Loop loop;
  cmd::Bridge bridge(loop.Post());
  auto cb = bridge.Callbacks();
  cb.OnEvent(ipc::Chunk{"halo"});
  cb.OnEvent(ipc::ToolOutput{"run_command", "baris"});
  cb.OnEvent(ipc::Retry{2, 1.5, "sibuk"});
  ASSERT_EQ(loop.Taken.size(), 3u);
  ASSERT_NE(loop.Taken[0].As<ipc::Chunk>(), nullptr);
  EXPECT_EQ(loop.Taken[0].As<ipc::Chunk>()->Text, "halo");
  EXPECT_EQ(loop.Taken[1].As<ipc::ToolOutput>()->Line, "baris");
  EXPECT_EQ(loop.Taken[2].As<ipc::Retry>()->Attempt, 2);

  // Every other kind of event is its own message too, never the variant.
  cb.OnEvent(ipc::ModelStart{});
  cb.OnEvent(ipc::ModelEnd{"isi", "m", qv::Map::object()});
  cb.OnEvent(ipc::ToolStart{"sh", qv::Map::object()});
  cb.OnEvent(ipc::ToolEnd{"sh", qv::Map::object()});
  cb.OnEvent(ipc::DaemonError{"rusak"});
  ASSERT_EQ(loop.Taken.size(), 8u);
  EXPECT_TRUE(loop.Taken[3].Is<ipc::ModelStart>());
  EXPECT_EQ(loop.Taken[4].As<ipc::ModelEnd>()->Content, "isi");
  EXPECT_EQ(loop.Taken[5].As<ipc::ToolStart>()->Name, "sh");
  EXPECT_EQ(loop.Taken[6].As<ipc::ToolEnd>()->Name, "sh");
  EXPECT_EQ(loop.Taken[7].As<ipc::DaemonError>()->Message, "rusak");
  bridge.End();
}

// The question is handed over with its responder and the reader goes on; the
// interface answers later.
TEST(Bridge, APermissionQuestionIsAnsweredLaterThroughItsResponder) {
  std::optional<ipc::PermissionResponder> asked;
  cmd::Bridge bridge([&](term::Msg msg) {
    const auto* req = msg.As<ipc::PermissionRequest>();
    EXPECT_NE(req, nullptr);
    EXPECT_EQ(req->Question.Tool, "write_file");
    asked = req->Respond;
    return true;
  });
  auto cb = bridge.Callbacks();
  testsupport::AnswerProbe probe;
  cb.OnPermission({{"write_file", "tulis", qv::Map::object()}, probe.Responder()});
  ASSERT_TRUE(asked);
  EXPECT_FALSE(probe.Given()) << "answered before the interface did";
  std::thread([&] { asked->Answer(ipc::Permission::kAbortTurn); }).join();
  EXPECT_EQ(probe.Given(), ipc::Permission::kAbortTurn);
  bridge.End();
}

TEST(Bridge, EndingAnswersAWaitingQuestionNo) {
  Loop loop;  // keeps the question, but the user never answers
  cmd::Bridge bridge(loop.Post());
  auto cb = bridge.Callbacks();
  testsupport::AnswerProbe probe;
  cb.OnPermission({{"run_command", "", qv::Map::object()}, probe.Responder()});
  ASSERT_EQ(loop.Taken.size(), 1u);
  EXPECT_FALSE(probe.Given());
  bridge.End();
  EXPECT_EQ(probe.Given(), ipc::Permission::kDenied);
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
  cb.OnEvent(ipc::Chunk{"terlambat"});
  cb.OnEvent(ipc::ModelStart{});
  testsupport::AnswerProbe probe;
  cb.OnPermission({{"write_file", "", qv::Map::object()}, probe.Responder()});
  EXPECT_EQ(probe.Given(), ipc::Permission::kDenied);
  EXPECT_TRUE(loop.Taken.empty());
}

TEST(Bridge, EndWaitsForAPostInProgress) {
  testsupport::HoldGate gate;
  std::atomic<bool> posting{false};
  cmd::Bridge bridge([&](term::Msg) {
    posting = true;
    gate.Hold();
    posting = false;
    return true;
  });
  auto cb = bridge.Callbacks();
  std::thread reader([&] { cb.OnEvent(ipc::Chunk{"x"}); });
  gate.WaitHeld();
  auto ended = std::async(std::launch::async, [&] {
    bridge.End();
    return posting.load();  // still inside the post when End returned?
  });
  EXPECT_EQ(ended.wait_for(50ms), std::future_status::timeout);
  gate.Release();
  EXPECT_FALSE(ended.get());
  reader.join();
}

// An interface on the real event loop, with a pipe for its keys and nowhere to
// draw. It notes the chunks and questions it is handed; Update of the chunk
// "tahan" runs Hold, where a test keeps the loop busy.
struct BusyInterface {
  std::function<void()> Hold;
  bool QuitAfterHold = false;
  std::vector<std::string> Seen{};

  term::Cmd Init() { return {}; }
  term::Cmd Update(const term::Msg& msg) {
    if (msg.Is<ipc::PermissionRequest>()) Seen.push_back("izin?");
    const auto* chunk = msg.As<ipc::Chunk>();
    if (chunk == nullptr) return {};
    Seen.push_back(chunk->Text);
    if (chunk->Text == "tahan") {
      Hold();
      if (QuitAfterHold) return term::Quit();
    }
    return chunk->Text == "selesai" ? term::Quit() : term::Cmd();
  }
  std::string View() const { return ""; }
};

class LoopFds {
 public:
  LoopFds() {
    EXPECT_EQ(pipe2(keys_, O_CLOEXEC), 0);
    screen_ = open("/dev/null", O_WRONLY | O_CLOEXEC);
  }
  ~LoopFds() {
    close(keys_[0]);
    close(keys_[1]);
    close(screen_);
  }
  term::ProgramOptions Options() const {
    return {.InputFd = keys_[0], .OutputFd = screen_, .HandleSignals = false};
  }

 private:
  int keys_[2];
  int screen_ = -1;
};

// While the interface is busy, the reader hands over a long run of events and
// a question and goes on: nothing it calls waits for the loop. The interface
// then sees them all, in the order they came.
TEST(Bridge, TheReaderGoesOnWhileTheInterfaceIsBusy) {
  constexpr int kChunks = 2000;
  LoopFds fds;
  testsupport::HoldGate gate;
  term::Program program(BusyInterface{.Hold = [&] { gate.Hold(); }}, fds.Options());
  cmd::Bridge bridge(program);
  auto cb = bridge.Callbacks();
  testsupport::AnswerProbe probe;
  std::atomic<bool> handedOver{false};
  std::thread reader([&] {
    cb.OnEvent(ipc::Chunk{"tahan"});
    gate.WaitHeld();
    for (int i = 0; i < kChunks; ++i) cb.OnEvent(ipc::Chunk{std::to_string(i)});
    cb.OnPermission({{"write_file", "tulis", qv::Map::object()}, probe.Responder()});
    cb.OnEvent(ipc::Chunk{"sesudah"});
    // Every call above returned while the loop was still inside Update.
    handedOver = true;
    gate.Release();
    cb.OnEvent(ipc::Chunk{"selesai"});
  });
  // A bridge that waits for the loop would hold the reader before `handedOver`
  // forever: the loop is released only after it.
  const auto result = program.Run();
  reader.join();
  EXPECT_TRUE(result.ok()) << result.Error;
  EXPECT_TRUE(handedOver);
  std::vector<std::string> want = {"tahan"};
  for (int i = 0; i < kChunks; ++i) want.push_back(std::to_string(i));
  want.insert(want.end(), {"izin?", "sesudah", "selesai"});
  EXPECT_EQ(program.GetModel<BusyInterface>()->Seen, want);
  EXPECT_FALSE(probe.Given()) << "answered before the interface did";
  bridge.End();
  EXPECT_EQ(probe.Given(), ipc::Permission::kDenied);
}

// A question still queued when the interface ends never reaches the screen;
// it is answered "no" when the bridge ends, and one asked after the interface
// is over is answered "no" at once.
TEST(Bridge, AQuestionTheInterfaceNeverTookIsAnsweredNo) {
  LoopFds fds;
  testsupport::HoldGate gate;
  term::Program program(BusyInterface{.Hold = [&] { gate.Hold(); }, .QuitAfterHold = true},
                        fds.Options());
  cmd::Bridge bridge(program);
  auto cb = bridge.Callbacks();
  testsupport::AnswerProbe queued;
  std::thread reader([&] {
    cb.OnEvent(ipc::Chunk{"tahan"});
    gate.WaitHeld();
    cb.OnPermission({{"run_command", "ls", qv::Map::object()}, queued.Responder()});
    gate.Release();
  });
  const auto result = program.Run();
  reader.join();
  EXPECT_TRUE(result.ok()) << result.Error;
  EXPECT_EQ(program.GetModel<BusyInterface>()->Seen, std::vector<std::string>{"tahan"});
  testsupport::AnswerProbe late;
  cb.OnPermission({{"write_file", "", qv::Map::object()}, late.Responder()});
  EXPECT_EQ(late.Given(), ipc::Permission::kDenied);
  bridge.End();
  EXPECT_EQ(queued.Given(), ipc::Permission::kDenied);
}

// The loop of an interface that never answers: it records what it is handed
// and lets a test wait for a kind of message.
struct SilentLoop {
  std::mutex Mu;
  std::condition_variable Changed;
  std::vector<term::Msg> Taken;

  cmd::Bridge::Post Post() {
    return [this](term::Msg msg) {
      std::lock_guard lock(Mu);
      Taken.push_back(std::move(msg));
      Changed.notify_all();
      return true;
    };
  }
  template <class M>
  void waitFor() {
    std::unique_lock lock(Mu);
    Changed.wait(lock, [this] {
      for (const auto& m : Taken) {
        if (m.Is<M>()) return true;
      }
      return false;
    });
  }
};

// The daemon asks, then dies while the question waits on the screen: the
// question is answered "no" and the interface is told after the question.
TEST(Bridge, ADaemonDyingWhileAQuestionWaitsAnswersItNoAndTellsTheInterface) {
  testsupport::ScriptedDaemon daemon;
  daemon.ExportShimEnv();
  SilentLoop loop;
  cmd::Bridge bridge(loop.Post());
  auto cb = std::make_shared<ipc::IPCCallbacks>(bridge.Callbacks());
  std::promise<ipc::Permission> answered;
  // Sees the answer on its way to the link.
  cb->OnPermission = [ask = cb->OnPermission, &answered](ipc::PermissionRequest request) {
    request.Respond = ipc::PermissionResponder(
        [link = request.Respond, &answered](ipc::PermissionReply answer) {
          answered.set_value(answer.Verdict);
          link.Answer(answer);
        },
        ipc::Permission::kDenied);
    ask(std::move(request));
  };
  auto client = ipc::NewClient(cb);
  auto err = client->Start(daemon.Dir().string(), "", nlohmann::json::object());
  ASSERT_FALSE(err) << err->Text();

  auto asking = std::async(std::launch::async, [&] {
    auto e = client->Call("test.ask", {{"tool_name", "run_command"}, {"description", "ls"}});
    return e ? e->Text() : std::string("answered");
  });
  loop.waitFor<ipc::PermissionRequest>();
  // Sent while the question waits; the daemon ends at once.
  auto exited = client->Call("test.exit", nlohmann::json::object());
  ASSERT_TRUE(exited);

  auto answer = answered.get_future();
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready) << "the question still waits";
  EXPECT_EQ(answer.get(), ipc::Permission::kDenied);
  EXPECT_EQ(asking.get(), "daemon process exited or disconnected");
  loop.waitFor<ipc::DaemonGone>();
  {
    std::lock_guard lock(loop.Mu);
    ASSERT_EQ(loop.Taken.size(), 2u);
    EXPECT_TRUE(loop.Taken[0].Is<ipc::PermissionRequest>());
    ASSERT_TRUE(loop.Taken[1].Is<ipc::DaemonGone>());
    EXPECT_EQ(loop.Taken[1].As<ipc::DaemonGone>()->Message,
              "daemon process exited or disconnected");
  }
  // A question after the end is refused at once, without reaching the screen.
  testsupport::AnswerProbe late;
  bridge.Callbacks().OnPermission({{"write_file", "", nlohmann::json::object()}, late.Responder()});
  EXPECT_EQ(late.Given(), ipc::Permission::kDenied);
  bridge.End();
  client.reset();
  std::lock_guard lock(loop.Mu);
  EXPECT_EQ(loop.Taken.size(), 2u);
}

}  // namespace
