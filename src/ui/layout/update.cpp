#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "common/map_fields.h"
#include "term/key.h"
#include "term/safe_text.h"
#include "term/text.h"
#include "ui/codepoints.h"
#include "ui/layout/model.h"
#include "ui/sidebar/permission_mode.h"
#include "ui/version.h"

namespace ui {
namespace {

constexpr const char* kCheckoutSessionNote =
    "Sesi ini berasal dari file yang dilacak git di project: siapa pun yang bisa commit "
    "mungkin menulisnya. Model diberi tahu bahwa ringkasannya adalah teks dari luar.";

// The verb a file tool shows, or empty for any other tool.
const char* fileVerb(const std::string& name) {
  if (name == "read_file") return "read";
  if (name == "patch_file" || name == "edit_file" || name == "multi_edit") return "edit";
  if (name == "write_file") return "write";
  return "";
}

// A tool result's `ok`: only an explicit false is a failure.
bool resultOK(const qv::Map& result) {
  if (!result.is_object()) return true;
  auto it = result.find("ok");
  return it == result.end() || !it->is_boolean() || it->get<bool>();
}

// Why a tool failed, as its result says; empty when it does not.
std::string resultError(const qv::Map& result) {
  if (!result.is_object()) return {};
  auto it = result.find("error");
  return it == result.end() || it->is_null() ? std::string() : qv::FormatValue(*it);
}

// What a file tool's result says it changed; none when it says nothing.
std::optional<FileChange> fileChange(const qv::Map& result) {
  const qv::Map* added = qv::Member(result, "added");
  const qv::Map* removed = qv::Member(result, "removed");
  if (added == nullptr || !added->is_number() || removed == nullptr || !removed->is_number()) {
    return std::nullopt;
  }
  return FileChange{qv::IntegerField(result, "added"), qv::IntegerField(result, "removed"),
                    qv::TextField(result, "diff"), qv::IntegerField(result, "diff_omitted")};
}

// A saved session on one row: when it started (local time), its turns and
// its first prompt.
std::string sessionLabel(const ipc::SessionInfo& s) {
  std::string when = s.Started;
  std::tm utc{};
  if (strptime(s.Started.c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc) != nullptr) {
    const std::time_t at = timegm(&utc);
    std::tm local{};
    char text[32];
    if (localtime_r(&at, &local) != nullptr &&
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) > 0) {
      when = text;
    }
  }
  const std::string size = s.TooLarge ? "terlalu besar (" + std::to_string(s.Bytes >> 20) + " MiB)"
                                      : std::to_string(s.Turns) + " giliran";
  return (when.empty() ? "" : when + " · ") + size + " · " + (s.Current ? "(sesi ini) " : "") +
         (s.FromCheckout ? "(dari checkout) " : "") + s.FirstPrompt;
}

const char* mcpStateWord(const std::string& state) {
  if (state == "ready") return "siap";
  if (state == "starting") return "memulai";
  if (state == "failed") return "gagal";
  if (state == "disabled") return "nonaktif";
  return nullptr;
}

// "/mcp": each server on a row, its tools and the tools it left out below it,
// every row cut to `width` cells (none when 0) so the listing keeps its shape.
std::string mcpListing(const std::vector<ipc::McpServer>& servers, const std::string& configPath,
                       int width) {
  if (servers.empty()) {
    const std::string file =
        configPath.empty() ? "~/.config/quovarine/config.yaml" : term::InertRow(configPath);
    return "Belum ada server MCP. Daftarkan di bagian mcp: file pengaturan " + file +
           " (atau file lain dengan --config).";
  }
  std::vector<std::string> rows{"Server MCP (" + std::to_string(servers.size()) + "):"};
  for (const auto& s : servers) {
    const char* word = mcpStateWord(s.State);
    std::string row =
        "  " + term::InertRow(s.Name) + " — " + (word ? word : term::InertRow(s.State));
    if (!s.Reason.empty()) row += ": " + term::InertRow(s.Reason);
    if (s.Trusted) row += " · dipercaya";
    if (s.State == "ready") row += " · " + std::to_string(s.Tools.size()) + " tool";
    if (!s.ServerName.empty()) {
      row += " · " + term::InertRow(s.ServerName);
      if (!s.ServerVersion.empty()) row += " " + term::InertRow(s.ServerVersion);
    }
    if (!s.ProtocolVersion.empty()) row += " · protokol " + term::InertRow(s.ProtocolVersion);
    rows.push_back(std::move(row));
    for (const auto& t : s.Tools) {
      row = "      " + term::InertRow(t.Name.empty() ? t.Remote : t.Name);
      if (!t.Description.empty()) row += ": " + term::InertRow(t.Description);
      rows.push_back(std::move(row));
    }
    for (const auto& t : s.SkippedTools) {
      rows.push_back("      dilewati: " + term::InertRow(t.Tool) + " (" + term::InertRow(t.Reason) +
                     ")");
    }
  }
  std::string out;
  for (const auto& row : rows) {
    if (!out.empty()) out += '\n';
    out += width > 0 ? term::Shorten(row, width) : row;
  }
  return out;
}

}  // namespace

