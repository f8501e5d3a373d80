#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ghost/manager.h"
#include "ui/layout/status.h"

namespace ui {

// The status column at the left of the interface. The main model fills it;
// View only reads it.
struct SidebarModel {
  std::string ModelName = "—";
  std::string ProjectName = "—";
  int64_t ContextUsed = 0;
  int64_t ContextWindow = 262144;
  double ContextPct = 0;
  int64_t NeuronsRemaining = 0;
  int64_t NeuronsQuota = 0;  // 0 or less: no quota known
  int Width = 0;
  int Height = 0;
  std::string CurrentTask;
  // Copies of the manager's records as of the last poll, so that a frame never
  // reads a record another task is changing.
  std::vector<ghost::GhostAgentInfo> GhostAgents;
  std::vector<TodoItem> Todos;
  std::string Version;
  // MCP servers ready, of those not disabled; no section while there are none.
  int64_t McpReady = 0;
  int64_t McpServers = 0;
  // The permission mode and what was granted for the session, each grant a
  // tool's name (already inert), or "semua tool".
  std::string Mode = "ask";
  std::vector<std::string> Grants;

  // The bordered block, exactly Width columns by Height rows.
  std::string View() const;
  // The one-line stand-in when the column is folded away: project, model and
  // context, with `hint` (the key that unfolds it) at the right.
  std::string HeaderView(int width, std::string_view hint) const;

 private:
  // The block is drawn again only when what it shows changed: most frames
  // (a cursor blink, a streamed chunk) leave the sidebar as it was.
  std::string draw() const;
  std::string key() const;
  mutable std::string cachedKey_;
  mutable std::string cached_;
};

// A sidebar with its initial values and the version from the environment.
SidebarModel NewSidebarModel();

// A token count as short text: "999", "1.2k", "262.1k".
std::string humanTokens(int64_t n);

// Breaks s into lines of at most maxW cells, as full as they go.
std::string wrapText(const std::string& s, int maxW);

}  // namespace ui
