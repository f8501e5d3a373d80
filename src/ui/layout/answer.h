#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

#include "ipc/callbacks.h"

namespace ui {

// The answer to one permission question: the interface sends one answer, the
// daemon link's reader waits for it. Closing it answers "no" to a waiter, so a
// question never outlives the interface.
class AnswerQueue {
 public:
  // Delivers the answer; later sends are ignored. Never blocks.
  void Send(ipc::Permission answer);
  // Waits for the answer; kDenied once closed without one.
  ipc::Permission Receive();
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<ipc::Permission> answer_;
  bool closed_ = false;
};

}  // namespace ui
