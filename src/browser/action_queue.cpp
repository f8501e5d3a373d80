/*
 * Submitting threads and one worker meet at a deque guarded by mu_; the worker runs each action on
 * manager_ outside that lock, so Submit never waits for a page.
 */
#include "browser/action_queue.h"

#include <utility>

namespace browser {

// thread_ is declared last, so everything work() touches is constructed before the thread starts.
ActionQueue::ActionQueue(Options options)
    : manager_(std::move(options)), thread_([this] { work(); }) {}

ActionQueue::~ActionQueue() {
  Close();
}

void ActionQueue::Submit(ipc::BrowserRequest request) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    waiting_.push_back(std::move(request));
  }
  wake_.notify_one();
}

void ActionQueue::Close() {
  std::deque<ipc::BrowserRequest> dropped;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    dropped.swap(waiting_);
  }
  wake_.notify_one();
  // Answered (as dropped) outside the lock: an answer writes to the daemon.
  dropped.clear();
  std::lock_guard closing(closeLock_);
  // A thread cannot join itself, and a later caller finds it already joined.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  manager_.Close();
}

void ActionQueue::work() {
  for (;;) {
    ipc::BrowserRequest request;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [this] { return closed_ || !waiting_.empty(); });
      if (closed_) return;
      request = std::move(waiting_.front());
      waiting_.pop_front();
    }
    ipc::BrowserOutcome outcome;
    // An exception escaping the thread function would terminate the process.
    try {
      outcome = manager_.Execute(request.Action.Action, request.Action.Args);
    } catch (const std::exception& e) {
      outcome = qv::Error(std::string("browser action failed: ") + e.what());
    }
    request.Respond.Answer(std::move(outcome));
  }
}

}  // namespace browser
