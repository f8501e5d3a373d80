#include "term/program.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "term/input.h"
#include "term/renderer.h"
#include "term/task_pool.h"
#include "term/terminal.h"

namespace term {

struct Program::Shared {
  struct Entry {
    Msg Message;
    bool* Taken;  // the waiting sender's flag; null for messages nobody waits on
  };

  std::mutex Mu;
  std::condition_variable TakenCv;
  std::deque<Entry> Queue;
  bool Closed = false;
  bool QuitRequested = false;
  std::thread::id LoopThread;
  int WakeRead = -1;
  int WakeWrite = -1;

  Shared() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      WakeRead = fds[0];
      WakeWrite = fds[1];
    }
  }
  ~Shared() {
    if (WakeRead >= 0) close(WakeRead);
    if (WakeWrite >= 0) close(WakeWrite);
  }

  void Wake() const {
    const char byte = 1;
    [[maybe_unused]] auto r = write(WakeWrite, &byte, 1);  // a full pipe already wakes the loop
  }

  // Queues an entry; false once the program is over. Only the first message into an empty queue
  // wakes the loop: the loop drains the wake pipe before it takes the queue, so a queue that fills
  // again after it was taken always has its wake-up waiting, and a busy sender costs one write per
  // batch rather than one per message.
  bool Push(Entry entry, std::unique_lock<std::mutex>& lock) {
    if (Closed) {
      lock.unlock();  // a dropped message may answer a question as it goes: not under the lock
      return false;
    }
    const bool wake = Queue.empty();
    Queue.push_back(std::move(entry));
    lock.unlock();
    if (wake) Wake();
    return true;
  }

  bool Post(Msg msg) {
    std::unique_lock lock(Mu);
    return Push({std::move(msg), nullptr}, lock);
  }

  bool SendAndWait(Msg msg) {
    std::unique_lock lock(Mu);
    // Waiting on the loop's own thread would wait on ourselves: the loop takes it on a later round.
    if (std::this_thread::get_id() == LoopThread) return Push({std::move(msg), nullptr}, lock);
    bool taken = false;
    if (!Push({std::move(msg), &taken}, lock)) return false;
    lock.lock();
    TakenCv.wait(lock, [&] { return taken || Closed; });
    return taken;
  }

  // Whether messages wait to be taken. The loop asks before it sleeps: their wake-up may have
  // been drained while it was still finishing an earlier batch.
  bool Waiting() {
    std::lock_guard lock(Mu);
    return !Queue.empty();
  }

  // Moves everything queued so far, in order, into the empty batch.
  void TakeAll(std::deque<Entry>& batch) {
    std::lock_guard lock(Mu);
    batch.swap(Queue);
  }

  // Releases the sender waiting on entry, if any: the loop is about to hand it to Update.
  void MarkTaken(const Entry& entry) {
    if (entry.Taken == nullptr) return;
    std::lock_guard lock(Mu);
    *entry.Taken = true;
    TakenCv.notify_all();
  }

  void Close() {
    std::deque<Entry> dropped;  // let go after the lock, as in Push
    std::lock_guard lock(Mu);
    Closed = true;
    dropped.swap(Queue);
    TakenCv.notify_all();
  }
};

namespace {

using Clock = std::chrono::steady_clock;

class EventLoop {
 public:
  EventLoop(detail::ModelBase& model, const ProgramOptions& options,
            std::shared_ptr<Program::Shared> shared)
      : model_(model), options_(options), shared_(std::move(shared)) {
    const int fps = std::max(1, options.MaxFps);
    frameInterval_ = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / fps;
  }

  RunResult Run() {
    TerminalSession session(options_.InputFd, options_.OutputFd, options_.AltScreen);
    std::optional<SignalWatcher> signals;
    if (options_.HandleSignals) signals.emplace();
    RunResult result;
    try {
      Exec(model_.Init());
      if (auto size = session.Size()) Process(*size);
      // The first frame comes before any key: a key typed ahead acts on what is shown.
      if (!quit_) Draw(Clock::now());
      Loop(session, signals ? &*signals : nullptr, result);
    } catch (const std::exception& e) {
      result.Error = e.what();
    } catch (...) {
      result.Error = "unknown exception";
    }
    shared_->Close();
    session.Restore();
    return result;
  }

