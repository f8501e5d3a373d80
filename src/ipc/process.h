#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "common/error.h"

namespace ipc {

// The interpreter that runs the daemon, or empty when there is none:
// QUOVARINE_PYTHON_PATH, the project's virtual environment, then python3 and
// python on the search path. `getenv` is injectable for tests.
std::string FindInterpreter(const std::string& projectRoot,
                            const std::function<const char*(const char*)>& getenv);

// The daemon's environment: ours in order, without the two Python settings that
// the daemon needs, which are appended last.
std::vector<std::string> DaemonEnvironment(const char* const* environ);

// A child process that is reaped by a task of its own, so it never lingers as a
// zombie; a child still running when this is destroyed is killed.
class ChildProcess {
 public:
  // Starts `argv` (argv[0] looked up on PATH when it has no slash) with the
  // given environment, standard input and output taken from the two descriptors
  // and every descriptor above 2 closed in the child.
  static std::variant<std::unique_ptr<ChildProcess>, qv::Error> Spawn(
      const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdinFd,
      int stdoutFd);

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  // Sends the kill signal unless the child has already been reaped.
  void Kill();
  // Waits until the child has been reaped.
  void Wait();

 private:
  explicit ChildProcess(pid_t pid);
  void reap();

  pid_t pid_;
  std::mutex mu_;
  bool reaped_ = false;
  std::thread reaper_;
};

}  // namespace ipc
