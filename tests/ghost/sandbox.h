#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/scripted_daemon.h"

namespace ghosttest {

namespace fs = std::filesystem;

// The shell that tmux starts in a new session.
enum class Shell {
  kBashOnce,   // interactive bash with line editing, exits after one command
  kDashStays,  // interactive dash without line editing, stays until killed
};

// Names the shell in test output.
inline void PrintTo(Shell shell, std::ostream* os) {
  *os << (shell == Shell::kBashOnce ? "bash" : "dash");
}

// One call of the stand-in agent.
struct StubCall {
  std::string Pid;
  std::vector<std::string> Argv;  // $0 first
};

// A private world for one test: its own tmux server (TMUX_TMPDIR), a project
// root, a stand-in "quovarine" on PATH and a recording wrapper around tmux.
// Changes this process's environment until destroyed, so tests that use it
// must create it before starting threads.
class Sandbox {
 public:
  explicit Sandbox(Shell shell = Shell::kBashOnce);
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const fs::path& Root() const { return root_; }
  // Where agents keep their files: the state folder's ghosts/.
  fs::path Ghosts() const { return root_ / ".quovarine" / "ghosts"; }
  // Agent `id`'s file there, `extension` ".json" or ".log".
  fs::path AgentFile(int64_t id, const std::string& extension) const {
    return Ghosts() / ("qv-ghost-" + std::to_string(id) + extension);
  }
  // Where the stand-in agent lives on PATH.
  fs::path StubPath() const { return bin_ / "quovarine"; }
  // Writes a copy of the stand-in agent to `path`.
  void CopyStubTo(const fs::path& path) const;

  // While held, stand-in agents wait before their last line and exit.
  void Hold();
  void Release();

  // Every finished record of the stand-in agent, in no particular order.
  std::vector<StubCall> StubCalls() const;

  // Every tmux call made through PATH, in order, without the program name.
  std::vector<std::vector<std::string>> TmuxCalls() const;
  // Makes tmux calls with this subcommand exit with status 3; empty: none.
  void FailTmux(const std::string& subcommand);

  // PATH without tmux (only the stand-in agent), or back to normal.
  void HideTmux(bool hidden);

  // Direct use of the private server, bypassing the wrapper.
  bool SessionExists(const std::string& name) const;
  void NewSession(const std::string& name) const;
  void KillSession(const std::string& name) const;

 private:
  bool realTmux(const std::vector<std::string>& args) const;

  testsupport::TempDir dir_;
  fs::path root_, bin_, wrap_, records_, gate_, calls_, fail_;
  std::string realTmux_;
  std::string normalPath_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// Polls `cond` until it holds or `limit` passes; true when it held.
bool WaitUntil(const std::function<bool()>& cond,
               std::chrono::milliseconds limit = std::chrono::seconds(30));

// The whole file, or nullopt when it cannot be read.
std::optional<std::string> ReadFile(const fs::path& path);

// The parts of a text whose parts each end in a NUL (a process's cmdline).
std::vector<std::string> SplitNul(const std::string& text);

}  // namespace ghosttest