 private:
  // One round: wait; take the terminal's input first; then a batch of the messages queued by
  // then; then the timers; then a frame, if one is due. A sender that never stops cannot hold up
  // keys or frames: what it posts during a batch waits for the next round, after the next keys.
  void Loop(TerminalSession& session, SignalWatcher* signals, RunResult& result) {
    bool input_open = options_.InputFd >= 0;
    Clock::time_point last_input{};
    while (!quit_) {
      // Sleep until input, a signal, a posted message, a timer, the next frame or the Esc wait;
      // not at all while a batch is left over.
      auto now = Clock::now();
      std::optional<Clock::time_point> deadline;
      auto consider = [&](Clock::time_point t) {
        if (!deadline || t < *deadline) deadline = t;
      };
      if (!batch_.empty() || shared_->Waiting()) consider(now);
      if (!timers_.empty()) consider(timers_.begin()->first);
      if (dirty_) consider(nextFrame_);
      if (decoder_.Pending()) consider(last_input + options_.EscTimeout);
      if (decoder_.InPaste()) consider(last_input + options_.PasteTimeout);
      int timeout_ms = -1;
      if (deadline) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now);
        timeout_ms = static_cast<int>(std::max<std::int64_t>(0, wait.count()));
      }

      pollfd fds[3];
      nfds_t n = 0;
      fds[n++] = {shared_->WakeRead, POLLIN, 0};
      const int signal_index = signals != nullptr ? static_cast<int>(n) : -1;
      if (signals != nullptr) fds[n++] = {signals->Fd(), POLLIN, 0};
      const int input_index = input_open ? static_cast<int>(n) : -1;
      if (input_open) fds[n++] = {options_.InputFd, POLLIN, 0};
      const int ready = poll(fds, n, timeout_ms);
      if (ready < 0 && errno != EINTR) throw std::runtime_error("poll failed");

      if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
        char buf[64];
        while (read(shared_->WakeRead, buf, sizeof buf) > 0) {
        }
      }
      if (signal_index >= 0 && (fds[signal_index].revents & POLLIN) != 0) {
        for (int sig = signals->Next(); sig != 0; sig = signals->Next()) {
          if (sig == SIGWINCH) {
            if (auto size = session.Size()) Process(*size);
          } else {
            result.Error = std::string("stopped by signal ") + strsignal(sig);
            result.Signal = sig;
            quit_ = true;
          }
        }
        if (quit_) break;
      }
      {
        std::lock_guard lock(shared_->Mu);
        if (shared_->QuitRequested) quit_ = true;
      }
      if (quit_) break;

      // Keys before messages: a key typed during a long reply waits for one batch at most.
      if (input_index >= 0 && fds[input_index].revents != 0) {
        char buf[65536];
        const auto got = read(options_.InputFd, buf, sizeof buf);
        if (got > 0) {
          last_input = Clock::now();
          for (auto& key : decoder_.Feed(std::string_view(buf, static_cast<std::size_t>(got)))) {
            Process(std::move(key));
          }
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
          input_open = false;  // end of input: keep running on messages alone
        }
      }
      if (decoder_.Pending() && Clock::now() >= last_input + options_.EscTimeout) {
        for (auto& key : decoder_.Flush()) Process(std::move(key));
      }
      // Without this, a paste whose end mark was lost would swallow every later key.
      if (decoder_.InPaste() && Clock::now() >= last_input + options_.PasteTimeout) {
        for (auto& key : decoder_.EndPaste()) Process(std::move(key));
      }

      ProcessBatch();

