#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/manager.h"
#include "support/scripted_daemon.h"

namespace browsertest {

// Every browser this test process starts keeps its profile under this
// directory (TMPDIR is pointed here before main), which makes our Chromium
// processes recognisable by their command lines.
const std::filesystem::path& ProcessTmpDir();

// Live (not zombie) processes whose command line names a path under `root`.
std::vector<pid_t> LiveChromium(const std::filesystem::path& root = ProcessTmpDir());
// The browser's main process among them (the one without --type=).
std::vector<pid_t> ChromiumMain(const std::filesystem::path& root = ProcessTmpDir());
std::vector<pid_t> ChromiumRenderers(const std::filesystem::path& root = ProcessTmpDir());
// Waits (a bounded while) until none of them is left; true on success.
bool WaitNoChromium(const std::filesystem::path& root = ProcessTmpDir());

// The browser profiles that exist under ProcessTmpDir().
std::vector<std::filesystem::path> ProfileDirs();

// Options for fast tests: no fixed waits and a short element lookup.
browser::Options FastOptions();

// A page written into a temporary folder, and its file URL.
class LocalPage {
 public:
  explicit LocalPage(const std::string& body, const std::string& head = "");
  const std::string& Url() const { return url_; }

 private:
  testsupport::TempDir dir_;
  std::string url_;
};

// The result object of an action that must succeed (a failing test otherwise).
nlohmann::json MustRun(browser::Manager& bm, const std::string& action,
                       const nlohmann::json& args = nlohmann::json::object());
// The failure text of an action that must fail.
std::string MustFail(browser::Manager& bm, const std::string& action,
                     const nlohmann::json& args = nlohmann::json::object());
// The text form of an expression's value, through the eval action.
std::string Eval(browser::Manager& bm, const std::string& expression);

}  // namespace browsertest
