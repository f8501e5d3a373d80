#include "cmd/bridge.h"

#include <optional>

namespace cmd {

// Where the reader waits for the interface's answer to one question.
struct Bridge::State::Waiter {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<ipc::Permission> answer;

  void give(ipc::Permission value) {
    {
      std::lock_guard lock(mu);
      if (answer) return;
      answer = value;
    }
    cv.notify_all();
  }
  ipc::Permission take() {
    std::unique_lock lock(mu);
    cv.wait(lock, [this] { return answer.has_value(); });
    return *answer;
  }
};

Bridge::Bridge(Post post) : state_(std::make_shared<State>()) {
  state_->post = std::move(post);
}

bool Bridge::State::send(term::Msg msg) {
  {
    std::lock_guard lock(mu);
    if (ended) return false;
    ++inFlight;
  }
  const bool taken = post(std::move(msg));
  std::lock_guard lock(mu);
  if (--inFlight == 0) idle.notify_all();
  return taken;
}

ipc::Permission Bridge::State::ask(const ipc::PermissionQuestion& question) {
  auto queue = std::make_shared<Waiter>();
  bool taken = false;
  {
    std::lock_guard posting(questionLock);
    {
      std::lock_guard lock(mu);
      if (ended || daemonGone) return ipc::Permission::kDenied;
      waiting.insert(queue);
    }
    // An answer the interface drops (it ends, the question is let go) is "no".
    ipc::Responder<ipc::Permission> respond(
        [queue](ipc::Permission answer) { queue->give(answer); }, ipc::Permission::kDenied);
    taken = send(ipc::PermissionRequest{question, std::move(respond)});
  }
  ipc::Permission answer = taken ? queue->take() : ipc::Permission::kDenied;
  std::lock_guard lock(mu);
  waiting.erase(queue);
  return answer;
}

void Bridge::State::gone(const std::string& message) {
  {
    std::lock_guard lock(mu);
    daemonGone = true;
    // Nobody is left to hear these answers; the reader waiting for one is
    // let go and finds the link ended.
    for (const auto& q : waiting) q->give(ipc::Permission::kDenied);
    waiting.clear();
  }
  std::lock_guard posting(questionLock);
  send(ipc::DaemonGone{message});
}

void Bridge::End() {
  std::unique_lock lock(state_->mu);
  state_->ended = true;
  for (const auto& q : state_->waiting) q->give(ipc::Permission::kDenied);
  state_->waiting.clear();
  state_->idle.wait(lock, [this] { return state_->inFlight == 0; });
}

ipc::IPCCallbacks Bridge::Callbacks() {
  ipc::IPCCallbacks cb;
  std::shared_ptr<State> s = state_;
  cb.OnModelStart = [s] { s->send(ipc::ModelStart{}); };
  cb.OnModelEnd = [s](const std::string& content, const std::string& model, const qv::Map& usage) {
    s->send(ipc::ModelEnd{content, model, usage});
  };
  cb.OnChunk = [s](const std::string& text) { s->send(ipc::Chunk{text}); };
  cb.OnToolStart = [s](const std::string& name, const qv::Map& args) {
    s->send(ipc::ToolStart{name, args});
  };
  cb.OnToolEnd = [s](const std::string& name, const qv::Map& result) {
    s->send(ipc::ToolEnd{name, result});
  };
  cb.OnToolOutput = [s](const std::string& name, const std::string& line) {
    s->send(ipc::ToolOutput{name, line});
  };
  cb.OnRetry = [s](int64_t attempt, double delay, const std::string& message) {
    s->send(ipc::Retry{attempt, delay, message});
  };
  cb.OnError = [s](const std::string& message) { s->send(ipc::DaemonError{message}); };
  cb.ConfirmPermission = [s](const ipc::PermissionQuestion& question) { return s->ask(question); };
  cb.OnDaemonGone = [s](const std::string& message) { s->gone(message); };
  return cb;
}

}  // namespace cmd