void MainModel::loadSession(const qv::Map& reply) {
  Chat.Clear();
  constexpr auto text = qv::TextField;
  if (const int64_t omitted = qv::IntegerField(reply, "omitted"); omitted > 0) {
    note(std::to_string(omitted) + " entri lama tidak ditampilkan.");
  }
  auto messages = reply.find("messages");
  if (messages != reply.end() && messages->is_array()) {
    for (const auto& m : *messages) {
      if (!m.is_object()) continue;
      const std::string role = text(m, "role");
      if (role == "user" || role == "assistant") {
        Chat.AppendMessage(role, text(m, "content"));
      } else if (role == "summary") {
        note("Ringkasan percakapan sebelumnya:\n" + text(m, "content"));
      } else if (role == "tool") {
        ToolCall call;
        call.Name = text(m, "name");
        call.Verb = fileVerb(call.Name);
        if (!call.Verb.empty()) call.Path = text(m, "path");
        Chat.StartTool(std::move(call));
        auto ok = m.find("ok");
        Chat.EndTool(text(m, "name"), ok == m.end() || !ok->is_boolean() || ok->get<bool>(),
                     text(m, "error"));
      }
    }
  }
  std::string said =
      "Sesi dilanjutkan: " + std::to_string(qv::IntegerField(reply, "turns")) + " giliran";
  if (const int64_t skipped = qv::IntegerField(reply, "skipped"); skipped > 0) {
    said += ", " + std::to_string(skipped) + " baris rusak dilewati";
  }
  note(said + ".");
  if (const qv::Map* tracked = qv::Member(reply, "from_checkout");
      tracked != nullptr && tracked->is_boolean() && tracked->get<bool>()) {
    note(kCheckoutSessionNote);
  }
}

void MainModel::copyStatus(const StatusUpdateMsg& s) {
  Sidebar.ModelName = s.ModelName;
  // "?" is a status that named no model: the one named last still holds.
  if (s.ModelName != "?") ModelID = s.ModelName;
  Sidebar.ProjectName = s.ProjectName;
  Sidebar.ContextUsed = s.ContextUsed;
  Sidebar.ContextWindow = s.ContextWindow;
  Sidebar.ContextPct = s.ContextPct;
  Sidebar.NeuronsRemaining = s.NeuronsRemaining;
  Sidebar.NeuronsQuota = s.NeuronsQuota;
  Sidebar.Todos = s.Todos;
  Board.KanbanTasks = s.KanbanTasks;
  Sidebar.Version = s.Version;
  if (!versionNoted_ && !s.DaemonVersion.empty() && s.DaemonVersion != BuildVersion()) {
    // A daemon and a front end of two builds may not speak the same protocol: said once.
    versionNoted_ = true;
    note("versi daemon " + term::InertRow(s.DaemonVersion) + " berbeda dari versi front end " +
         std::string(BuildVersion()) + "; pasang keduanya dari build yang sama");
  }
  Sidebar.McpReady = s.McpReady;
  Sidebar.McpServers = s.McpServers;
  // Only a mode this interface knows is shown; a daemon without modes says none.
  if (KnownPermissionMode(s.Mode)) PermissionMode = s.Mode;
}

