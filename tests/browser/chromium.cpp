/*
 * Identifies the Chromium processes and profiles of this test process, and runs browser actions
 * for tests. A private temporary directory, created during static initialisation and exported as
 * TMPDIR, ties the parts together: its path appears in Chromium command lines, so a scan of /proc
 * for that path finds the processes. The process queries filter that one scan, and the bounded
 * wait repeats it until it comes back empty. The action wrappers record a non-fatal test failure
 * on the wrong outcome and return a placeholder, so the calling test keeps running.
 */
#include "chromium.h"

#include <dirent.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace browsertest {
namespace fs = std::filesystem;

namespace {

// Made before main, while the process has one thread, so setenv is safe.
struct ProcessTmp {
  ProcessTmp() {
    std::string pattern = (fs::temp_directory_path() / "qvbt-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer;
    // afterwards the pattern holds the real path.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    Path = pattern;
    // Set only after the path is built, because temp_directory_path itself reads TMPDIR. Child
    // processes inherit the new value.
    setenv("TMPDIR", Path.c_str(), 1);
  }
  ~ProcessTmp() {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    fs::remove_all(Path, ec);
  }
  fs::path Path;
};

// A function-local static is built on first use, so a static initialiser in another source file
// can ask for the directory before this file's own initialisers have run.
ProcessTmp& processTmp() {
  static ProcessTmp tmp;
  return tmp;
}

[[maybe_unused]] const bool kTmpReady = (processTmp(), true);

// A file that cannot be opened, such as one of a process that has just ended, reads as an empty
// string.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Pids with their NUL-separated command lines, for processes that are alive.
std::vector<std::pair<pid_t, std::string>> chromiumUnder(const fs::path& root) {
  std::vector<std::pair<pid_t, std::string>> found;
  // The profile's path is on every command line: as --user-data-dir for the
  // browser and its helpers, in --database for the crash handler.
  std::string marker = root.string() + "/";
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    // Only names that are digits throughout are processes: "123" passes, while "self" stops at its
    // first character.
    if (end == entry->d_name || *end != '\0') continue;
    fs::path dir = fs::path("/proc") / entry->d_name;
    std::string cmdline = readFile(dir / "cmdline");
    if (cmdline.find(marker) == std::string::npos) continue;
    std::string stat = readFile(dir / "stat");
    size_t paren = stat.rfind(')');
    // The state letter follows the command name, which may itself contain ")". In "42 (a) b) S 1"
    // the last parenthesis is the right one, and S is two characters after it.
    if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z') continue;
    found.emplace_back(static_cast<pid_t>(pid), cmdline);
  }
  closedir(proc);
  return found;
}

}  // namespace

const fs::path& ProcessTmpDir() {
  return processTmp().Path;
}

std::vector<pid_t> LiveChromium(const fs::path& root) {
  std::vector<pid_t> pids;
  for (const auto& [pid, cmd] : chromiumUnder(root)) pids.push_back(pid);
  return pids;
}

std::vector<pid_t> ChromiumMain(const fs::path& root) {
  std::vector<pid_t> pids;
  for (const auto& [pid, cmd] : chromiumUnder(root)) {
    if (cmd.find("--remote-debugging-pipe") != std::string::npos &&
        cmd.find("--type=") == std::string::npos) {
      pids.push_back(pid);
    }
  }
  return pids;
}

std::vector<pid_t> ChromiumRenderers(const fs::path& root) {
  std::vector<pid_t> pids;
  for (const auto& [pid, cmd] : chromiumUnder(root)) {
    if (cmd.find("--type=renderer") != std::string::npos) pids.push_back(pid);
  }
  return pids;
}

bool WaitNoChromium(const fs::path& root) {
  // Helpers wind down on their own shortly after the browser; bounded.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!LiveChromium(root).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::vector<fs::path> ProfileDirs() {
  std::vector<fs::path> dirs;
  for (const auto& entry : fs::directory_iterator(ProcessTmpDir())) {
    // rfind with position 0 tests for a prefix without searching the rest of the name.
    if (entry.path().filename().string().rfind("qv-chromium-", 0) == 0)
      dirs.push_back(entry.path());
  }
  return dirs;
}

browser::Options FastOptions() {
  browser::Options options;
  options.LookupTimeout = std::chrono::milliseconds(1500);
  options.LoadTimeout = std::chrono::seconds(30);
  options.NavigateSettle = std::chrono::milliseconds(0);
  options.ActionSettle = std::chrono::milliseconds(0);
  return options;
}

LocalPage::LocalPage(const std::string& body, const std::string& head) {
  fs::path file = dir_.Path() / "page.html";
  testsupport::WriteFile(file, "<!doctype html><html><head><meta charset=\"utf-8\">" + head +
                                   "</head><body>" + body + "</body></html>");
  url_ = "file://" + file.string();
}

nlohmann::json MustRun(browser::Manager& bm, const std::string& action,
                       const nlohmann::json& args) {
  auto r = bm.Execute(action, args);
  if (auto* e = std::get_if<qv::Error>(&r)) {
    ADD_FAILURE() << action << " " << args.dump() << " failed: " << e->Text();
    return nullptr;
  }
  return std::get<qv::Map>(r);
}

std::string MustFail(browser::Manager& bm, const std::string& action, const nlohmann::json& args) {
  auto r = bm.Execute(action, args);
  if (auto* e = std::get_if<qv::Error>(&r)) return e->Text();
  ADD_FAILURE() << action << " " << args.dump() << " succeeded: " << std::get<qv::Map>(r).dump();
  return {};
}

std::string Eval(browser::Manager& bm, const std::string& expression) {
  nlohmann::json r = MustRun(bm, "eval", {{"expression", expression}});
  // MustRun returns null after a failure, so the shape is checked before the value is read.
  if (!r.is_object() || !r.contains("result") || !r["result"].is_string()) return "<failed>";
  return r["result"].get<std::string>();
}

}  // namespace browsertest
