#include "ui/layout/model.h"

namespace ui {

MainModel NewMainModel(std::shared_ptr<ipc::Client> client,
                       std::shared_ptr<ghost::GhostManager> ghostMgr, std::string projectRoot,
                       std::string configPath, qv::Map opts) {
  MainModel m;
  m.Chat = NewChatModel();
  m.Prompt = NewPromptModel();
  m.Board = NewBoardModel();
  m.Sidebar = NewSidebarModel();
  m.IPCClient = std::move(client);
  m.GhostMgr = std::move(ghostMgr);
  m.ProjectRoot = std::move(projectRoot);
  if (!m.ProjectRoot.empty())
    m.HistoryWriter = std::make_shared<PromptHistoryWriter>(m.ProjectRoot);
  m.ConfigPath = std::move(configPath);
  m.InitOpts = opts.is_object() ? std::move(opts) : qv::Map::object();
  return m;
}

term::Cmd MainModel::Init() {
  // No spinner yet: it runs only while a turn does.
  return term::Batch(
      {term::TextInput::Blink(), connectToAgentCmd(), pollPeriodicCmd(), loadHistoryCmd()});
}

void MainModel::setMode(Mode mode) {
  // The question is drawn only over the chat: coming into view, it is read
  // from now on, and arms afresh (Update sets the timer).
  if (Permission && mode == Mode::kChat && mode_ != Mode::kChat) {
    Permission->ShownAt = Now();
    Permission->Armed = false;
  }
  mode_ = mode;
}

}  // namespace ui
