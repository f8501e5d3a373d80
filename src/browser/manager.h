#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "common/error.h"

namespace cdp {
class Browser;
class Page;
}  // namespace cdp

namespace browser {

// Where the browser comes from and how long actions may wait.
struct Options {
  // Empty: QUOVARINE_BROWSER_PATH, else the first of chromium, chromium-browser
  // and google-chrome on PATH (Debian's wrapper script skipped for its binary).
  std::string Executable;
  // Finding an element, and then waiting until it is enabled, each up to this.
  std::chrono::milliseconds LookupTimeout{10000};
  // Waiting for a page's load event.
  std::chrono::milliseconds LoadTimeout{30000};
  // Fixed waits: after a navigation, and after a click or an Enter.
  std::chrono::milliseconds NavigateSettle{2000};
  std::chrono::milliseconds ActionSettle{1000};
};

// The browser on which the daemon's browser actions run: one headless
// Chromium and one page, launched by the first action. Actions and Close may
// come from any thread; each waits for the one in progress.
class Manager {
 public:
  explicit Manager(Options options = {});
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Runs one action; its result object, or a failure whose text goes back to
  // the daemon.
  std::variant<qv::Map, qv::Error> Execute(const std::string& action, const qv::Map& args);
  // Closes the browser, if one was launched, after a running action ends.
  void Close();

 private:
  // The page, launching the browser and opening the page first when needed.
  std::variant<cdp::Page*, qv::Error> getPage();
  std::variant<qv::Map, qv::Error> run(cdp::Page& page, const std::string& action,
                                       const qv::Map& args);

  std::unique_ptr<cdp::Browser> browser_;
  std::unique_ptr<cdp::Page> page_;
  std::mutex lock_;  // held for the whole of each action and of Close
  const Options options_;
};

// The browser executable to launch, or empty when none is found. `getenv` is
// injectable for tests.
std::string FindBrowser(const std::function<const char*(const char*)>& getenv);

}  // namespace browser
