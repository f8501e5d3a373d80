#include "ui/layout/model.h"

namespace ui {

const std::vector<SlashCommandInfo> slashCommands = {
    {"/model", "Ganti model AI yang digunakan"},
    {"/ghost", "Kelola background agent"},
    {"/board", "Buka/tutup papan Kanban proyek (Shortcut: Ctrl+K)"},
    {"/kanban", "Buka/tutup papan Kanban proyek (Shortcut: Ctrl+K)"},
    {"/debate", "Lihat visualisasi diskusi multi-agent (Shortcut: Ctrl+D)"},
    {"/compact", "Kompak/ringkas konteks percakapan"},
    {"/reset", "Reset sesi percakapan baru"},
    {"/q", "Keluar dari quovarine"},
};

MainModel NewMainModel(std::shared_ptr<ipc::Client> client,
                       std::shared_ptr<ghost::GhostManager> ghostMgr, std::string projectRoot,
                       std::string configPath, qv::Map opts) {
  MainModel m;
  m.Chat = NewChatModel();
  m.Sidebar = NewSidebarModel();
  m.IPCClient = std::move(client);
  m.GhostMgr = std::move(ghostMgr);
  m.ProjectRoot = std::move(projectRoot);
  m.ConfigPath = std::move(configPath);
  m.InitOpts = opts.is_object() ? std::move(opts) : qv::Map::object();

  m.TextInput.SetPlaceholder("Ketik perintah atau / untuk melihat menu...");
  m.TextInput.SetPrompt(" ❯ ");
  m.TextInput.SetPromptStyle(term::Style().Foreground("#00E5FF").Bold());
  m.TextInput.SetCharLimit(1000);
  m.TextInput.SetWidth(80);
  // The blink starts from Init's batch; focusing here only marks the input.
  (void)m.TextInput.Focus();

  m.KanbanInputTitle.SetPlaceholder("Judul task baru...");
  m.KanbanInputTitle.SetPrompt(" ✏️  ");
  m.KanbanInputTitle.SetPromptStyle(term::Style().Foreground("#FBBF24").Bold());
  m.KanbanInputTitle.SetCharLimit(200);
  m.KanbanInputTitle.SetWidth(50);
  return m;
}

term::Cmd MainModel::Init() {
  return term::Batch(
      {term::TextInput::Blink(), connectToAgentCmd(), spinnerTick(), pollPeriodicCmd()});
}

}  // namespace ui
