#include "cmd/bridge.h"

#include "ui/layout/messages.h"

namespace cmd {

bool Bridge::post(term::Msg msg) {
  {
    std::lock_guard lock(mu_);
    if (ended_) return false;
    ++inFlight_;
  }
  const bool taken = post_(std::move(msg));
  {
    std::lock_guard lock(mu_);
    --inFlight_;
  }
  idle_.notify_all();
  return taken;
}

void Bridge::End() {
  std::unique_lock lock(mu_);
  ended_ = true;
  for (const auto& q : waiting_) q->Close();
  waiting_.clear();
  idle_.wait(lock, [this] { return inFlight_ == 0; });
}

ipc::IPCCallbacks Bridge::Callbacks() {
  ipc::IPCCallbacks cb;
  cb.OnModelStart = [this] { post(ui::ModelStartMsg{}); };
  cb.OnModelEnd = [this](const std::string& content, const std::string& model,
                         const qv::Map& usage) {
    post(ui::ModelEndMsg{content, model, usage});
  };
  cb.OnChunk = [this](const std::string& text) { post(ui::ChunkMsg{text}); };
  cb.OnToolStart = [this](const std::string& name, const qv::Map& args) {
    post(ui::ToolStartMsg{name, args});
  };
  cb.OnToolEnd = [this](const std::string& name, const qv::Map& result) {
    post(ui::ToolEndMsg{name, result});
  };
  cb.OnToolOutput = [this](const std::string& name, const std::string& line) {
    post(ui::ToolOutputMsg{name, line});
  };
  cb.OnRetry = [this](int64_t attempt, double delay, const std::string& message) {
    post(ui::RetryMsg{attempt, delay, message});
  };
  cb.OnError = [this](const std::string& message) { post(ui::ErrorMsg{message}); };
  cb.ConfirmPermission = [this](const std::string& name, const std::string& description,
                                const qv::Map& args) {
    auto queue = std::make_shared<ui::AnswerQueue>();
    {
      std::lock_guard lock(mu_);
      if (ended_) return false;
      waiting_.insert(queue);
    }
    bool allowed = false;
    if (post(ui::PermissionConfirmReq{name, description, args, queue})) {
      allowed = queue->Receive();
    }
    std::lock_guard lock(mu_);
    waiting_.erase(queue);
    return allowed;
  };
  return cb;
}

}  // namespace cmd
