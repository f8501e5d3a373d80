#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ghost/manager.h"
#include "ipc/client.h"
#include "term/cmd.h"
#include "term/key.h"
#include "term/msg.h"
#include "term/textinput.h"
#include "ui/chat/chat.h"
#include "ui/layout/messages.h"
#include "ui/sidebar/sidebar.h"

namespace ui {

// The root model of the full-screen interface. Update changes it in place on
// the event loop; commands copy what they need and never touch it.
class MainModel {
 public:
  ChatModel Chat;
  SidebarModel Sidebar;
  term::TextInput TextInput;
  std::shared_ptr<ipc::Client> IPCClient;
  std::shared_ptr<ghost::GhostManager> GhostMgr;
  std::string ProjectRoot;
  // The folder is not trusted: no program from it runs, and the transcript
  // says so once the agent is ready.
  bool SafeMode = false;
  std::string ConfigPath;
  qv::Map InitOpts;
  int64_t Width = 0;
  int64_t Height = 0;
  bool AgentRunning = false;
  std::optional<ipc::PermissionRequest> PermissionReq;
  // First body row of the permission question shown; clamped when drawn.
  int64_t PermissionScroll = 0;
  bool Initialized = false;
  std::string InitError;
  std::string ActiveEditingFile;
  bool ShowModelSelector = false;
  std::vector<ModelSelectorItem> SelectorModels;
  int64_t SelectedModelIndex = 0;
  bool ShowAutocomplete = false;
  std::vector<SlashCommandInfo> FilteredCmds;
  int64_t SelectedCommand = 0;
  int64_t SpinnerDir = 1;
  int64_t SpinnerPos = 0;
  std::map<std::string, bool> AlwaysAllow;
  bool AllowAllTools = false;
  bool ShowKanban = false;
  std::vector<KanbanTask> KanbanTasks;
  int64_t SelectedColumn = 0;
  int64_t SelectedTaskIndex = 0;
  bool KanbanAddingTask = false;
  term::TextInput KanbanInputTitle;
  bool ShowDebate = false;
  int64_t SelectedDebateAgentID = 0;

  // The start: cursor blink, connect, spinner tick and poll, as one batch.
  term::Cmd Init();
  // Handles one message; returns the command to run, if any.
  term::Cmd Update(const term::Msg& msg);
  // The whole frame.
  std::string View() const;

  // Commands: each runs on a task of its own and yields one message.
  term::Cmd connectToAgentCmd() const;
  term::Cmd pollPeriodicCmd() const;
  term::Cmd fetchModelsCmd() const;
  term::Cmd switchModelCmd(const std::string& modelID) const;
  term::Cmd runCmd(const std::string& text) const;
  term::Cmd compactCmd() const;
  term::Cmd resetCmd() const;
  // Sends "agent.interrupt" from a task of its own; yields nothing.
  void interruptAgent() const;
  // A board change ("kanban.*" call, may be empty) followed by the status call,
  // run away from the event loop; yields BoardRefreshedMsg.
  term::Cmd boardCmd(std::function<void(ipc::Client&)> change) const;

  // "/ghost" and its sub-commands; reports as one "system" entry.
  void handleGhostCommand(const std::string& args);

  // The right-hand panel when the board or the debate view is open.
  std::string KanbanView(int64_t width, int64_t height) const;
  std::string DebateView(int64_t width, int64_t height) const;

 private:
  term::Cmd updateKey(const term::KeyMsg& key);
  // What most handlers end with: input line and completion list.
  term::Cmd commonTail(const term::Msg& msg);
  void copyStatus(const StatusUpdateMsg& s);
  term::Cmd quit();

  // Keys, by mode.
  term::Cmd permissionKey(const term::KeyMsg& key);
  std::string permissionBox(int64_t panelWidth, int64_t height) const;
  std::optional<term::Cmd> completionKey(const term::KeyMsg& key);
  term::Cmd selectorKey(const term::KeyMsg& key);
  term::Cmd normalKey(const term::KeyMsg& key);
  term::Cmd submit();
  term::Cmd boardKey(const term::KeyMsg& key);
  term::Cmd addDialogKey(const term::KeyMsg& key);
  term::Cmd debateKey(const term::KeyMsg& key);
  term::Cmd openBoard();
  void openDebate();
  // A fresh list of the background agents, also kept for the sidebar and the
  // debate view, which draw from the last list rather than ask tmux per frame.
  std::vector<ghost::GhostAgentInfo> listGhostAgents();
};

MainModel NewMainModel(std::shared_ptr<ipc::Client> client,
                       std::shared_ptr<ghost::GhostManager> ghostMgr, std::string projectRoot,
                       std::string configPath, qv::Map opts);

// A one-shot 120 ms timer yielding SpinnerTickMsg.
term::Cmd spinnerTick();

}  // namespace ui