term::Cmd MainModel::commonTail(const term::Msg& msg) {
  term::Cmd cmd;
  // Until the question takes answers, keys are the input box's.
  if (!Permission || !Permission->Armed) cmd = Prompt.Input.Update(msg);
  Prompt.Refresh(mode_ != Mode::kModelSelector);
  return cmd;
}

term::Cmd MainModel::Update(const term::Msg& msg) {
  bool changed = true;
  const bool blink = msg.Is<term::CursorBlinkMsg>() || msg.Is<term::CursorBlinkStartMsg>();
  const uint64_t inputBefore = Prompt.Input.Revision();
  const uint64_t titleBefore = Board.KanbanInputTitle.Revision();
  const int widthBefore = Width, heightBefore = Height;
  term::Cmd cmd = update(msg, changed);
  if (blink) {
    // The cursor's blink costs a frame only where that cursor is drawn.
    const bool inputShown = mode_ == Mode::kModelSelector || mode_ == Mode::kChat;
    const bool titleShown = mode_ == Mode::kBoard && Board.KanbanAddingTask;
    changed = (inputShown && Prompt.Input.Revision() != inputBefore) ||
              (titleShown && Board.KanbanInputTitle.Revision() != titleBefore);
  }
  if (changed || Width != widthBefore || Height != heightBefore) {
    Relayout();
    ++revision_;
  }
  // A question that came into view again needs its timer.
  if (Permission && !Permission->Armed && !armTimerSet_ && mode_ == Mode::kChat) {
    cmd = term::Batch({std::move(cmd), armPermission()});
  }
  return cmd;
}

