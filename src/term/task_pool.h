#pragma once
// Runs jobs on threads of their own, reusing idle threads, so a job that blocks never delays
// another.

#include <functional>
#include <memory>

namespace term {

class TaskPool {
 public:
  TaskPool();
  // Idle threads end; running jobs finish on their own and their threads end after them.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Starts job on an idle thread, or on a new one when none is idle. Exceptions from the job are
  // swallowed: no exception crosses a thread.
  void Submit(std::function<void()> job);

  struct State;  // shared with the threads, which may outlive the pool

 private:
  std::shared_ptr<State> state_;
};

}  // namespace term
