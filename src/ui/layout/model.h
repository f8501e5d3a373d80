#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ghost/manager.h"
#include "ipc/client.h"
#include "ipc/protocol.h"
#include "term/cmd.h"
#include "term/key.h"
#include "term/msg.h"
#include "ui/chat/chat.h"
#include "ui/chat/history.h"
#include "ui/chat/prompt.h"
#include "ui/debate/debate.h"
#include "ui/kanban/board.h"
#include "ui/layout/messages.h"
#include "ui/permission/permission.h"
#include "ui/selector/selector.h"
#include "ui/sidebar/sidebar.h"

namespace ui {

// What fills the right-hand panel. The permission question is not a mode: it
// is an overlay that may wait over any of them.
enum class Mode { kChat, kModelSelector, kBoard, kDebate };

struct SlashCommand;

// The root model of the full-screen interface: it routes keys and messages to
// the mode that owns them and composes the frame. Update changes it in place
// on the event loop and never does I/O: all of that happens in the commands
// it returns, which copy what they need and never touch the model.
class MainModel {
 public:
  ChatModel Chat;
  PromptModel Prompt;
  SelectorModel Selector;
  BoardModel Board;
  DebateModel Debate;
  std::optional<PermissionModel> Permission;
  SidebarModel Sidebar;
  PromptHistory History;
  // Sent prompts on their way to the history file; null without a project.
  std::shared_ptr<PromptHistoryWriter> HistoryWriter;
  // Prompts sent while a turn runs, oldest first; each is sent when the turn
  // before it ends.
  std::vector<std::string> Queued;

  std::shared_ptr<ipc::Client> IPCClient;
  std::shared_ptr<ghost::GhostManager> GhostMgr;
  std::string ProjectRoot;
  std::string ConfigPath;
  qv::Map InitOpts;
  // The model the agent works with, by ID, as the daemon's status last named
  // it (after /model too); empty until it has. Background agents start with it.
  std::string ModelID;
  // The folder is not trusted: no program from it runs, and the transcript
  // says so once the agent is ready.
  bool SafeMode = false;
  // Continue the newest saved session once the agent is ready.
  bool ResumeAtStart = false;

  int Width = 0;
  int Height = 0;
  bool AgentRunning = false;
  bool Initialized = false;
  std::string InitError;
  std::map<std::string, bool> AlwaysAllow;
  bool AllowAllTools = false;
  // The clock the permission question arms by; tests set their own.
  std::function<std::chrono::steady_clock::time_point()> Now = [] {
    return std::chrono::steady_clock::now();
  };
  // The permission mode the daemon works in ("ask", "auto-edit", "plan"), as
  // it last said; Shift+Tab asks it to switch.
  std::string PermissionMode = "ask";
  // "/trust": records the folder as trusted with its start files; set by the
  // program (absent: the command says it cannot).
  std::function<FolderTrustOutcome()> TrustFolder;
  // A new, unstarted link for a trusted folder, with this run's callbacks and
  // browser; the old one cannot start again once closed.
  std::function<std::shared_ptr<ipc::Client>()> NewTrustedClient;
  // Background agents for the folder once trusted, given the digest of its
  // own build that trust recorded; absent: the manager stays as it is.
  std::function<std::shared_ptr<ghost::GhostManager>(std::optional<std::string>)> TrustedGhosts;
  // Whether the folder's start files are still as trusted; a background
  // agent is handed --trust only then. Called away from the event loop; null:
  // nothing to check.
  std::function<bool()> TrustHolds;
  int SpinnerPos = 0;
  int SpinnerDir = 1;
  // What the activity bar says the turn is doing; empty: "processing".
  std::string Activity;
  // The turn waits for MCP servers: the daemon takes an interrupt now as
  // "stop waiting", and the turn goes on.
  bool WaitingForMcp = false;