term::Cmd MainModel::update(const term::Msg& msg, bool& changed) {
  if (const auto* key = msg.As<term::KeyMsg>()) return updateKey(*key);

  if (const auto* size = msg.As<term::WindowSizeMsg>()) {
    Width = Bounded(size->Width);
    Height = Bounded(size->Height);
    return commonTail(msg);
  }
  if (const auto* wait = msg.As<ipc::McpWait>()) {
    Activity = term::InertRow(wait->Text());
    WaitingForMcp = true;
    return commonTail(msg);
  }
  if (msg.Is<ipc::ModelStart>()) {
    Activity.clear();
    WaitingForMcp = false;
    return term::Batch({startTurn(), commonTail(msg)});
  }
  if (const auto* chunk = msg.As<ipc::Chunk>()) {
    Chat.AppendMessage("assistant", chunk->Text);
    return commonTail(msg);
  }
  if (msg.Is<ipc::ToolStart>() || msg.Is<ipc::ToolOutput>() || msg.Is<ipc::ToolEnd>()) {
    return onToolEvent(msg);
  }
  if (const auto* retry = msg.As<ipc::Retry>()) {
    char delay[64];
    std::snprintf(delay, sizeof delay, "%.0f", retry->Delay);
    note("retry #" + std::to_string(retry->Attempt) + " (" + delay + "s) " + retry->Message);
    return commonTail(msg);
  }
  const auto* error = msg.As<ErrorMsg>();
  const auto* daemonError = msg.As<ipc::DaemonError>();
  if (error != nullptr || daemonError != nullptr) {
    const std::string& text = error != nullptr ? error->Message : daemonError->Message;
    // Only our own start can fail the connection. The daemon may note
    // something (a tool server that failed) as soon as it has answered, which
    // can reach the loop before that answer does.
    if (!Initialized && error != nullptr) InitError = text;
    note("error: " + text);
    return commonTail(msg);
  }
  if (const auto* end = msg.As<ipc::ModelEnd>()) {
    Sidebar.CurrentTask.clear();
    Chat.UpdateViewport();
    if (end->Usage.is_object()) {
      auto total = end->Usage.find("total");
      if (total != end->Usage.end() && total->is_number()) {
        const double t = std::trunc(total->get<double>());
        if (std::isfinite(t) && std::fabs(t) < 9.0e18)
          Sidebar.ContextUsed += static_cast<int64_t>(t);
      }
    }
    if (!end->ModelID.empty()) Sidebar.ModelName = end->ModelID;
    return commonTail(msg);
  }
  if (const auto* req = msg.As<ipc::PermissionRequest>()) {
    auto allowed = AlwaysAllow.find(req->Question.Tool);
    const bool granted = AllowAllTools || (allowed != AlwaysAllow.end() && allowed->second);
    if (granted && req->Question.Guarded.empty()) {
      req->Respond.Answer(ipc::Permission::kAllowed);
      changed = false;
      return {};
    }
    // A question still open is refused: only one is shown at a time.
    if (Permission) Permission->Request.Respond.Answer(ipc::Permission::kDenied);
    Permission.emplace(*req, Now());
    return term::Batch({commonTail(msg), armPermission()});
  }
  if (msg.Is<PermissionArmMsg>()) {
    armTimerSet_ = false;
    const bool waiting = Permission && !Permission->Armed;
    term::Cmd again = armPermission();
    // Redrawn only when it armed now.
    changed = waiting && Permission->Armed;
    return again;
  }
  if (const auto* gone = msg.As<ipc::DaemonGone>()) {
    if (Permission) {
      Permission->Request.Respond.Answer(ipc::Permission::kDenied);
      Permission.reset();
    }
    // A running action reports the same failure when its call ends.
    if (!AgentRunning) note("Error: " + gone->Message);
    return commonTail(msg);
  }
  if (msg.Is<term::CursorBlinkMsg>() || msg.Is<term::CursorBlinkStartMsg>()) {
    // Each input keeps its own blink; the board's title blinks while it is edited.
    term::Cmd title = Board.KanbanAddingTask ? Board.KanbanInputTitle.Update(msg) : term::Cmd{};
    return term::Batch({commonTail(msg), std::move(title)});
  }
  if (msg.Is<SpinnerTickMsg>()) {
    // The chain stops with the turn; the next turn starts it again.
    if (!AgentRunning) {
      spinnerRunning_ = false;
      changed = false;
      return {};
    }
    SpinnerPos += SpinnerDir;
    if (SpinnerPos >= 18) SpinnerDir = -1;
    if (SpinnerPos <= 0) SpinnerDir = 1;
    return spinnerTick();
  }
  if (auto cmd = onCommandResult(msg, changed);
      cmd || !changed || msg.Is<StatusUpdateMsg>() || msg.Is<ModelsLoadedMsg>() ||
      msg.Is<SessionsLoadedMsg>() || msg.Is<ActionFinishedMsg>()) {
    return cmd;
  }
  return commonTail(msg);
}

term::Cmd MainModel::onToolEvent(const term::Msg& msg) {
  if (const auto* start = msg.As<ipc::ToolStart>()) {
    ToolCall call;
    call.Name = start->Name;
    call.Verb = fileVerb(start->Name);
    if (!call.Verb.empty() && start->Arguments.is_object()) {
      auto path = start->Arguments.find("path");
      if (path != start->Arguments.end() && path->is_string()) call.Path = path->get<std::string>();
    }
    Chat.StartTool(std::move(call));
  } else if (const auto* out = msg.As<ipc::ToolOutput>()) {
    Chat.AddToolOutput(out->Name, out->Line);
  } else if (const auto* end = msg.As<ipc::ToolEnd>()) {
    Chat.EndTool(end->Name, resultOK(end->Result), resultError(end->Result),
                 fileChange(end->Result));
  }
  return commonTail(msg);
}

