#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace ghost {

// One background agent: a one-shot run of this program in a detached tmux
// session, its output copied into a log file in the project root.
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
// from their metadata files, and tells their state. Safe to use from several
// threads at once; records are handed out as copies.
class GhostManager {
 public:
  explicit GhostManager(std::string projectRoot);
  GhostManager(const GhostManager&) = delete;
  GhostManager& operator=(const GhostManager&) = delete;

  const std::string& ProjectRoot() const { return projectRoot; }
  int MaxAgents() const { return maxAgents; }
  const std::string& Prefix() const { return prefix; }

  // Starts an agent for `task` in session "qv-ghost-N"; fails once the table
  // holds MaxAgents agents, whatever their state.
  std::variant<GhostAgentInfo, qv::Error> Spawn(const std::string& task);
  // Refreshes and returns the agent's status; "unknown" for an unknown id.
  std::string CheckStatus(int64_t id);
  // Ends the agent's session and marks it "killed"; false for an unknown id.
  bool Kill(int64_t id);
  // Every known agent, after picking up metadata files of earlier runs and
  // refreshing each status; ordered by id.
  std::vector<GhostAgentInfo> List();
  // The agent's whole log, or empty text.
  std::string GetOutput(int64_t id);

 private:
  std::string sessionName(int64_t id) const;
  std::string sessionTarget(int64_t id) const;
  std::string fileIn(int64_t id, const char* extension) const;
  void rediscover();

  const std::string projectRoot;
  const int maxAgents = 3;
  const std::string prefix = "qv-ghost";

  // Guards the table and nextID; never held while a program runs.
  std::mutex mu;
  std::map<int64_t, GhostAgentInfo> agents;
  int64_t nextID = 1;

  // Held by whatever adds to the table (Spawn, from its limit check to the
  // insertion, and List's rediscovery), so the limit and the files of an agent
  // being spawned are never seen half-done.
  std::mutex growLock;
};

// A manager with an empty table for the project root.
std::shared_ptr<GhostManager> NewGhostManager(const std::string& projectRoot);

}  // namespace ghost
