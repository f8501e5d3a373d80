#pragma once

#include <mutex>
#include <string>
#include <variant>

#include "common/error.h"

namespace ipc {

// The process-wide browser on which the daemon's browser actions run.
class BrowserManager {
 public:
  // Runs one action; its result object, or a failure whose text goes back to
  // the daemon.
  std::variant<qv::Map, qv::Error> Execute(const std::string& action, const qv::Map& args);
  // Closes the browser, if one was launched.
  void Close();

 private:
  std::mutex lock;
};

// The one BrowserManager, created empty on first use; nothing is launched then.
BrowserManager& GetBrowserManager();

}  // namespace ipc