      now = Clock::now();
      FireTimers(now);
      // A message of the batch or of a timer may have ended the program.
      if (quit_) break;
      if (dirty_ && now >= nextFrame_) Draw(now);
    }
  }

  // The messages queued when the batch was taken, in order. One that outlasts a frame's time is
  // continued in the next round, so keys and frames keep their pace behind a flood of small
  // messages; new messages wait until it is done, which keeps every message in its place.
  void ProcessBatch() {
    if (batch_.empty()) shared_->TakeAll(batch_);
    const auto stop = Clock::now() + frameInterval_;
    while (!batch_.empty() && !quit_) {
      auto entry = std::move(batch_.front());
      batch_.pop_front();
      shared_->MarkTaken(entry);
      Process(std::move(entry.Message));
      if (Clock::now() >= stop) break;
    }
  }

  void Process(Msg msg) {
    if (quit_) return;
    if (msg.Is<QuitMsg>()) {
      quit_ = true;
      return;
    }
    const auto* size = msg.As<WindowSizeMsg>();
    if (size != nullptr) renderer_.Resize(size->Width, size->Height);
    Exec(model_.Update(msg));
    // A model that counts its changes is drawn only when it has one the screen lacks: a spinner
    // tick or a blink that shows nothing new costs no frame.
    if (size != nullptr || !drawnRevision_ || model_.Revision() != drawnRevision_) dirty_ = true;
  }

  void Exec(const Cmd& cmd) {
    switch (cmd.GetKind()) {
      case Cmd::Kind::kNone:
        return;
      case Cmd::Kind::kQuit:
        quit_ = true;
        return;
      case Cmd::Kind::kBatch:
        for (const auto& child : cmd.Children()) Exec(child);
        return;
      case Cmd::Kind::kTick:
        timers_.emplace(Clock::now() + cmd.Delay(), cmd);
        return;
      case Cmd::Kind::kRun:
        Start(cmd);
        return;
    }
  }

  void Start(const Cmd& cmd) {
    pool_.Submit([cmd, shared = shared_] {
      Msg msg = cmd.Run();
      if (msg) shared->Post(std::move(msg));  // dropped once the program is over
    });
  }

  void FireTimers(Clock::time_point now) {
    while (!timers_.empty() && timers_.begin()->first <= now) {
      Cmd due = timers_.begin()->second;
      timers_.erase(timers_.begin());
      if (due.OnLoop()) {
        Process(due.Run());
      } else {
        Start(due);
      }
    }
  }

  void Draw(Clock::time_point now) {
    drawnRevision_ = model_.Revision();
    const auto bytes = renderer_.Render(model_.View());
    if (!bytes.empty()) WriteAll(options_.OutputFd, bytes);
    dirty_ = false;
    nextFrame_ = now + frameInterval_;
  }

  detail::ModelBase& model_;
  const ProgramOptions& options_;
  std::shared_ptr<Program::Shared> shared_;
  TaskPool pool_;
  InputDecoder decoder_;
  Renderer renderer_;
  std::multimap<Clock::time_point, Cmd> timers_;
  // Messages taken from the queue and not yet handed to Update.
  std::deque<Program::Shared::Entry> batch_;
  Clock::duration frameInterval_{};
  Clock::time_point nextFrame_{};
  // Revision of the model as last drawn; stays empty for a model without one, so every
  // message draws.
  std::optional<std::uint64_t> drawnRevision_;
  bool dirty_ = true;
  bool quit_ = false;
};

}  // namespace

Program::Program(std::unique_ptr<detail::ModelBase> model, ProgramOptions options)
    : model_(std::move(model)), options_(options), shared_(std::make_shared<Shared>()) {}

Program::~Program() {
  shared_->Close();
}

RunResult Program::Run() {
  {
    std::lock_guard lock(shared_->Mu);
    if (shared_->Closed) return {.Error = "program has already run"};
    shared_->LoopThread = std::this_thread::get_id();
  }
  EventLoop loop(*model_, options_, shared_);
  return loop.Run();
}

bool Program::Send(Msg msg) {
  return shared_->SendAndWait(std::move(msg));
}

bool Program::Post(Msg msg) {
  return shared_->Post(std::move(msg));
}

void Program::Quit() {
  {
    std::lock_guard lock(shared_->Mu);
    shared_->QuitRequested = true;
  }
  shared_->Wake();
}

}  // namespace term
