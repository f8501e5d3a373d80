/*
 * Hands one permission answer from the sending thread to the thread blocked in Receive. The first
 * answer wins, even over a later Close; closing unanswered yields kDenied.
 */
#include "ui/layout/answer.h"

namespace ui {

void AnswerQueue::Send(ipc::Permission answer) {
  {
    std::lock_guard lock(mu_);
    if (answer_ || closed_) return;
    answer_ = answer;
  }
  cv_.notify_all();
}

ipc::Permission AnswerQueue::Receive() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return answer_.has_value() || closed_; });
  return answer_.value_or(ipc::Permission::kDenied);
}

void AnswerQueue::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

}  // namespace ui
