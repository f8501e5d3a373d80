#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "browser/manager.h"
#include "ipc/protocol.h"

namespace browser {

// Carries out the daemon's browser actions on a thread of its own, so that
// the daemon link never waits for a page: one action at a time, in the order
// they arrived, each answered through its responder.
class ActionQueue {
 public:
  explicit ActionQueue(Options options = {});
  // Closes.
  ~ActionQueue();
  ActionQueue(const ActionQueue&) = delete;
  ActionQueue& operator=(const ActionQueue&) = delete;

  // Queues one action behind those before it; from any thread. After Close
  // the request is dropped, which its responder answers as it was told.
  void Submit(ipc::BrowserRequest request);

  // Stops taking actions, drops those not started, waits for the running one
  // and then closes the browser. Safe from any thread, more than once.
  void Close();

 private:
  void work();

  Manager manager_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<ipc::BrowserRequest> waiting_;
  bool closed_ = false;
  // Held while Close waits for the thread, which only one caller may join.
  std::mutex closeLock_;
  std::thread thread_;
};

}  // namespace browser
