#include "ui/layout/answer.h"

namespace ui {

void AnswerQueue::Send(bool allowed) {
  {
    std::lock_guard lock(mu_);
    if (answer_ || closed_) return;
    answer_ = allowed;
  }
  cv_.notify_all();
}

bool AnswerQueue::Receive() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return answer_.has_value() || closed_; });
  return answer_.value_or(false);
}

void AnswerQueue::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

}  // namespace ui
