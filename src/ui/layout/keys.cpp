// Key presses: which mode receives each key, and what it does there.

#include <algorithm>
#include <array>
#include <string_view>

#include "ipc/catalogue.h"
#include "ui/codepoints.h"
#include "ui/layout/model.h"

namespace ui {
namespace {

constexpr size_t kTaskLabelLimit = 40;

// Board columns, left to right.
constexpr std::array<std::string_view, 3> kColumnStatus = {"todo", "in_progress", "done"};

bool isSpace(std::string_view cp) {
  static constexpr std::array<std::string_view, 14> kSpaces = {
      "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085",
      "\u00A0", "\u1680", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
  };
  if (std::find(kSpaces.begin(), kSpaces.end(), cp) != kSpaces.end()) return true;
  // U+2000 to U+200A: E2 80 80 to E2 80 8A.
  return cp.size() == 3 && cp[0] == '\xE2' && cp[1] == '\x80' &&
         static_cast<unsigned char>(cp[2]) <= 0x8A;
}

// The text without Unicode white space at either end.
std::string trimSpace(std::string_view text) {
  auto cps = SplitCodePoints(text);
  size_t first = 0, last = cps.size();
  while (first < last && isSpace(cps[first])) ++first;
  while (last > first && isSpace(cps[last - 1])) --last;
  if (first == last) return {};
  const char* begin = cps[first].data();
  const char* end = cps[last - 1].data() + cps[last - 1].size();
  return std::string(begin, end);
}

// "/ghost" alone or followed by white space; "/ghosts" or "/ghostX task" is
// an ordinary prompt, as other unknown slash words are.
bool isGhostCommand(std::string_view text) {
  constexpr std::string_view kName = "/ghost";
  if (!text.starts_with(kName)) return false;
  auto rest = SplitCodePoints(text.substr(kName.size()));
  return rest.empty() || isSpace(rest.front());
}

// At most 40 code points: longer texts keep 39 and end in "…".
std::string taskLabel(const std::string& text) {
  auto cps = SplitCodePoints(text);
  if (cps.size() <= kTaskLabelLimit) return text;
  std::string out;
  for (size_t i = 0; i + 1 < kTaskLabelLimit; ++i) out += cps[i];
  return out + "…";
}

// "1" to "9" as a row index, or -1.
int64_t digitRow(const std::string& text) {
  if (text.size() != 1 || text[0] < '1' || text[0] > '9') return -1;
  return text[0] - '1';
}

// Focusing an input that is already focused would restart its blinking and
// orphan the running blink chain, so only an unfocused input is focused.
term::Cmd focus(term::TextInput& input) {
  return input.Focused() ? term::Cmd{} : input.Focus();
}

}  // namespace

term::Cmd MainModel::updateKey(const term::KeyMsg& key) {
  if (ShowDebate) return debateKey(key);
  if (ShowKanban) return KanbanAddingTask ? addDialogKey(key) : boardKey(key);
  if (ShowAutocomplete && !FilteredCmds.empty()) {
    if (auto cmd = completionKey(key)) return *cmd;
  }
  if (ShowModelSelector) return selectorKey(key);
  if (PermissionReq) return permissionKey(key);
  return normalKey(key);
}

term::Cmd MainModel::permissionKey(const term::KeyMsg& key) {
  using ipc::Permission;
  const std::string k = key.String();
  const std::string tool = PermissionReq->Question.Tool;
  auto answer = [this](Permission permission) {
    PermissionReq->Respond.Answer(permission);
    PermissionReq.reset();
  };
  if (k == "y" || k == "Y" || k == "enter") {
    answer(Permission::kAllowed);
  } else if ((k == "w" || k == "W") && PermissionReq->Question.OffersNetwork) {
    answer(Permission::kAllowedWithNetwork);
  } else if (k == "up" || k == "down" || k == "pgup" || k == "pgdown" || k == "home") {
    // A long command scrolls; the view keeps the offset within the text.
    const int64_t step = k == "pgup" || k == "pgdown" ? 5 : 1;
    if (k == "home") {
      PermissionScroll = 0;
    } else if (k == "up" || k == "pgup") {
      PermissionScroll = std::max<int64_t>(0, PermissionScroll - step);
    } else {
      PermissionScroll += step;
    }
  } else if (k == "a" || k == "A") {
    AlwaysAllow[tool] = true;
    answer(Permission::kAllowed);
  } else if (k == "t" || k == "T") {
    AllowAllTools = true;
    Chat.AppendMessage("system", "⚡ autonomous mode: semua tool diizinkan untuk sesi ini");
    answer(Permission::kAllowed);
  } else if (k == "n" || k == "N" || k == "esc") {
    answer(Permission::kDenied);
    Chat.AppendMessage("system", "✗ denied: " + tool);
  } else if (k == "q" || k == "Q") {
    // Stops the whole turn, not only this step: later steps never ask.
    answer(Permission::kAbortTurn);
    AgentRunning = false;
    Chat.AppendMessage("system", "task aborted.");
  }
  return {};
}

std::optional<term::Cmd> MainModel::completionKey(const term::KeyMsg& key) {
  const std::string k = key.String();
  const auto rows = static_cast<int64_t>(FilteredCmds.size());
  if (k == "up" || k == "shift+tab") {
    SelectedCommand =
        SelectedCommand <= 0 || SelectedCommand >= rows ? rows - 1 : SelectedCommand - 1;
    return term::Cmd{};
  }
  if (k == "down" || k == "tab") {
    SelectedCommand = SelectedCommand < 0 || SelectedCommand >= rows - 1 ? 0 : SelectedCommand + 1;
    return term::Cmd{};
  }
  if (k == "esc") {
    ShowAutocomplete = false;
    TextInput.Reset();
    return term::Cmd{};
  }

  const bool byEnter = k == "enter";
  const int64_t row = byEnter ? SelectedCommand : digitRow(k);
  if (!byEnter && (row < 0 || row >= rows)) return std::nullopt;
  if (row < 0 || row >= rows) return term::Cmd{};

  ShowAutocomplete = false;
  const std::string name = FilteredCmds[static_cast<size_t>(row)].Name;
  TextInput.SetValue(name + " ");
  TextInput.CursorEnd();
  if (name == "/model") {
    TextInput.Reset();
    Chat.AppendMessage("system", "Memuat daftar model...");
    return fetchModelsCmd();
  }
  if (name == "/q") return quit();
  // Chosen by number, every other command only fills the line, so a
  // destructive one still needs Enter.
  if (!byEnter) return term::Cmd{};
  if (name == "/compact") {
    TextInput.Reset();
    AgentRunning = true;
    Chat.AppendMessage("system", "Mengompak context...");
    return compactCmd();
  }
  if (name == "/reset") {
    TextInput.Reset();
    AgentRunning = true;
    Chat.AppendMessage("system", "Mereset sesi percakapan...");
    return resetCmd();
  }
  return term::Cmd{};
}

term::Cmd MainModel::selectorKey(const term::KeyMsg& key) {
  const std::string k = key.String();
  const auto rows = static_cast<int64_t>(SelectorModels.size());
  if (k == "up" || k == "shift+tab") {
    --SelectedModelIndex;
    if (SelectedModelIndex < 0) SelectedModelIndex = rows - 1;
    return {};
  }
  if (k == "down" || k == "tab") {
    ++SelectedModelIndex;
    if (SelectedModelIndex >= rows) SelectedModelIndex = 0;
    return {};
  }
  if (k == "esc") {
    ShowModelSelector = false;
    return {};
  }
  const int64_t row = k == "enter" ? SelectedModelIndex : digitRow(k);
  if (row < 0 || row >= rows) return {};
  ShowModelSelector = false;
  const ModelSelectorItem& model = SelectorModels[static_cast<size_t>(row)];
  Chat.AppendMessage("system", "Mengganti model ke: " + model.Name + "...");
  return switchModelCmd(model.ID);
}

term::Cmd MainModel::normalKey(const term::KeyMsg& key) {
  switch (key.type) {
    case term::KeyType::kCtrlC:
      if (!InitError.empty()) return quit();
      if (AgentRunning) {
        interruptAgent();
        Chat.AppendMessage("system", "Interupsi dikirim ke agen...");
      } else {
        Chat.AppendMessage("system", "Agen sedang diam. Gunakan /q atau Ctrl+Q untuk keluar.");
      }
      return {};
    case term::KeyType::kCtrlD:
      openDebate();
      return {};
    case term::KeyType::kCtrlK:
      return openBoard();
    case term::KeyType::kEnter:
      return submit();
    case term::KeyType::kCtrlQ:
      return quit();
    default:
      break;
  }
  const std::string k = key.String();
  if (k == "pgup" || k == "ctrl+b" || k == "pgdown" || k == "ctrl+f" || k == "up" || k == "down") {
    (void)Chat.Viewport.Update(key);
    return {};
  }
  return commonTail(key);
}

term::Cmd MainModel::submit() {
  const std::string text = trimSpace(TextInput.Value());
  if (text.empty()) return {};
  if (text == "/q" || text == "/quit") return quit();

  TextInput.Reset();
  Chat.AppendMessage("user", text);
  if (isGhostCommand(text)) {
    handleGhostCommand(trimSpace(std::string_view(text).substr(6)));
    return {};
  }
  if (text.starts_with("/model")) {
    const std::string arg = trimSpace(std::string_view(text).substr(6));
    if (arg.empty()) {
      Chat.AppendMessage("system", "Memuat daftar model...");
      return fetchModelsCmd();
    }
    Chat.AppendMessage("system", "Mengganti model ke: " + arg + "...");
    return switchModelCmd(arg);
  }
  if (text == "/compact") {
    AgentRunning = true;
    Chat.AppendMessage("system", "Mengompak context...");
    return compactCmd();
  }
  if (text == "/reset") {
    AgentRunning = true;
    Chat.AppendMessage("system", "Mereset sesi percakapan...");
    return resetCmd();
  }
  if (text == "/board" || text == "/kanban") return openBoard();
  if (text == "/debate") {
    openDebate();
    return {};
  }
  AgentRunning = true;
  Sidebar.CurrentTask = taskLabel(text);
  return runCmd(text);
}

term::Cmd MainModel::openBoard() {
  ShowKanban = true;
  ShowDebate = false;
  SelectedColumn = 0;
  SelectedTaskIndex = 0;
  return boardCmd(nullptr);
}

std::vector<ghost::GhostAgentInfo> MainModel::listGhostAgents() {
  if (!GhostMgr) return {};
  Sidebar.GhostAgents = GhostMgr->List();
  return Sidebar.GhostAgents;
}

void MainModel::openDebate() {
  ShowDebate = true;
  ShowKanban = false;
  const auto agents = listGhostAgents();
  SelectedDebateAgentID = agents.empty() ? 0 : agents.front().ID;
}

term::Cmd MainModel::boardKey(const term::KeyMsg& key) {
  const std::string k = key.String();
  const bool columnValid = SelectedColumn >= 0 && SelectedColumn < 3;
  std::vector<const KanbanTask*> column;
  if (columnValid) {
    for (const KanbanTask& t : KanbanTasks) {
      if (t.Status == kColumnStatus[static_cast<size_t>(SelectedColumn)]) column.push_back(&t);
    }
  }
  const auto count = static_cast<int64_t>(column.size());
  const KanbanTask* selected = SelectedTaskIndex >= 0 && SelectedTaskIndex < count
                                   ? column[static_cast<size_t>(SelectedTaskIndex)]
                                   : nullptr;

  if (k == "k" || k == "up") {
    SelectedTaskIndex = std::max<int64_t>(0, SelectedTaskIndex - 1);
  } else if (k == "j" || k == "down") {
    ++SelectedTaskIndex;
    if (SelectedTaskIndex >= count) SelectedTaskIndex = std::max<int64_t>(0, count - 1);
  } else if (k == "h" || k == "left") {
    SelectedColumn = SelectedColumn <= 0 ? 2 : SelectedColumn - 1;
    SelectedTaskIndex = 0;
  } else if (k == "l" || k == "right") {
    SelectedColumn = SelectedColumn >= 2 ? 0 : SelectedColumn + 1;
    SelectedTaskIndex = 0;
  } else if (k == "a" || k == "n") {
    KanbanAddingTask = true;
    KanbanInputTitle.Reset();
    return focus(KanbanInputTitle);
  } else if ((k == "d" || k == "x") && selected != nullptr) {
    const int64_t id = selected->ID;
    SelectedTaskIndex = 0;
    return boardCmd([id](ipc::Client& c) { (void)ipc::KanbanDelete(c, id); });
  } else if (k == " " && selected != nullptr) {
    const int64_t id = selected->ID;
    std::string next = selected->Status == "in_progress" ? "done"
                       : selected->Status == "done"      ? "todo"
                                                         : "in_progress";
    SelectedTaskIndex = 0;
    return boardCmd([id, next](ipc::Client& c) { (void)ipc::KanbanMove(c, id, next); });
  } else if (k == "esc" || k == "tab" || k == "ctrl+k") {
    ShowKanban = false;
    return focus(TextInput);
  }
  return {};
}

term::Cmd MainModel::addDialogKey(const term::KeyMsg& key) {
  const std::string k = key.String();
  if (k == "esc") {
    KanbanAddingTask = false;
    KanbanInputTitle.Reset();
    return {};
  }
  if (k == "enter") {
    // The title is sent as typed: only an empty one is dropped.
    const std::string title = KanbanInputTitle.Value();
    term::Cmd cmd;
    if (!title.empty()) {
      cmd = boardCmd([title](ipc::Client& c) { (void)ipc::KanbanAdd(c, title); });
    }
    KanbanAddingTask = false;
    KanbanInputTitle.Reset();
    SelectedTaskIndex = 0;
    return cmd;
  }
  return KanbanInputTitle.Update(key);
}

term::Cmd MainModel::debateKey(const term::KeyMsg& key) {
  const std::string k = key.String();
  if (k == "esc" || k == "tab" || k == "ctrl+d") {
    ShowDebate = false;
    return focus(TextInput);
  }
  if (!GhostMgr) return {};
  if (k == "y" || k == "Y" || k == "n" || k == "N") {
    // Typed only while the agent's question is open, never twice for one.
    if (SelectedDebateAgentID != 0) {
      GhostMgr->Answer(SelectedDebateAgentID, k == "y" || k == "Y");
    }
    return {};
  }
  if (k == "k") {
    if (SelectedDebateAgentID == 0) return {};
    GhostMgr->Kill(SelectedDebateAgentID);
    const auto agents = listGhostAgents();
    SelectedDebateAgentID = agents.empty() ? 0 : agents.front().ID;
    return {};
  }
  const bool back = k == "h" || k == "left";
  if (!back && k != "l" && k != "right") return {};

  const auto agents = listGhostAgents();
  if (agents.empty()) return {};
  auto it = std::find_if(agents.begin(), agents.end(), [this](const ghost::GhostAgentInfo& a) {
    return a.ID == SelectedDebateAgentID;
  });
  if (it == agents.end()) {
    it = agents.begin();
  } else if (back) {
    it = it == agents.begin() ? agents.end() - 1 : it - 1;
  } else {
    it = it + 1 == agents.end() ? agents.begin() : it + 1;
  }
  SelectedDebateAgentID = it->ID;
  return {};
}

}  // namespace ui
