#include "cmd/bridge.h"

#include "ui/layout/messages.h"

namespace cmd {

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
  auto queue = std::make_shared<ui::AnswerQueue>();
  bool taken = false;
  {
    std::lock_guard posting(questionLock);
    {
      std::lock_guard lock(mu);
      if (ended || daemonGone) return ipc::Permission::kDenied;
      waiting.insert(queue);
    }
    taken = send(ui::PermissionConfirmReq{question.Tool, question.Description, question.Arguments,
                                          queue, question.OffersNetwork});
  }
  ipc::Permission answer = taken ? queue->Receive() : ipc::Permission::kDenied;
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
    for (const auto& q : waiting) q->Close();
    waiting.clear();
  }
  std::lock_guard posting(questionLock);
  send(ui::DaemonGoneMsg{message});
}

void Bridge::End() {
  std::unique_lock lock(state_->mu);
  state_->ended = true;
  for (const auto& q : state_->waiting) q->Close();
  state_->waiting.clear();
  state_->idle.wait(lock, [this] { return state_->inFlight == 0; });
}

ipc::IPCCallbacks Bridge::Callbacks() {
  ipc::IPCCallbacks cb;
  std::shared_ptr<State> s = state_;
  cb.OnModelStart = [s] { s->send(ui::ModelStartMsg{}); };
  cb.OnModelEnd = [s](const std::string& content, const std::string& model, const qv::Map& usage) {
    s->send(ui::ModelEndMsg{content, model, usage});
  };
  cb.OnChunk = [s](const std::string& text) { s->send(ui::ChunkMsg{text}); };
  cb.OnToolStart = [s](const std::string& name, const qv::Map& args) {
    s->send(ui::ToolStartMsg{name, args});
  };
  cb.OnToolEnd = [s](const std::string& name, const qv::Map& result) {
    s->send(ui::ToolEndMsg{name, result});
  };
  cb.OnToolOutput = [s](const std::string& name, const std::string& line) {
    s->send(ui::ToolOutputMsg{name, line});
  };
  cb.OnRetry = [s](int64_t attempt, double delay, const std::string& message) {
    s->send(ui::RetryMsg{attempt, delay, message});
  };
  cb.OnError = [s](const std::string& message) { s->send(ui::ErrorMsg{message}); };
  cb.ConfirmPermission = [s](const ipc::PermissionQuestion& question) { return s->ask(question); };
  cb.OnDaemonGone = [s](const std::string& message) { s->gone(message); };
  return cb;
}

}  // namespace cmd
