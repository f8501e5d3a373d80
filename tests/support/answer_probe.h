#pragma once
// Watches the answer a permission question gets, as the daemon link would.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ipc/protocol.h"

namespace testsupport {

class AnswerProbe {
 public:
  // A responder for one question; dropped unanswered it answers "no".
  ipc::PermissionResponder Responder() const {
    return {[s = state_](ipc::PermissionReply p) { s->set(p); }, ipc::Permission::kDenied};
  }
  // The answer, once one was given.
  std::optional<ipc::Permission> Given() const {
    std::lock_guard lock(state_->Mu);
    if (!state_->Answer) return std::nullopt;
    return state_->Answer->Verdict;
  }
  // The words that came with a refusal.
  std::string Reason() const {
    std::lock_guard lock(state_->Mu);
    return state_->Answer ? state_->Answer->Reason : std::string();
  }

 private:
  struct State {
    std::mutex Mu;
    std::optional<ipc::PermissionReply> Answer;
    void set(ipc::PermissionReply p) {
      std::lock_guard lock(Mu);
      if (!Answer) Answer = p;
    }
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace testsupport
