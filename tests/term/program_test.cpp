// The runtime driven through pipes: no terminal, so no raw mode, but the same loop.

#include "term/program.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/hold_gate.h"
#include "term/key.h"

namespace {

using namespace std::chrono_literals;

// A pipe pair for input and one for output, whose reading end is drained by a thread.
class Pipes {
 public:
  Pipes() {
    EXPECT_EQ(pipe2(in_, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out_, O_CLOEXEC), 0);
    drain_ = std::thread([this] {
      char buf[4096];
      while (true) {
        const auto n = read(out_[0], buf, sizeof buf);
        if (n <= 0) return;
        std::lock_guard lock(mu_);
        output_.append(buf, static_cast<std::size_t>(n));
      }
    });
  }
  ~Pipes() {
    close(in_[1]);
    close(in_[0]);
    close(out_[1]);
    drain_.join();
    close(out_[0]);
  }

  term::ProgramOptions Options() const {
    return {.AltScreen = true, .InputFd = in_[0], .OutputFd = out_[1], .HandleSignals = false};
  }
  void Type(std::string_view bytes) {
    [[maybe_unused]] auto n = write(in_[1], bytes.data(), bytes.size());
  }
  std::string Output() {
    close(out_[1]);
    out_[1] = open("/dev/null", O_WRONLY | O_CLOEXEC);
    drain_.join();
    drain_ = std::thread([] {});
    std::lock_guard lock(mu_);
    return output_;
  }

