#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ghost/manager.h"
#include "term/key.h"
#include "ui/layout/messages.h"

namespace ui {

// The debate view: the background agents on the left, the selected one's log
// on the right. It draws the agents it is given and the log tail its refresh
// command last read; it reads nothing itself.
struct DebateModel {
  int64_t SelectedDebateAgentID = 0;
  // The log tail last read, and whose it is.
  std::optional<std::string> LogTail;
  int64_t LogAgentID = 0;
  // Running agents whose last question waits for an answer.
  std::set<int64_t> Awaiting;
  // The time of the last refresh; run times are counted to it.
  std::chrono::system_clock::time_point Now;

  // The user picked the agent shown (←/→) since the view opened; until then
  // the view shows whichever agent needs it most.
  bool Chosen = false;

  enum class Intent { kNone, kClose, kKill, kAnswerYes, kAnswerNo, kSelected };

  Intent Key(const term::KeyMsg& key, const std::vector<ghost::GhostAgentInfo>& agents);
  // Selects the agent to show from a fresh list, as the view opens or after a
  // kill: one whose question waits, else the newest running, else the newest;
  // 0 without agents. The user's pick starts afresh.
  void Pick(const std::vector<ghost::GhostAgentInfo>& agents);
  // Takes a refresh in. The log is taken only when it is the selected
  // agent's: a timer's read armed before the selection changed brings
  // another's. Until the user picks, a question that waits elsewhere moves
  // the selection there; true when it did, and the new agent's log is still
  // to be read.
  bool Refreshed(const DebateRefreshedMsg& msg, const std::vector<ghost::GhostAgentInfo>& agents);
  std::string View(const std::vector<ghost::GhostAgentInfo>& agents, int width, int height) const;
};

// How many log lines the view shows on a screen `height` rows tall.
int DebateLogLines(int height);

}  // namespace ui
