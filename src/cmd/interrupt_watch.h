#pragma once
// SIGINT and SIGTERM during a one-shot run: the first ends the turn (the
// daemon stops its work and the run reports it), a second ends the process
// at once, with status 1.

#include <functional>
#include <thread>

namespace cmd {

class InterruptWatch {
 public:
  // `onFirst` runs on a thread of the watch's own, not in the handler.
  explicit InterruptWatch(std::function<void()> onFirst);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  std::thread waiter_;
};

}  // namespace cmd
