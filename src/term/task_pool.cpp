#include "term/task_pool.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace term {

struct TaskPool::State {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  std::size_t idle = 0;
  bool stop = false;
};

namespace {

// How long a thread waits for more work before it ends.
constexpr auto kIdleTimeout = std::chrono::seconds(5);

void Work(const std::shared_ptr<TaskPool::State>& state) {
  std::unique_lock lock(state->mu);
  while (true) {
    ++state->idle;
    const bool got =
        state->cv.wait_for(lock, kIdleTimeout, [&] { return state->stop || !state->jobs.empty(); });
    --state->idle;
    if (!got || state->jobs.empty()) return;
    auto job = std::move(state->jobs.front());
    state->jobs.pop_front();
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
  std::lock_guard lock(state_->mu);
  state_->stop = true;
  state_->cv.notify_all();
}

void TaskPool::Submit(std::function<void()> job) {
  std::unique_lock lock(state_->mu);
  state_->jobs.push_back(std::move(job));
  if (state_->idle >= state_->jobs.size()) {
    state_->cv.notify_one();
    return;
  }
  lock.unlock();
  std::thread([state = state_] { Work(state); }).detach();
}

}  // namespace term
