#include <cmath>
#include <cstdio>

#include "term/key.h"
#include "ui/layout/model.h"

namespace ui {
namespace {

bool isFileTool(const std::string& name) {
  return name == "write_file" || name == "patch_file" || name == "read_file";
}

// A tool result's `ok`: only an explicit false is a failure.
bool resultOK(const qv::Map& result) {
  if (!result.is_object()) return true;
  auto it = result.find("ok");
  return it == result.end() || !it->is_boolean() || it->get<bool>();
}

std::string resultError(const qv::Map& result) {
  if (!result.is_object()) return "<nil>";
  auto it = result.find("error");
  return it == result.end() ? "<nil>" : qv::FormatValue(*it);
}

int64_t sidebarWidthFor(int64_t w) {
  return w <= 90 ? 30 : std::min<int64_t>(w / 4, 40);
}

}  // namespace

void MainModel::copyStatus(const StatusUpdateMsg& s) {
  Sidebar.ModelName = s.ModelName;
  Sidebar.ProjectName = s.ProjectName;
  Sidebar.ContextUsed = s.ContextUsed;
  Sidebar.ContextWindow = s.ContextWindow;
  Sidebar.ContextPct = s.ContextPct;
  Sidebar.NeuronsRemaining = s.NeuronsRemaining;
  Sidebar.NeuronsQuota = s.NeuronsQuota;
  Sidebar.Todos = s.Todos;
  KanbanTasks = s.KanbanTasks;
  Sidebar.Version = s.Version;
}

term::Cmd MainModel::commonTail(const term::Msg& msg) {
  term::Cmd cmd;
  if (!PermissionReq) cmd = TextInput.Update(msg);
  if (!ShowModelSelector && !AgentRunning) {
    const std::string v = TextInput.Value();
    if (!v.empty() && v.front() == '/' && v.find(' ') == std::string::npos) {
      FilteredCmds.clear();
      for (const auto& c : slashCommands) {
        if (c.Name.compare(0, v.size(), v) == 0) FilteredCmds.push_back(c);
      }
      ShowAutocomplete = !FilteredCmds.empty();
      if (SelectedCommand >= static_cast<int64_t>(FilteredCmds.size())) SelectedCommand = 0;
    } else {
      ShowAutocomplete = false;
      FilteredCmds.clear();
    }
  }
  return cmd;
}

term::Cmd MainModel::Update(const term::Msg& msg) {
  if (const auto* key = msg.As<term::KeyMsg>()) return updateKey(*key);

  if (const auto* size = msg.As<term::WindowSizeMsg>()) {
    Width = size->width;
    Height = size->height;
    const int64_t sidebarWidth = sidebarWidthFor(Width);
    Sidebar.Width = sidebarWidth;
    Sidebar.Height = Height;
    Chat.Resize(Width - sidebarWidth, Height - 4);
    TextInput.SetWidth(static_cast<int>(Width - sidebarWidth - 6));
    return commonTail(msg);
  }
  if (msg.Is<ipc::ModelStart>()) {
    AgentRunning = true;
    return commonTail(msg);
  }
  if (const auto* chunk = msg.As<ipc::Chunk>()) {
    Chat.AppendMessage("assistant", chunk->Text);
    return commonTail(msg);
  }
  if (const auto* start = msg.As<ipc::ToolStart>()) {
    if (isFileTool(start->Name)) {
      auto path =
          start->Arguments.is_object() ? start->Arguments.find("path") : start->Arguments.end();
      ActiveEditingFile =
          start->Arguments.is_object() && path != start->Arguments.end() && path->is_string()
              ? path->get<std::string>()
              : std::string();
      const char* verb = start->Name == "read_file"    ? "read"
                         : start->Name == "patch_file" ? "edit"
                                                       : "write";
      Chat.AppendMessage("tool", std::string("📝 ") + verb + "\n  📂 Path: " + ActiveEditingFile +
                                     "\n  ⚙ Status: working...");
    } else {
      Chat.AppendMessage("tool", "⏺ " + start->Name);
    }
    return commonTail(msg);
  }
  if (const auto* out = msg.As<ipc::ToolOutput>()) {
    Chat.AppendMessage("tool", "│ " + out->Line);
    return commonTail(msg);
  }
  if (const auto* end = msg.As<ipc::ToolEnd>()) {
    const bool ok = resultOK(end->Result);
    if (!ActiveEditingFile.empty()) {
      Chat.AppendMessage("tool", ok ? "✓ done\n  📂 Path: " + ActiveEditingFile
                                    : "✗ failed\n  📂 Path: " + ActiveEditingFile +
                                          "\n  ⚠ Error: " + resultError(end->Result));
      ActiveEditingFile.clear();
    } else {
      Chat.AppendMessage(
          "tool", ok ? "✓ " + end->Name : "✗ " + end->Name + ": " + resultError(end->Result));
    }
    return commonTail(msg);
  }
  if (const auto* retry = msg.As<ipc::Retry>()) {
    char delay[64];
    std::snprintf(delay, sizeof delay, "%.0f", retry->Delay);
    Chat.AppendMessage("system", "retry #" + std::to_string(retry->Attempt) + " (" + delay + "s) " +
                                     retry->Message);
    return commonTail(msg);
  }
  const ErrorMsg* error = msg.As<ErrorMsg>();
  const auto* daemonError = msg.As<ipc::DaemonError>();
  if (error != nullptr || daemonError != nullptr) {
    const std::string& text = error != nullptr ? error->Message : daemonError->Message;
    if (!Initialized) InitError = text;
    Chat.AppendMessage("system", "error: " + text);
    return commonTail(msg);
  }
  if (const auto* status = msg.As<StatusUpdateMsg>()) {
    if (!Initialized && SafeMode) {
      Chat.AppendMessage(
          "system",
          "Mode aman: folder ini belum dipercaya, jadi interpreter .venv dan program "
          "dari folder ini tidak dijalankan. Mulai dengan --trust untuk "
          "mempercayainya.");
    }
    Initialized = true;
    copyStatus(*status);
    return commonTail(msg);
  }
  if (const auto* tick = msg.As<PeriodicTickMsg>()) {
    Sidebar.GhostAgents = tick->GhostAgents;
    if (tick->Status) copyStatus(parseStatusReply(*tick->Status, ProjectRoot));
    return pollPeriodicCmd();
  }
  if (const auto* loaded = msg.As<ModelsLoadedMsg>()) {
    SelectorModels = loaded->Models;
    ShowModelSelector = true;
    SelectedModelIndex = 0;
    for (size_t i = 0; i < SelectorModels.size(); ++i) {
      if (SelectorModels[i].Active) {
        SelectedModelIndex = static_cast<int64_t>(i);
        break;
      }
    }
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
  if (const auto* done = msg.As<ActionFinishedMsg>()) {
    AgentRunning = false;
    Sidebar.CurrentTask.clear();
    Chat.UpdateViewport();
    if (done->Err) {
      Chat.AppendMessage("system", "Error: " + done->Err->Text());
      return {};
    }
    if (done->Action == "reset") {
      Chat.Clear();
      Chat.AppendMessage("system", "Sesi berhasil direset.");
    } else if (done->Action == "compact") {
      if (done->Reply.is_object()) {
        auto message = done->Reply.find("message");
        if (message != done->Reply.end() && message->is_string()) {
          Chat.AppendMessage("system", message->get<std::string>());
        }
      }
    }
    return commonTail(msg);
  }
  if (const auto* req = msg.As<ipc::PermissionRequest>()) {
    auto allowed = AlwaysAllow.find(req->Question.Tool);
    if (AllowAllTools || (allowed != AlwaysAllow.end() && allowed->second)) {
      req->Respond.Answer(ipc::Permission::kAllowed);
      return {};
    }
    PermissionReq = *req;
    PermissionScroll = 0;
    return commonTail(msg);
  }
  if (const auto* gone = msg.As<ipc::DaemonGone>()) {
    if (PermissionReq) {
      PermissionReq->Respond.Answer(ipc::Permission::kDenied);
      PermissionReq.reset();
    }
    // A running action reports the same failure when its call ends.
    if (!AgentRunning) Chat.AppendMessage("system", "Error: " + gone->Message);
    return commonTail(msg);
  }
  if (msg.Is<SpinnerTickMsg>()) {
    SpinnerPos += SpinnerDir;
    if (SpinnerPos >= 18) SpinnerDir = -1;
    if (SpinnerPos <= 0) SpinnerDir = 1;
    return spinnerTick();
  }
  if (const auto* board = msg.As<BoardRefreshedMsg>()) {
    KanbanTasks = board->KanbanTasks;
    Sidebar.Todos = board->Todos;
    return {};
  }
  return commonTail(msg);
}

}  // namespace ui
