#include "ipc/browser.h"

namespace ipc {

BrowserManager& GetBrowserManager() {
  // Built once, thread-safely, and never destroyed: the reader task may still
  // run an action while the process exits.
  static BrowserManager* const globalBM = new BrowserManager();
  return *globalBM;
}

std::variant<qv::Map, qv::Error> BrowserManager::Execute(const std::string& /*action*/,
                                                         const qv::Map& /*args*/) {
  std::lock_guard guard(lock);
  return qv::Error("browser control is not available in this build")
      .Wrap("failed to get browser page");
}

void BrowserManager::Close() {
  std::lock_guard guard(lock);
}

}  // namespace ipc
