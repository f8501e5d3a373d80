/*
 * Runs jobs on detached threads fed from one queue. The pool and its threads share ownership of
 * State, so a thread can go on using it after the pool is gone, and Mu guards its fields.
 */
#include "term/task_pool.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace term {

struct TaskPool::State {
  std::mutex Mu;
  std::condition_variable Cv;
  std::deque<std::function<void()>> Jobs;
  std::size_t Idle = 0;
  bool Stop = false;
};

namespace {

// How long a thread waits for more work before it ends.
constexpr auto kIdleTimeout = std::chrono::seconds(5);

void Work(const std::shared_ptr<TaskPool::State>& state) {
  std::unique_lock lock(state->Mu);
  while (true) {
    ++state->Idle;
    const bool got =
        state->Cv.wait_for(lock, kIdleTimeout, [&] { return state->Stop || !state->Jobs.empty(); });
    --state->Idle;
    // Stop alone does not end a thread: queued jobs are still taken first. A timeout with an empty
    // queue ends it too.
    if (!got || state->Jobs.empty()) return;
    auto job = std::move(state->Jobs.front());
    state->Jobs.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
    }
    job = nullptr;  // release what the job holds before waiting again
    lock.lock();
  }
}

}  // namespace

TaskPool::TaskPool() : state_(std::make_shared<State>()) {}

TaskPool::~TaskPool() {
  std::lock_guard lock(state_->Mu);
  state_->Stop = true;
  state_->Cv.notify_all();
}

void TaskPool::Submit(std::function<void()> job) {
  std::unique_lock lock(state_->Mu);
  state_->Jobs.push_back(std::move(job));
  // Idle also counts threads notified but not yet awake, hence the comparison with the queue
  // length: 1 idle and 2 queued starts a new thread.
  if (state_->Idle >= state_->Jobs.size()) {
    state_->Cv.notify_one();
    return;
  }
  lock.unlock();
  std::thread([state = state_] { Work(state); }).detach();
}

}  // namespace term