  // The smallest terminal the interface draws a frame for.
  static constexpr int kMinWidth = 50;
  static constexpr int kMinHeight = 14;
  // Below this width the sidebar folds into a one-line header.
  static constexpr int kSidebarFoldWidth = 100;

  Mode CurrentMode() const { return mode_; }
  bool SidebarShown() const { return frame_.SidebarShown; }
  // Grows whenever something View draws has changed; the runtime composes a
  // frame only then.
  uint64_t Revision() const { return revision_; }

  // The start: cursor blink, connect and the status poll, as one batch.
  term::Cmd Init();
  // Handles one message; returns the command to run, if any.
  term::Cmd Update(const term::Msg& msg);
  // The whole frame, drawn from the model alone.
  std::string View() const;
  // Works out where the blocks of the frame go, from the terminal's size and
  // what is open. Update does it after every change; callers that change
  // fields directly (tests) call it themselves.
  void Relayout();

  // The right-hand panel when the board or the debate view is open.
  std::string KanbanView(int width, int height) const;
  std::string DebateView(int width, int height) const;

  // Commands: each runs on a task of its own and yields one message.
  term::Cmd connectToAgentCmd() const;
  term::Cmd pollPeriodicCmd() const;
  term::Cmd fetchModelsCmd() const;
  term::Cmd switchModelCmd(const std::string& modelID) const;
  // Asks the daemon to work in `mode`; yields ModeSetMsg.
  term::Cmd setModeCmd(const std::string& mode, const std::string& previous) const;
  // Trusts the folder and starts the daemon anew outside safe mode; yields
  // FolderTrustedMsg.
  term::Cmd trustCmd() const;
  term::Cmd runCmd(const std::string& text) const;
  term::Cmd compactCmd() const;
  term::Cmd resetCmd() const;
  term::Cmd interruptCmd() const;
  // The saved sessions; yields SessionsLoadedMsg.
  term::Cmd listSessionsCmd() const;
  // Continues a saved session (the newest when `id` is empty); yields
  // ActionFinishedMsg "resume".
  term::Cmd resumeCmd(const std::string& id) const;
  // The MCP servers and their tools; yields McpStatusMsg.
  term::Cmd mcpStatusCmd() const;
  // A board change (may be empty) followed by the status call; yields
  // BoardRefreshedMsg.
  term::Cmd boardCmd(BoardChange change) const;
  // The background agents listed afresh; yields GhostsListedMsg.
  term::Cmd listGhostsCmd(GhostsListedMsg::Then then) const;
  // Kills or answers an agent, then lists them again.
  term::Cmd killGhostCmd(int64_t id) const;
  term::Cmd answerGhostCmd(int64_t id, bool yes) const;
  // "/ghost" and its sub-commands; yields one GhostReportMsg.
  term::Cmd ghostCommandCmd(const std::string& args) const;
  // The debate view's log tail and questions, now and then every second
  // while the view stays open.
  term::Cmd debateRefreshCmd(bool now) const;
  // One 120 ms tick of the spinner; yields SpinnerTickMsg.
  term::Cmd spinnerTick() const;
  // The project's prompt history, read; yields HistoryLoadedMsg.
  term::Cmd loadHistoryCmd() const;
  // Writes the queued prompts to the history file; yields HistorySavedMsg.
  term::Cmd saveHistoryCmd() const;

 private:
  friend const std::vector<SlashCommand>& SlashCommands();

  // Starts the debate view's timer chain unless it runs.
  term::Cmd armDebateRefresh();

  // Where the blocks of the frame go, worked out after every change from the
  // terminal's size and what is open, so that the frame always fits.
  struct FrameLayout {
    bool TooSmall = false;
    bool SidebarShown = true;
    int HeaderRows = 0;  // 1 when the sidebar is folded into a header
    int PanelWidth = 0;  // the right-hand blocks, frames included
    int PanelHeight = 0;
    int OverlayRows = 0;  // most rows an overlay may take
  };
  // The block shown between the transcript and the input box, if any, at
  // most `rows` tall.
  std::string overlayView(int rows) const;
  std::string queuedView() const;
  std::string chatPanel() const;

