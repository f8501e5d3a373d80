#pragma once
// Holds one thread (the event loop, inside an update) until another lets it
// go: a test that must act while the loop is busy waits until it is held.

#include <future>

namespace testsupport {

class HoldGate {
 public:
  // Called on the thread to hold: says it is held, then waits to be let go.
  void Hold() {
    entered_.set_value();
    released_.wait();
  }
  // Waits until the other thread is held.
  void WaitHeld() { held_.wait(); }
  void Release() { release_.set_value(); }

 private:
  std::promise<void> entered_;
  std::shared_future<void> held_ = entered_.get_future().share();
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
};

}  // namespace testsupport
