#pragma once
// Watches the answer a permission question gets, as the daemon link would.

#include <memory>
#include <mutex>
#include <optional>

#include "ipc/protocol.h"

namespace testsupport {

class AnswerProbe {
 public:
  // A responder for one question; dropped unanswered it answers "no".
  ipc::Responder<ipc::Permission> Responder() const {
    return {[s = state_](ipc::Permission p) { s->set(p); }, ipc::Permission::kDenied};
  }
  // The answer, once one was given.
  std::optional<ipc::Permission> Given() const {
    std::lock_guard lock(state_->Mu);
    return state_->Answer;
  }

 private:
  struct State {
    std::mutex Mu;
    std::optional<ipc::Permission> Answer;
    void set(ipc::Permission p) {
      std::lock_guard lock(Mu);
      if (!Answer) Answer = p;
    }
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace testsupport
