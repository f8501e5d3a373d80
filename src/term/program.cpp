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
    Msg msg;
    bool* taken;  // the waiting sender's flag; null for messages nobody waits on
  };

  std::mutex mu;
  std::condition_variable taken_cv;
  std::deque<Entry> queue;
  bool closed = false;
  bool quit_requested = false;
  std::thread::id loop_thread;
  int wake_read = -1;
  int wake_write = -1;

  Shared() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      wake_read = fds[0];
      wake_write = fds[1];
    }
  }
  ~Shared() {
    if (wake_read >= 0) close(wake_read);
    if (wake_write >= 0) close(wake_write);
  }

  void Wake() const {
    const char byte = 1;
    [[maybe_unused]] auto r = write(wake_write, &byte, 1);  // a full pipe already wakes the loop
  }

  // Queues a message without waiting; dropped once the program is over.
  void Post(Msg msg) {
    {
      std::lock_guard lock(mu);
      if (closed) return;
      queue.push_back({std::move(msg), nullptr});
    }
    Wake();
  }

  bool SendAndWait(Msg msg) {
    std::unique_lock lock(mu);
    if (closed) return false;
    if (std::this_thread::get_id() == loop_thread) {
      // Waiting here would wait on ourselves: the loop takes it on its next round.
      queue.push_back({std::move(msg), nullptr});
      lock.unlock();
      Wake();
      return true;
    }
    bool taken = false;
    queue.push_back({std::move(msg), &taken});
    Wake();
    taken_cv.wait(lock, [&] { return taken || closed; });
    return taken;
  }

  std::optional<Msg> Take() {
    std::lock_guard lock(mu);
    if (queue.empty()) return std::nullopt;
    auto entry = std::move(queue.front());
    queue.pop_front();
    if (entry.taken != nullptr) {
      *entry.taken = true;
      taken_cv.notify_all();
    }
    return std::move(entry.msg);
  }

  void Close() {
    std::lock_guard lock(mu);
    closed = true;
    queue.clear();
    taken_cv.notify_all();
  }
};

namespace {

using Clock = std::chrono::steady_clock;

class EventLoop {
 public:
  EventLoop(detail::ModelBase& model, const ProgramOptions& options,
            std::shared_ptr<Program::Shared> shared)
      : model_(model), options_(options), shared_(std::move(shared)) {
    const int fps = std::max(1, options.max_fps);
    frameInterval_ = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / fps;
  }

  RunResult Run() {
    TerminalSession session(options_.input_fd, options_.output_fd, options_.alt_screen);
    std::optional<SignalWatcher> signals;
    if (options_.handle_signals) signals.emplace();
    RunResult result;
    try {
      Exec(model_.Init());
      if (auto size = session.Size()) Process(*size);
      Loop(session, signals ? &*signals : nullptr, result);
    } catch (const std::exception& e) {
      result.error = e.what();
    } catch (...) {
      result.error = "unknown exception";
    }
    shared_->Close();
    session.Restore();
    return result;
  }

 private:
  void Loop(TerminalSession& session, SignalWatcher* signals, RunResult& result) {
    bool input_open = options_.input_fd >= 0;
    Clock::time_point last_input{};
    while (!quit_) {
      while (!quit_) {
        auto msg = shared_->Take();
        if (!msg) break;
        Process(*msg);
      }
      {
        std::lock_guard lock(shared_->mu);
        if (shared_->quit_requested) quit_ = true;
      }
      if (quit_) break;

      auto now = Clock::now();
      FireTimers(now);
      // A timer's message may have ended the program.
      if (quit_) break;
      if (dirty_ && now >= nextFrame_) Draw(now);

      // Sleep until input, a signal, a posted message, a timer, the next frame or the Esc wait.
      std::optional<Clock::time_point> deadline;
      auto consider = [&](Clock::time_point t) {
        if (!deadline || t < *deadline) deadline = t;
      };
      if (!timers_.empty()) consider(timers_.begin()->first);
      if (dirty_) consider(nextFrame_);
      if (decoder_.Pending()) consider(last_input + options_.esc_timeout);
      if (decoder_.InPaste()) consider(last_input + options_.paste_timeout);
      int timeout_ms = -1;
      if (deadline) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now);
        timeout_ms = static_cast<int>(std::max<std::int64_t>(0, wait.count()));
      }

      pollfd fds[3];
      nfds_t n = 0;
      fds[n++] = {shared_->wake_read, POLLIN, 0};
      const int signal_index = signals != nullptr ? static_cast<int>(n) : -1;
      if (signals != nullptr) fds[n++] = {signals->Fd(), POLLIN, 0};
      const int input_index = input_open ? static_cast<int>(n) : -1;
      if (input_open) fds[n++] = {options_.input_fd, POLLIN, 0};
      const int ready = poll(fds, n, timeout_ms);
      if (ready < 0 && errno != EINTR) throw std::runtime_error("poll failed");

      if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
        char buf[64];
        while (read(shared_->wake_read, buf, sizeof buf) > 0) {
        }
      }
      if (signal_index >= 0 && (fds[signal_index].revents & POLLIN) != 0) {
        for (int sig = signals->Next(); sig != 0; sig = signals->Next()) {
          if (sig == SIGWINCH) {
            if (auto size = session.Size()) Process(*size);
          } else {
            result.error = std::string("stopped by signal ") + strsignal(sig);
            result.signal = sig;
            quit_ = true;
          }
        }
        if (quit_) break;
      }
      if (input_index >= 0 && fds[input_index].revents != 0) {
        char buf[65536];
        const auto got = read(options_.input_fd, buf, sizeof buf);
        if (got > 0) {
          last_input = Clock::now();
          for (auto& key : decoder_.Feed(std::string_view(buf, static_cast<std::size_t>(got)))) {
            Process(std::move(key));
          }
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
          input_open = false;  // end of input: keep running on messages alone
        }
      }
      if (decoder_.Pending() && Clock::now() >= last_input + options_.esc_timeout) {
        for (auto& key : decoder_.Flush()) Process(std::move(key));
      }
      // Without this, a paste whose end mark was lost would swallow every later key.
      if (decoder_.InPaste() && Clock::now() >= last_input + options_.paste_timeout) {
        for (auto& key : decoder_.EndPaste()) Process(std::move(key));
      }
    }
  }

  void Process(Msg msg) {
    if (quit_) return;
    if (msg.Is<QuitMsg>()) {
      quit_ = true;
      return;
    }
    const auto* size = msg.As<WindowSizeMsg>();
    if (size != nullptr) renderer_.Resize(size->width, size->height);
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
      if (msg) shared->Post(std::move(msg));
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
    if (!bytes.empty()) WriteAll(options_.output_fd, bytes);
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
    std::lock_guard lock(shared_->mu);
    if (shared_->closed) return {.error = "program has already run"};
    shared_->loop_thread = std::this_thread::get_id();
  }
  EventLoop loop(*model_, options_, shared_);
  return loop.Run();
}

bool Program::Send(Msg msg) {
  return shared_->SendAndWait(std::move(msg));
}

void Program::Quit() {
  {
    std::lock_guard lock(shared_->mu);
    shared_->quit_requested = true;
  }
  shared_->Wake();
}

}  // namespace term
