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

  enum class Intent { kNone, kClose, kKill, kAnswerYes, kAnswerNo, kSelected };

  Intent Key(const term::KeyMsg& key, const std::vector<ghost::GhostAgentInfo>& agents);
  void Refreshed(const DebateRefreshedMsg& msg);
  std::string View(const std::vector<ghost::GhostAgentInfo>& agents, int width, int height) const;
};

// How many log lines the view shows on a screen `height` rows tall.
int DebateLogLines(int height);

}  // namespace ui
