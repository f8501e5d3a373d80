#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "browser/cdp/connection.h"
#include "common/error.h"

namespace cdp {

// A browser process with its DevTools pipe on descriptors 3 and 4, leading a
// process group of its own so that its helpers can be ended with it. It never
// outlives us: the kernel kills it when this process ends, however it ends,
// and the destructor kills the group and reaps the browser.
class BrowserProcess {
 public:
  // Starts `argv` (argv[0] a path) with the environment `env`, `controlFd` as
  // its descriptors 3 and 4 and the null device as its standard streams.
  static std::variant<std::unique_ptr<BrowserProcess>, qv::Error> Start(
      const std::vector<std::string>& argv, const std::vector<std::string>& env, int controlFd);

  ~BrowserProcess();
  BrowserProcess(const BrowserProcess&) = delete;
  BrowserProcess& operator=(const BrowserProcess&) = delete;

  pid_t Pid() const { return pid_; }
  // True once the browser has exited; it stays unreaped until Stop.
  bool WaitExit(Duration timeout);
  // Gives the browser `grace` to exit on its own, then kills what is left of
  // its group and reaps it. Later calls do nothing.
  void Stop(Duration grace);

 private:
  explicit BrowserProcess(pid_t pid) : pid_(pid) {}

  pid_t pid_;
  bool reaped_ = false;
};

}  // namespace cdp
