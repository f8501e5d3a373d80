#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

namespace ui {

// The answer to one permission question: the interface sends one boolean, the
// daemon link's reader waits for it. Closing it answers "no" to a waiter, so a
// question never outlives the interface.
class AnswerQueue {
 public:
  // Delivers the answer; later sends are ignored. Never blocks.
  void Send(bool allowed);
  // Waits for the answer; false once closed without one.
  bool Receive();
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<bool> answer_;
  bool closed_ = false;
};

}  // namespace ui