 private:
  int in_[2];
  int out_[2];
  std::thread drain_;
  std::mutex mu_;
  std::string output_;
};

// Ends a run that would otherwise hang, so a broken runtime fails instead of blocking the suite.
class Watchdog {
 public:
  explicit Watchdog(term::Program& p)
      : thread_([this, &p] {
          std::unique_lock lock(mu_);
          if (!cv_.wait_for(lock, 10s, [&] { return done_; })) {
            fired_ = true;
            p.Quit();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  bool Fired() const { return fired_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

struct Note {
  std::string Text;
};

// Records the text of every message; quits when it sees the text in quit_on.
struct Recorder {
  std::string QuitOn{};
  int QuitAfterNotes = -1;
  term::Cmd InitCmd{};
  std::vector<std::string> Seen{};

  term::Cmd Init() { return InitCmd; }
  term::Cmd Update(const term::Msg& msg) {
    std::string text;
    if (const auto* k = msg.As<term::KeyMsg>()) text = k->String();
    if (const auto* n = msg.As<Note>()) text = "note:" + n->Text;
    if (msg.Is<term::WindowSizeMsg>()) text = "size";
    Seen.push_back(text);
    if (msg.Is<Note>() && --QuitAfterNotes == 0) return term::Quit();
    if (!QuitOn.empty() && text == QuitOn) return term::Quit();
    return {};
  }
  std::string View() const { return "seen " + std::to_string(Seen.size()); }
};

TEST(Program, TypedKeysReachUpdateAndTheTerminalIsGivenBack) {
  Pipes pipes;
  term::Program program(Recorder{.QuitOn = "ctrl+c"}, pipes.Options());
  pipes.Type("ab\x1b[A\x1b[200~x y\x1b[201~\x03");
  Watchdog dog(program);
  const auto result = program.Run();
  EXPECT_TRUE(result.ok()) << result.Error;
  EXPECT_FALSE(dog.Fired());
  EXPECT_EQ(program.GetModel<Recorder>()->Seen,
            (std::vector<std::string>{"a", "b", "up", "[x y]", "ctrl+c"}));
  const auto out = pipes.Output();
  EXPECT_EQ(out.rfind("\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[?2004h", 0), 0u) << out;
  EXPECT_NE(out.find("seen"), std::string::npos);
  const std::string restore = "\x1b[?2026l\x1b[0m\x1b[?7h\x1b[?2004l\x1b[?25h\x1b[?1049l";
  EXPECT_EQ(out.substr(out.size() - restore.size()), restore);
}

TEST(Program, LoneEscArrivesAfterTheQuietTime) {
  Pipes pipes;
  term::Program program(Recorder{.QuitOn = "esc"}, pipes.Options());
  pipes.Type("\x1b");
  Watchdog dog(program);
  EXPECT_TRUE(program.Run().ok());
  EXPECT_FALSE(dog.Fired());
  EXPECT_EQ(program.GetModel<Recorder>()->Seen, std::vector<std::string>{"esc"});
}

// A paste whose end mark never comes is handed over after a quiet time instead of swallowing
// every later key.
TEST(Program, APasteWithoutItsEndMarkArrivesAfterTheQuietTime) {
  Pipes pipes;
  auto options = pipes.Options();
  options.PasteTimeout = std::chrono::milliseconds(100);
  term::Program program(Recorder{.QuitOn = "[abc]"}, options);
  pipes.Type("x\x1b[200~abc");
  Watchdog dog(program);
  EXPECT_TRUE(program.Run().ok());
  EXPECT_FALSE(dog.Fired());
  EXPECT_EQ(program.GetModel<Recorder>()->Seen, (std::vector<std::string>{"x", "[abc]"}));
}

TEST(Program, SendWaitsUntilTakenAndFailsFastAfterTheEnd) {
  Pipes pipes;
  term::Program program(Recorder{.QuitAfterNotes = 3}, pipes.Options());
  std::vector<bool> sent;
  std::thread sender([&] {
    for (const char* text : {"one", "two", "three"}) sent.push_back(program.Send(Note{text}));
  });
  Watchdog dog(program);
  EXPECT_TRUE(program.Run().ok());
  sender.join();
  EXPECT_FALSE(dog.Fired());
  EXPECT_EQ(sent, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(program.GetModel<Recorder>()->Seen,
            (std::vector<std::string>{"note:one", "note:two", "note:three"}));
  EXPECT_FALSE(program.Send(Note{"late"}));  // returns at once, message dropped
}

TEST(Program, SenderBlockedAtShutdownIsReleased) {
  Pipes pipes;
  std::promise<void> first_taken;
  term::Program program(Recorder{.QuitAfterNotes = 1}, pipes.Options());
  std::atomic<int> results{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < 4; ++i) {
    senders.emplace_back([&] {
      if (program.Send(Note{"x"}))
        results += 1;
      else
        results += 100;
    });
  }
  Watchdog dog(program);
  EXPECT_TRUE(program.Run().ok());
  for (auto& t : senders) t.join();  // none stays blocked
  EXPECT_EQ(results.load(), 1 + 3 * 100);
}

TEST(Program, BlockingCommandHoldsUpNothing) {
  Pipes pipes;
  std::promise<void> release;
  auto released = release.get_future().share();
  Recorder model{.QuitOn = "note:fast"};
  model.InitCmd = term::Batch({
      [released] {
        released.wait();  // a call that never answers while the program runs
        return term::Msg(Note{"slow"});
      },
      [] { return term::Msg(Note{"fast"}); },
  });
  term::Program program(std::move(model), pipes.Options());
  Watchdog dog(program);
  EXPECT_TRUE(program.Run().ok());
  EXPECT_FALSE(dog.Fired());
  release.set_value();  // its late message is dropped without harm
  EXPECT_EQ(program.GetModel<Recorder>()->Seen, std::vector<std::string>{"note:fast"});
}

TEST(Program, TicksFireOnceAndBatchesRunAll) {
  Pipes pipes;
  Recorder model{.QuitAfterNotes = 3};
  model.InitCmd = term::Batch({
      term::Tick(1ms, [] { return term::Msg(Note{"tick"}); }),
      [] { return term::Msg(Note{"a"}); },
      {},
      [] { return term::Msg(Note{"b"}); },
  });
  term::Program program(std::move(model), pipes.Options());
  Watchdog dog(program);
  EXPECT_TRUE(program.Run().ok());
  EXPECT_FALSE(dog.Fired());
  auto seen = program.GetModel<Recorder>()->Seen;
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"note:a", "note:b", "note:tick"}));
}

// A ready message's timer fires on the loop, in deadline order with the
// others, and exactly once.
TEST(Program, AfterTimersDeliverTheirMessagesInDeadlineOrder) {
  Pipes pipes;
  Recorder model{.QuitAfterNotes = 3};
  model.InitCmd = term::Batch({
      term::After(500ms, Note{"late"}),
      term::After(1ms, Note{"early"}),
      term::Tick(15ms, [] { return term::Msg(Note{"task"}); }),
  });
  term::Program program(std::move(model), pipes.Options());
  Watchdog dog(program);
  EXPECT_TRUE(program.Run().ok());
  EXPECT_FALSE(dog.Fired());
  EXPECT_EQ(program.GetModel<Recorder>()->Seen,
            (std::vector<std::string>{"note:early", "note:task", "note:late"}));
  const auto after = term::After(2s, Note{"x"});
  EXPECT_EQ(after.GetKind(), term::Cmd::Kind::kTick);
  EXPECT_TRUE(after.OnLoop());
  EXPECT_TRUE(after.Run().Is<Note>());
  EXPECT_FALSE(term::Tick(2s, [] { return term::Msg(Note{"t"}); }).OnLoop());
}

TEST(Program, ExceptionInUpdateEndsTheRunAndRestores) {
  struct Thrower {
    term::Cmd Init() {
      return [] { return term::Msg(Note{"go"}); };
    }
    term::Cmd Update(const term::Msg& msg) {
      if (msg.Is<Note>()) throw std::runtime_error("model broke");
      return {};
    }
    std::string View() const { return "x"; }
  };
  Pipes pipes;
  term::Program program(Thrower{}, pipes.Options());
  Watchdog dog(program);
  const auto result = program.Run();
  EXPECT_EQ(result.Error, "model broke");
  const auto out = pipes.Output();
  EXPECT_NE(out.find("\x1b[?1049l"), std::string::npos);
}

// A value-type model: Update returns the next model and a command.
struct Counter {
  int Count = 0;
  term::Cmd Init() {
    return [] { return term::Msg(Note{"+"}); };
  }
  std::pair<Counter, term::Cmd> Update(const term::Msg& msg) const {
    if (!msg.Is<Note>()) return {*this, {}};
    Counter next{Count + 1};
    if (next.Count == 5) return {next, term::Quit()};
    return {next, [] { return term::Msg(Note{"+"}); }};
  }
  std::string View() const { return std::to_string(Count); }
};

TEST(Program, ValueModelsAreReplacedByTheirUpdates) {
  Pipes pipes;
  term::Program program(Counter{}, pipes.Options());
  Watchdog dog(program);
  EXPECT_TRUE(program.Run().ok());
  EXPECT_FALSE(dog.Fired());
  ASSERT_NE(program.GetModel<Counter>(), nullptr);
  EXPECT_EQ(program.GetModel<Counter>()->Count, 5);
  EXPECT_EQ(program.GetModel<Recorder>(), nullptr);
}

TEST(Program, QuitFromAnotherThread) {
  Pipes pipes;
  term::Program program(Recorder{}, pipes.Options());
  std::thread quitter([&] {
    program.Send(Note{"hello"});  // returns once the loop runs
    program.Quit();
  });
  Watchdog dog(program);
  EXPECT_TRUE(program.Run().ok());
  quitter.join();
  EXPECT_FALSE(dog.Fired());
  EXPECT_EQ(program.GetModel<Recorder>()->Seen, std::vector<std::string>{"note:hello"});
}

// Update posting into its own program must not wait on itself.
TEST(Program, SendFromTheLoopDoesNotDeadlock) {
  struct SelfPoster {
    term::Program** Program;
    std::vector<std::string> Seen{};
    term::Cmd Init() {
      return [] { return term::Msg(Note{"first"}); };
    }
    term::Cmd Update(const term::Msg& msg) {
      const auto* note = msg.As<Note>();
      if (note == nullptr) return {};
      Seen.push_back(note->Text);
      if (note->Text == "first") (*Program)->Send(Note{"second"});
      return note->Text == "second" ? term::Quit() : term::Cmd();
    }
    std::string View() const { return ""; }
  };
  Pipes pipes;
  term::Program* self = nullptr;
  term::Program program(SelfPoster{&self}, pipes.Options());
  self = &program;
  Watchdog dog(program);
  EXPECT_TRUE(program.Run().ok());
  EXPECT_FALSE(dog.Fired());
  EXPECT_EQ(program.GetModel<SelfPoster>()->Seen, (std::vector<std::string>{"first", "second"}));
}

// Plays a script of messages, one per round of the loop: each Update schedules the next with a
// zero tick, so the loop has its chance to draw between any two of them. At every message it notes
// how many frames were composed and how many bytes reached the output so far.
template <bool kCountsChanges>
struct Scripted {
  struct Seen {
    std::string Step;
    int Views;
    off_t Bytes;
  };
  std::vector<term::Msg> Script{};
  int OutputFd = -1;
  std::size_t Next = 0;
  std::uint64_t CurrentRevision = 0;
  std::vector<Seen> Seen{};
  std::vector<std::uint64_t> Drawn{};  // the revision of every frame composed

  term::Cmd Init() { return Advance(); }
  term::Cmd Update(const term::Msg& msg) {
    struct stat st {};
    fstat(OutputFd, &st);
    const auto* note = msg.As<Note>();
    Seen.push_back(
        {note != nullptr ? note->Text : "size", static_cast<int>(Drawn.size()), st.st_size});
    if (note != nullptr && note->Text == "bump") ++CurrentRevision;
    if (note != nullptr && note->Text == "end") return term::Quit();
    return Advance();
  }
  std::string View() {
    Drawn.push_back(CurrentRevision);
    return "revision " + std::to_string(CurrentRevision);
  }
  std::uint64_t Revision() const requires kCountsChanges { return CurrentRevision; }

 private:
  term::Cmd Advance() {
    if (Next == Script.size()) return {};
    return term::Tick(0ms, [msg = Script[Next++]] { return msg; });
  }
};

static_assert(term::RevisionedModel<Scripted<true>>);
static_assert(!term::RevisionedModel<Scripted<false>>);

template <bool kCountsChanges>
Scripted<kCountsChanges> RunScript() {
  // A regular file for the output: its size is exact the moment a write returns.
  const int out = memfd_create("frames", MFD_CLOEXEC);
  EXPECT_GE(out, 0);
  int in[2];
  EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
  Scripted<kCountsChanges> model{.OutputFd = out};
  for (const char* step : {"same", "same", "bump", "same", "same"})
    model.Script.push_back(Note{step});
  model.Script.push_back(term::WindowSizeMsg{60, 20});
  for (const char* step : {"same", "same", "same", "end"}) model.Script.push_back(Note{step});
  // No frame rate limit to speak of: a frame that is due is drawn in the round that made it due.
  term::Program program(
      std::move(model),
      {.InputFd = in[0], .OutputFd = out, .HandleSignals = false, .MaxFps = 1000000});
  Watchdog dog(program);
  EXPECT_TRUE(program.Run().ok());
  EXPECT_FALSE(dog.Fired());
  close(in[0]);
  close(in[1]);
  close(out);
  return *program.GetModel<Scripted<kCountsChanges>>();
}

std::vector<int> ViewsSeen(const auto& model) {
  std::vector<int> views;
  for (const auto& s : model.Seen) views.push_back(s.Views);
  return views;
}

TEST(Program, AModelWithARevisionIsDrawnOnlyWhenItChangesOrTheSizeDoes) {
  const auto model = RunScript<true>();
  // The first frame, the bump's and the resize's: the unchanged steps compose nothing.
  EXPECT_EQ(model.Drawn, (std::vector<std::uint64_t>{0, 1, 1}));
  EXPECT_EQ(ViewsSeen(model), (std::vector<int>{1, 1, 1, 2, 2, 2, 3, 3, 3, 3}));
  ASSERT_EQ(model.Seen.size(), 10u);
  for (std::size_t i = 1; i < model.Seen.size(); ++i) {
    const auto& before = model.Seen[i - 1];
    const auto& after = model.Seen[i];
    if (after.Views == before.Views) {
      EXPECT_EQ(after.Bytes, before.Bytes) << "bytes written after " << before.Step << " #" << i;
    } else {
      EXPECT_GT(after.Bytes, before.Bytes) << "no bytes for the frame after " << before.Step;
    }
  }
}

TEST(Program, AModelWithoutARevisionIsDrawnAfterEveryMessage) {
  const auto model = RunScript<false>();
  EXPECT_EQ(ViewsSeen(model), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// Records what Update was handed and how many frames had been composed by then. OnUpdate runs
// inside Update: a test holds the loop there, as a slow message would.
struct Paced {
  std::function<void(const std::string&)> OnUpdate;
  std::vector<std::string> Seen{};
  std::vector<int> FramesAt{};
  int Frames = 0;

  term::Cmd Init() { return {}; }
  term::Cmd Update(const term::Msg& msg) {
    std::string text;
    if (const auto* k = msg.As<term::KeyMsg>()) text = k->String();
    if (const auto* n = msg.As<Note>()) text = "note:" + n->Text;
    if (text.empty()) return {};  // the size
    Seen.push_back(text);
    FramesAt.push_back(Frames);
    if (OnUpdate) OnUpdate(text);
    return text == "note:end" ? term::Quit() : term::Cmd();
  }
  std::string View() {
    ++Frames;
    return "seen " + std::to_string(Seen.size());
  }
};

std::ptrdiff_t IndexOf(const std::vector<std::string>& seen, const std::string& text) {
  const auto it = std::find(seen.begin(), seen.end(), text);
  return it == seen.end() ? -1 : it - seen.begin();
}

// Thousands of messages are queued while the loop is busy, then a key is typed: the key is
// handed over first, and the messages follow in their order. Posting never waited for the loop.
TEST(Program, AKeyGoesBeforeTheMessagesQueuedAheadOfIt) {
  constexpr int kQueued = 5000;
  Pipes pipes;
  testsupport::HoldGate gate;
  Paced model{.OnUpdate = [&](const std::string& text) {
    if (text == "note:hold") gate.Hold();
  }};
  term::Program program(std::move(model), pipes.Options());
  int posted = 0;
  std::thread reader([&] {
    program.Post(Note{"hold"});
    gate.WaitHeld();
    // The loop is held inside Update: every post returns without it.
    for (int i = 0; i < kQueued; ++i) posted += program.Post(Note{std::to_string(i)}) ? 1 : 0;
    pipes.Type("x");
    gate.Release();
    program.Post(Note{"end"});
  });
  Watchdog dog(program);
  EXPECT_TRUE(program.Run().ok());
  reader.join();
  EXPECT_FALSE(dog.Fired());
  EXPECT_EQ(posted, kQueued);
  std::vector<std::string> want = {"note:hold", "x"};
  for (int i = 0; i < kQueued; ++i) want.push_back("note:" + std::to_string(i));
  want.push_back("note:end");
  EXPECT_EQ(program.GetModel<Paced>()->Seen, want);
  EXPECT_FALSE(program.Post(Note{"late"}));
}

// A batch of slow messages is not handed over in one go: after a frame's time the loop takes the
// keys typed meanwhile and draws, then goes on with the batch where it stopped.
TEST(Program, ALongBatchMakesRoomForKeysAndFrames) {
  constexpr int kQueued = 100;
  Pipes pipes;
  testsupport::HoldGate gate;
  testsupport::HoldGate inBatch;
  Paced model{.OnUpdate = [&](const std::string& text) {
    if (text == "note:hold") {
      gate.Hold();
    } else if (text == "note:0") {
      inBatch.Hold();
    } else if (text != "x" && text != "note:end") {
      std::this_thread::sleep_for(1ms);  // at least a millisecond each: the batch outlasts a frame
    }
  }};
  term::Program program(std::move(model), pipes.Options());  // 60 frames a second
  std::thread reader([&] {
    program.Post(Note{"hold"});
    gate.WaitHeld();
    for (int i = 0; i < kQueued; ++i) program.Post(Note{std::to_string(i)});
    gate.Release();
    inBatch.WaitHeld();
    pipes.Type("x");
    inBatch.Release();
    program.Post(Note{"end"});
  });
  Watchdog dog(program);
  EXPECT_TRUE(program.Run().ok());
  reader.join();
  EXPECT_FALSE(dog.Fired());
  const auto& model_after = *program.GetModel<Paced>();
  const auto& seen = model_after.Seen;
  const auto key = IndexOf(seen, "x");
  const auto first = IndexOf(seen, "note:0");
  const auto last = IndexOf(seen, "note:" + std::to_string(kQueued - 1));
  ASSERT_GE(first, 0);
  ASSERT_GT(last, first);
  EXPECT_GT(key, first);
  EXPECT_LT(key, last) << "the key waited for the whole batch";
  EXPECT_GT(model_after.FramesAt[static_cast<std::size_t>(last)],
            model_after.FramesAt[static_cast<std::size_t>(first)])
      << "no frame while the batch ran";
  // The batch itself kept its order around the key.
  std::vector<std::string> notes;
  for (const auto& text : seen) {
    if (text != "x") notes.push_back(text);
  }
  ASSERT_EQ(notes.size(), static_cast<std::size_t>(kQueued + 2));
  for (int i = 0; i < kQueued; ++i)
    EXPECT_EQ(notes[static_cast<std::size_t>(i) + 1], "note:" + std::to_string(i));
}

// A model that posts to itself on every message keeps the queue from ever running dry; typed
// keys and frames still get their turns, and a quit from another thread still ends the run.
TEST(Program, AQueueThatNeverRunsDryStarvesNeitherKeysNorFrames) {
  struct Chain {
    term::Program** Self;
    bool SawKey = false;
    int Frames = 0;
    term::Cmd Init() {
      return [] { return term::Msg(Note{"link"}); };
    }
    term::Cmd Update(const term::Msg& msg) {
      if (const auto* k = msg.As<term::KeyMsg>()) SawKey = SawKey || k->String() == "q";
      if (!msg.Is<Note>()) return {};
      (*Self)->Post(Note{"link"});
      return SawKey && Frames >= 3 ? term::Quit() : term::Cmd();
    }
    std::string View() {
      ++Frames;
      return "frame " + std::to_string(Frames);
    }
  };
  for (const bool byKey : {true, false}) {
    SCOPED_TRACE(byKey ? "ended by the model" : "ended by Quit");
    Pipes pipes;
    term::Program* self = nullptr;
    term::Program program(Chain{&self}, pipes.Options());
    self = &program;
    if (byKey) pipes.Type("q");
    std::thread quitter;
    if (!byKey) {
      quitter = std::thread([&] {
        program.Send(Note{"go"});  // taken: the chain runs
        program.Quit();
      });
    }
    Watchdog dog(program);
    EXPECT_TRUE(program.Run().ok());
    if (quitter.joinable()) quitter.join();
    EXPECT_FALSE(dog.Fired());
    if (byKey) {
      EXPECT_TRUE(program.GetModel<Chain>()->SawKey);
      EXPECT_GE(program.GetModel<Chain>()->Frames, 3);
    }
  }
}

TEST(Program, CommandsAreInspectable) {
  const auto tick = term::Tick(2s, [] { return term::Msg(Note{"t"}); });
  EXPECT_EQ(tick.GetKind(), term::Cmd::Kind::kTick);
  EXPECT_EQ(tick.Delay(), 2s);
  EXPECT_EQ(tick.Run().As<Note>()->Text, "t");
  EXPECT_FALSE(term::Batch({}));
  EXPECT_FALSE(term::Batch({{}, {}}));
  EXPECT_EQ(term::Batch({tick}).GetKind(), term::Cmd::Kind::kTick);
  const auto batch = term::Batch({tick, {}, term::Quit()});
  ASSERT_EQ(batch.GetKind(), term::Cmd::Kind::kBatch);
  ASSERT_EQ(batch.Children().size(), 2u);
  EXPECT_TRUE(batch.Children()[1].Run().Is<term::QuitMsg>());
  EXPECT_FALSE(term::Cmd(std::function<term::Msg()>()));
  // A batch inside a batch is spread into it, in order.
  const auto note = term::Cmd([] { return term::Msg(Note{"n"}); });
  const auto nested = term::Batch({note, term::Batch({tick, {}, term::Quit()}), {}});
  ASSERT_EQ(nested.Children().size(), 3u);
  EXPECT_EQ(nested.Children()[0].Run().As<Note>()->Text, "n");
  EXPECT_EQ(nested.Children()[1].GetKind(), term::Cmd::Kind::kTick);
  EXPECT_EQ(nested.Children()[2].GetKind(), term::Cmd::Kind::kQuit);
}

}  // namespace
