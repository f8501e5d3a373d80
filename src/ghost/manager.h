#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "ghost/run_flags.h"

namespace ghost {

// One background agent: a one-shot run of this program in a detached tmux
// session, its output copied into a log file in the state folder
// (.quovarine/ghosts/qv-ghost-N.log; agents of earlier versions kept theirs
// in the project root as .qv-ghost-N.log).
struct GhostAgentInfo {
  int64_t ID = 0;
  std::string Task;
  std::string Status;  // "running", "completed" or "killed"
  std::chrono::system_clock::time_point StartedAt;
  std::string LogFile;  // full path

  // Seconds since StartedAt, fraction included, while Status is "running"; otherwise 0.
  double Runtime(
      std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;
};

// JSON members id, task, status, started_at (RFC 3339, UTC) and log_file.
void to_json(nlohmann::json& out, const GhostAgentInfo& info);

// Starts background agents in tmux sessions, finds those of earlier runs again
// from their metadata files (in .quovarine/ghosts/, and those of earlier
// versions in the project root), and tells their state. Safe to use from
// several threads at once; records are handed out as copies.
class GhostManager {
 public:
  // Agents run the project's own build, ./quovarine-cli in the project root,
  // only while its content's SHA-256 is `ownBuildSha256` (what trust recorded
  // for the folder); otherwise, and without one (a folder not trusted), the
  // installed "quovarine".
  explicit GhostManager(std::string projectRoot,
                        std::optional<std::string> ownBuildSha256 = std::nullopt);
  GhostManager(const GhostManager&) = delete;
  GhostManager& operator=(const GhostManager&) = delete;

  const std::string& ProjectRoot() const { return projectRoot_; }
  // Where new agents' files go: <root>/.quovarine/ghosts.
  const std::string& GhostsDir() const { return ghostsDir_; }

  // The flags agents start with, as the session that starts them runs; none
  // until set.
  void SetRunFlags(RunFlags flags);
  RunFlags Flags() const;
  int MaxAgents() const { return maxAgents_; }
  const std::string& Prefix() const { return prefix_; }

  // Starts an agent for `task` in session "qv-ghost-N", N above the number of
  // every agent known, those of earlier runs included; fails while MaxAgents
  // agents are running, and when the state folder cannot be had (a link, or
  // not writable): its files are never put anywhere else.
  std::variant<GhostAgentInfo, qv::Error> Spawn(const std::string& task);
  // The same with these flags in place of Flags(): the interface knows the
  // session's model and mode as they are now.
  std::variant<GhostAgentInfo, qv::Error> Spawn(const std::string& task, const RunFlags& flags);
  // Refreshes and returns the agent's status; "unknown" for an unknown id.
  // The session of a completed agent is not asked about again.
  std::string CheckStatus(int64_t id);
  // Ends the agent's session and marks it "killed"; false for an unknown id.
  bool Kill(int64_t id);
  // Every known agent, after picking up metadata files of earlier runs and
  // refreshing each status; ordered by id.
  std::vector<GhostAgentInfo> List();
  // The agent's whole log, or empty text.
  std::string GetOutput(int64_t id);
  // Whether the agent, as last seen running, asks permission and waits for a
  // line on its terminal: its log ends with kPermissionPrompt (and perhaps
  // more spaces) and has not been answered at this length. Reads only the end
  // of the log, and runs no program.
  bool AwaitingAnswer(int64_t id);
  // Types "y" or "n" and Enter into the agent's session if it awaits an
  // answer; true when typed. Once answered, the same question is not
  // answered again.
  bool Answer(int64_t id, bool yes);

 private:
  std::string sessionName(int64_t id) const;
  std::string sessionTarget(int64_t id) const;
  // An agent file of an earlier version, in the project root.
  std::string legacyFile(int64_t id, const char* extension) const;
  void rediscover();
  // The log's size when it ends with a question, or nullopt.
  std::optional<int64_t> pendingQuestion(int64_t id);

  const std::string projectRoot_;
  const std::string ghostsDir_;
  const std::optional<std::string> ownBuildSha256_;
  const int maxAgents_ = 3;
  const std::string prefix_ = "qv-ghost";

  // Guards the table, nextId_ and flags_; never held while a program runs.
  mutable std::mutex mu_;
  RunFlags flags_;
  std::map<int64_t, GhostAgentInfo> agents_;
  int64_t nextId_ = 1;
  // The log's size when each agent was last answered.
  std::map<int64_t, int64_t> answeredAt_;

  // Held by whatever adds to the table (Spawn, from its limit check to the
  // insertion, and List's rediscovery), so the limit and the files of an agent
  // being spawned are never seen half-done.
  std::mutex growLock_;
};

// A manager with an empty table for the project root.
std::shared_ptr<GhostManager> NewGhostManager(
    const std::string& projectRoot, std::optional<std::string> ownBuildSha256 = std::nullopt);

}  // namespace ghost