  term::Cmd update(const term::Msg& msg, bool& changed);
  term::Cmd updateKey(const term::KeyMsg& key);
  term::Cmd onToolEvent(const term::Msg& msg);
  term::Cmd onCommandResult(const term::Msg& msg, bool& changed);
  // What most handlers end with: the input line and its completion list.
  term::Cmd commonTail(const term::Msg& msg);
  void copyStatus(const StatusUpdateMsg& s);
  // Draws a resumed session's conversation in place of the transcript.
  void loadSession(const qv::Map& reply);
  void setMode(Mode mode);
  // A turn starts: the spinner runs while it lasts.
  term::Cmd startTurn();
  void note(const std::string& text) { Chat.AppendMessage("system", text); }

  // Keys, by who owns them.
  term::Cmd chatKey(const term::KeyMsg& key);
  std::optional<term::Cmd> completionKey(const term::KeyMsg& key);
  term::Cmd selectorKey(const term::KeyMsg& key);
  term::Cmd permissionKey(const term::KeyMsg& key);
  // Arms the waiting question if it may take answers now; otherwise sets a
  // timer for when it may.
  term::Cmd armPermission();
  term::Cmd boardKey(const term::KeyMsg& key);
  term::Cmd debateKey(const term::KeyMsg& key);
  term::Cmd submit();
  // Sends a prompt or runs a slash command as typed; `text` is trimmed.
  term::Cmd send(const std::string& text);
  // Esc and Ctrl+C: queued prompts go first, then the running turn.
  term::Cmd cancel(bool quitWhenBroken);
  void recall(const std::optional<std::string>& text);
  term::Cmd quit();

  // Slash commands (see slash.cpp); `args` follows the command's name.
  term::Cmd slashModel(std::string_view args);
  term::Cmd slashGhost(std::string_view args);
  term::Cmd slashBoard(std::string_view args);
  term::Cmd slashDebate(std::string_view args);
  term::Cmd slashCompact(std::string_view args);
  term::Cmd slashReset(std::string_view args);
  term::Cmd slashResume(std::string_view args);
  term::Cmd slashMcp(std::string_view args);
  term::Cmd slashPermissions(std::string_view args);
  term::Cmd slashTrust(std::string_view args);

  // Switches to the next mode: ask, auto-edit, plan, ask.
  term::Cmd cycleMode();
  // Shows the mode as the input's label and the grants in the sidebar.
  void syncPermissionView();
  term::Cmd slashQuit(std::string_view args);

  term::Cmd openBoard();
  term::Cmd openDebate();

  Mode mode_ = Mode::kChat;
  // What the selector's list holds.
  enum class Picking { kModel, kSession };
  Picking picking_ = Picking::kModel;
  uint64_t revision_ = 1;
  bool spinnerRunning_ = false;
  // When the latest key came, and whether a timer will arm the question.
  std::chrono::steady_clock::time_point lastKeyAt_{};
  bool armTimerSet_ = false;
  // Whether a daemon of another version was noted; it is said once.
  bool versionNoted_ = false;
  bool debateRefreshing_ = false;
  // The last status refresh failed and said so; said again only after a
  // good one.
  bool statusFailing_ = false;
  bool historyFailing_ = false;
  // The user asked for the other sidebar form than the width gives.
  bool sidebarFlipped_ = false;
  FrameLayout frame_;
};

// The chat's keys as one line of help, and the key that folds the sidebar.
std::string ChatKeyHints();
std::string SidebarKeyHint();

MainModel NewMainModel(std::shared_ptr<ipc::Client> client,
                       std::shared_ptr<ghost::GhostManager> ghostMgr, std::string projectRoot,
                       std::string configPath, qv::Map opts);

}  // namespace ui