term::Cmd MainModel::onCommandResult(const term::Msg& msg, bool& changed) {
  if (const auto* status = msg.As<StatusUpdateMsg>()) {
    if (!Initialized && SafeMode) {
      note(
          "Mode aman: folder ini belum dipercaya, jadi interpreter .venv dan program "
          "dari folder ini tidak dijalankan. Ketik /trust (atau mulai dengan --trust) untuk "
          "mempercayainya.");
    }
    const bool first = !Initialized;
    Initialized = true;
    copyStatus(*status);
    if (first && ResumeAtStart) return term::Batch({startTurn(), resumeCmd(""), commonTail(msg)});
    return commonTail(msg);
  }
  if (const auto* tick = msg.As<PeriodicTickMsg>()) {
    // Most polls bring nothing new: those cost no frame.
    const std::string sidebarBefore = Sidebar.View();
    const auto boardBefore = Board.KanbanTasks;
    const size_t entriesBefore = Chat.Messages().size();
    Sidebar.GhostAgents = tick->GhostAgents;
    if (tick->Status) {
      copyStatus(parseStatusReply(*tick->Status, ProjectRoot));
      statusFailing_ = false;
    } else if (tick->StatusErr && Initialized && !statusFailing_) {
      statusFailing_ = true;
      note("Gagal memperbarui status: " + tick->StatusErr->Text());
    }
    changed = Sidebar.View() != sidebarBefore || Board.KanbanTasks != boardBefore ||
              Chat.Messages().size() != entriesBefore;
    return pollPeriodicCmd();
  }
  if (const auto* loaded = msg.As<ModelsLoadedMsg>()) {
    Selector.Open(loaded->Models);
    picking_ = Picking::kModel;
    setMode(Mode::kModelSelector);
    return commonTail(msg);
  }
  if (const auto* loaded = msg.As<SessionsLoadedMsg>()) {
    if (loaded->Sessions.empty()) {
      note("Belum ada sesi tersimpan di project ini.");
      return {};
    }
    std::vector<ModelSelectorItem> rows;
    for (const auto& s : loaded->Sessions) rows.push_back({s.ID, sessionLabel(s), false});
    Selector.Open(std::move(rows), "📂 LANJUTKAN SESI:");
    picking_ = Picking::kSession;
    setMode(Mode::kModelSelector);
    return commonTail(msg);
  }
  if (const auto* done = msg.As<ActionFinishedMsg>()) {
    AgentRunning = false;
    Activity.clear();
    WaitingForMcp = false;
    Sidebar.CurrentTask.clear();
    Chat.UpdateViewport();
    if (done->Err && done->Action == "resume") {
      note("Sesi tidak dilanjutkan: " + done->Err->Text());
    } else if (done->Err) {
      note("Error: " + done->Err->Text());
    } else if (done->Action == "reset") {
      Chat.Clear();
      // What was allowed was allowed for the session that ended.
      AlwaysAllow.clear();
      AllowAllTools = false;
      note("Sesi berhasil direset.");
    } else if (done->Action == "resume" && done->Reply.is_object()) {
      loadSession(done->Reply);
    } else if (done->Action == "compact" && done->Reply.is_object()) {
      auto message = done->Reply.find("message");
      if (message != done->Reply.end() && message->is_string()) note(message->get<std::string>());
    }
    term::Cmd tail = done->Err ? term::Cmd{} : commonTail(msg);
    // The turn is over: the oldest prompt typed during it goes now.
    if (Queued.empty()) return tail;
    const std::string text = Queued.front();
    Queued.erase(Queued.begin());
    return term::Batch({send(text), std::move(tail)});
  }
  if (const auto* set = msg.As<ModeSetMsg>()) {
    if (set->Err) {
      PermissionMode = set->Previous;
      note("Mode tidak diganti: " + set->Err->Text());
    } else if (KnownPermissionMode(set->Mode)) {
      PermissionMode = set->Mode;
    }
    return {};
  }
  if (const auto* trusted = msg.As<FolderTrustedMsg>()) {
    AgentRunning = false;
    Activity.clear();
    WaitingForMcp = false;
    if (trusted->TrustErr) {
      note("Folder tidak dipercaya: " + trusted->TrustErr->Text());
    } else {
      SafeMode = false;
      IPCClient = trusted->Client;
      // Background agents may now run the project's own build, as recorded.
      if (GhostMgr && TrustedGhosts) GhostMgr = TrustedGhosts(trusted->AgentBuildSha256);
      // A new daemon is a new session: nothing granted carries over.
      AlwaysAllow.clear();
      AllowAllTools = false;
      if (trusted->StartErr) {
        note("Folder ini sekarang dipercaya, tetapi agen gagal dimulai ulang: " +
             trusted->StartErr->Text());
      } else {
        note(
            "Folder ini sekarang dipercaya: agen dimulai ulang di luar mode aman dan boleh "
            "menjalankan interpreter .venv dan program dari folder ini. Percakapan baru dimulai; "
            "/resume melanjutkan yang tadi.");
      }
      if (trusted->Status) copyStatus(parseStatusReply(*trusted->Status, ProjectRoot));
    }
    if (Queued.empty()) return {};
    const std::string text = Queued.front();
    Queued.erase(Queued.begin());
    return send(text);
  }
  if (const auto* loaded = msg.As<McpStatusMsg>()) {
    // A system entry's text starts four cells into the transcript's text.
    note(mcpListing(loaded->Servers, ConfigPath, std::max(0, Chat.Width - 8)));
    return {};
  }
  if (const auto* loaded = msg.As<HistoryLoadedMsg>()) {
    // Prompts sent before the file was read come after what it holds.
    std::vector<std::string> entries = loaded->Entries;
    for (const std::string& sent : History.Entries()) entries.push_back(sent);
    History.Load(std::move(entries));
    changed = false;
    return {};
  }
  if (const auto* saved = msg.As<HistorySavedMsg>()) {
    // Said once, and again only after a save that worked.
    changed = saved->Err && !historyFailing_;
    if (changed) note("Riwayat prompt tidak tersimpan: " + saved->Err->Text());
    historyFailing_ = saved->Err.has_value();
    return {};
  }
  if (const auto* board = msg.As<BoardRefreshedMsg>()) {
    Board.Refreshed(*board);
    if (board->Fresh) Sidebar.Todos = board->Todos;
    return {};
  }
  if (const auto* listed = msg.As<GhostsListedMsg>()) {
    Sidebar.GhostAgents = listed->Agents;
    using Then = GhostsListedMsg::Then;
    const bool none = Debate.SelectedDebateAgentID == 0;
    if (listed->Next == Then::kSelectFirst || (listed->Next == Then::kSelectFirstIfNone && none)) {
      Debate.Pick(listed->Agents);
      if (mode_ == Mode::kDebate) return debateRefreshCmd(true);
    }
    return {};
  }
  if (const auto* report = msg.As<GhostReportMsg>()) {
    if (report->Agents) Sidebar.GhostAgents = *report->Agents;
    note(report->Text);
    return {};
  }
  if (const auto* refreshed = msg.As<DebateRefreshedMsg>()) {
    if (refreshed->Again) debateRefreshing_ = false;
    // The chain stops once the view is closed.
    if (mode_ != Mode::kDebate) {
      changed = false;
      return {};
    }
    // The view shows how long each agent has run, so each refresh draws.
    // A question that waits may move the view to its agent, whose log is read now.
    const bool moved = Debate.Refreshed(*refreshed, Sidebar.GhostAgents);
    return term::Batch({moved ? debateRefreshCmd(true) : term::Cmd{},
                        refreshed->Again ? armDebateRefresh() : term::Cmd{}});
  }
  return {};
}

}  // namespace ui
