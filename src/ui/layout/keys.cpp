// Key presses: which part of the interface receives each key, and what the
// root does with what the modes report.

#include <algorithm>
#include <string_view>

#include "term/safe_text.h"
#include "ui/codepoints.h"
#include "ui/keymap.h"
#include "ui/layout/model.h"
#include "ui/layout/slash.h"
#include "ui/sidebar/permission_mode.h"

namespace ui {
namespace {

// Focusing an input that is already focused would restart its blinking and
// orphan the running blink chain, so only an unfocused input is focused.
term::Cmd focus(term::EditField& input) {
  // The empty command stands for "nothing to do", so callers can return the result either way.
  return input.Focused() ? term::Cmd{} : input.Focus();
}

enum class ChatAction {
  kSubmit,
  kNewline,
  kOlder,
  kNewer,
  kScroll,
  kInterrupt,
  kCancel,
  kBoard,
  kDebate,
  kSidebar,
  kMode,
  kQuit,
};

// Built once, on first use. The order of the rows is the order of the footer. A row with an empty
// hint still works as a key but is not shown: Ctrl+N is covered by the "Ctrl+P/N" of the row
// before it.
const KeyMap<ChatAction>& chatKeys() {
  static const KeyMap<ChatAction> map = {
      {ChatAction::kSubmit, {"enter"}, "Enter", "kirim"},
      // The input itself takes these; listed for the help.
      {ChatAction::kNewline, {}, "Alt+Enter", "baris baru"},
      {ChatAction::kOlder, {"ctrl+p"}, "Ctrl+P/N", "riwayat"},
      {ChatAction::kNewer, {"ctrl+n"}, "", ""},
      {ChatAction::kScroll,
       {"pgup", "ctrl+b", "pgdown", "ctrl+f", "up", "down", "home", "end"},
       "PgUp/PgDn",
       "gulir"},
      {ChatAction::kInterrupt, {"ctrl+c"}, "Ctrl+C", "interupsi"},
      {ChatAction::kCancel, {"esc"}, "", ""},
      {ChatAction::kBoard, {"ctrl+k"}, "Ctrl+K", "papan"},
      {ChatAction::kDebate, {"ctrl+d"}, "Ctrl+D", "debat"},
      {ChatAction::kSidebar, {"ctrl+t"}, "Ctrl+T", "sidebar"},
      {ChatAction::kMode, {"shift+tab"}, "Shift+Tab", "mode izin"},
      {ChatAction::kQuit, {"ctrl+q"}, "Ctrl+Q", "keluar"},
  };
  return map;
}

}  // namespace

// Gives "Enter kirim · Alt+Enter baris baru · Ctrl+P/N riwayat · ..." from the table.
std::string ChatKeyHints() {
  return Hints(chatKeys(), " · ");
}

// Gives "Ctrl+T sidebar", read from the table so that it follows a changed binding.
std::string SidebarKeyHint() {
  for (const auto& binding : chatKeys()) {
    if (binding.Does == ChatAction::kSidebar) {
      return std::string(binding.Hint) + " " + std::string(binding.Help);
    }
  }
  return {};
}

// Who takes a key, first to last: an open debate view or board, then the
// completion pop-up (for the keys it knows), the model selector, a waiting
// permission question, and last the chat.
term::Cmd MainModel::updateKey(const term::KeyMsg& key) {
  const auto now = Now();
  // Noted for every key, before any mode returns, so a pause is measured from the last key
  // wherever it went. `before` keeps the time of the previous key, which the arming of a
  // permission question needs.
  const auto before = std::exchange(lastKeyAt_, now);
  // These two come before the permission question, so a key typed in the debate view or on the
  // board can't answer one that is waiting behind it.
  if (mode_ == Mode::kDebate) return debateKey(key);
  if (mode_ == Mode::kBoard) return boardKey(key);
  if (Prompt.ShowAutocomplete && !Prompt.FilteredCmds.empty()) {
    // An empty command inside the optional still counts as handled and ends here; only nullopt
    // lets the key go on to the parts below.
    if (auto cmd = completionKey(key)) return *cmd;
  }
  if (mode_ == Mode::kModelSelector) return selectorKey(key);
  if (Permission) {
    // Keys typed on as the question appears were meant for the input box
    // and go there; only a key after a pause, the box in view, answers.
    if (!Permission->Armed) (void)Permission->ArmAt(now, before);
    // Scrolling answers nothing, so it reaches the question even before it is armed.
    if (Permission->Armed || PermissionModel::Scrolls(key)) return permissionKey(key);
    // The timer is set as well as the key passed on, so the question arms by itself if no further
    // key comes.
    return term::Batch({chatKey(key), armPermission()});
  }
  return chatKey(key);
}

term::Cmd MainModel::armPermission() {
  // One timer at a time: typing on before the question is armed would otherwise start a new timer
  // with each key.
  if (!Permission || armTimerSet_) return {};
  // updateKey has already stored the current key's time, so the wait counts from the newest key,
  // not from the question's appearance alone.
  const auto wait = Permission->ArmAt(Now(), lastKeyAt_);
  if (!wait) return {};
  armTimerSet_ = true;
  return term::After(*wait, PermissionArmMsg{});
}

term::Cmd MainModel::permissionKey(const term::KeyMsg& key) {
  using Choice = PermissionModel::Choice;
  using Answer = ipc::Permission;
  // The same width and rows that overlayView draws the question with, so scrolling works on the
  // text as it is shown.
  const auto choice = Permission->Key(key, frame_.PanelWidth, frame_.OverlayRows);
  if (!choice) return {};
  // Copied because answer() destroys the question, and the notes below still need the name.
  const std::string tool = Permission->Request.Question.Tool;
  // Replies and then drops the question. Anything needed from Permission must be read before this
  // is called.
  auto answer = [this](ipc::PermissionReply given) {
    Permission->Request.Respond.Answer(std::move(given));
    Permission.reset();
  };
  switch (*choice) {
    case Choice::kOnce:
      answer(Answer::kAllowed);
      break;
    case Choice::kWithNetwork:
      answer(Answer::kAllowedWithNetwork);
      break;
    case Choice::kThisTool:
      // Remembered under the tool's name, which is also what "/permissions revoke" looks up.
      AlwaysAllow[tool] = true;
      answer(Answer::kAllowed);
      break;
    case Choice::kAllTools:
      AllowAllTools = true;
      note("⚡ autonomous mode: semua tool diizinkan untuk sesi ini");
      answer(Answer::kAllowed);
      break;
    case Choice::kDeny:
      answer(Answer::kDenied);
      note("✗ denied: " + tool);
      break;
    case Choice::kDenyWithWords: {
      // Taken before answer(), which destroys the input holding them.
      const std::string words(TrimSpace(Permission->Words->Value()));
      answer({Answer::kDenied, words});
      note("✗ denied: " + tool + (words.empty() ? "" : " — " + words));
      break;
    }
    case Choice::kAbort:
      // Stops the whole turn, not only this step: later steps never ask.
      answer(Answer::kAbortTurn);
      AgentRunning = false;
      note("task aborted.");
      break;
  }
  return {};
}

// The result has two layers: nullopt means the pop-up does not know the key, an empty command
// means it took the key and there is nothing to run.
std::optional<term::Cmd> MainModel::completionKey(const term::KeyMsg& key) {
  auto taken = Prompt.CompletionKey(key);
  if (!taken) return std::nullopt;
  const auto* picked = std::get_if<PromptModel::Picked>(&*taken);
  if (picked == nullptr) return term::Cmd{};
  // The line is filled first, with a trailing space, so a command that does not run at once is
  // ready for its arguments.
  Prompt.Input.SetValue(picked->Name + " ");
  Prompt.Input.CursorEnd();
  std::string_view args;
  const SlashCommand* command = FindSlashCommand(picked->Name, &args);
  if (command == nullptr) return term::Cmd{};
  // kRun starts however it was picked, kRunOnEnter only when picked with Enter.
  const bool runs = command->Picked == SlashCommand::OnPick::kRun ||
                    (command->Picked == SlashCommand::OnPick::kRunOnEnter && picked->ByEnter);
  // Chosen by number, a destructive command only fills the line, so it still
  // needs Enter.
  if (!runs) return term::Cmd{};
  // A command that would show as the user's entry clears the line; quitting
  // leaves it as it is.
  if (command->Echo) Prompt.Input.Reset();
  // The same rule as in submit: what starts a turn waits for the running one. Only the name is
  // queued, as a picked command has no arguments.
  if (AgentRunning && command->StartsTurn) {
    Queued.emplace_back(command->Name);
    return term::Cmd{};
  }
  // Runs the handler directly, past submit and send, so this path adds neither a history entry nor
  // a user entry to the transcript.
  return (this->*command->Run)("");
}

term::Cmd MainModel::selectorKey(const term::KeyMsg& key) {
  const auto outcome = Selector.Key(key);
  if (!outcome.Closed) return {};
  setMode(Mode::kChat);
  if (!outcome.Chosen) return {};
  // One selector serves two lists, and picking_ tells which one was open. Resuming a session
  // counts as a turn; switching the model does not.
  if (picking_ == Picking::kSession) {
    note("Memuat sesi " + outcome.Chosen->ID + "...");
    return term::Batch({startTurn(), resumeCmd(outcome.Chosen->ID)});
  }
  note("Mengganti model ke: " + outcome.Chosen->Name + "...");
  return switchModelCmd(outcome.Chosen->ID);
}

term::Cmd MainModel::chatKey(const term::KeyMsg& key) {
  const auto action = Lookup(chatKeys(), key.String());
  // Ordinary typing comes this way, and so does Alt+Enter, whose row in the table lists no keys.
  if (!action) return commonTail(key);
  switch (*action) {
    case ChatAction::kInterrupt:
      return cancel(true);
    case ChatAction::kCancel:
      return cancel(false);
    case ChatAction::kOlder:
      recall(History.Older(Prompt.Input.Value()));
      return {};
    case ChatAction::kNewer:
      recall(History.Newer());
      return {};
    case ChatAction::kNewline:
      return commonTail(key);
    case ChatAction::kSidebar:
      // This flips the default for the width rather than storing shown or hidden. In a wide
      // terminal it hides the sidebar; if the terminal is then narrowed below the fold width, the
      // same flag shows it.
      sidebarFlipped_ = !sidebarFlipped_;
      return {};
    case ChatAction::kMode:
      return cycleMode();
    case ChatAction::kDebate:
      return openDebate();
    case ChatAction::kBoard:
      return openBoard();
    case ChatAction::kSubmit:
      return submit();
    case ChatAction::kQuit:
      return quit();
    case ChatAction::kScroll:
      (void)Chat.ScrollKey(key);
      return {};
  }
  return {};
}

// One press does one thing, the first that applies. With two prompts queued behind a running turn,
// the first Ctrl+C empties the queue, and only the second interrupts the turn. Esc takes the same
// steps but neither quits nor explains how to.
term::Cmd MainModel::cancel(bool quitWhenBroken) {
  if (quitWhenBroken && !InitError.empty()) return quit();
  if (!Queued.empty()) {
    note("Antrean dikosongkan: " + std::to_string(Queued.size()) + " prompt tidak dikirim.");
    Queued.clear();
    return {};
  }
  if (AgentRunning && WaitingForMcp) {
    // Cleared here so that the next press falls through to the ordinary interrupt below.
    WaitingForMcp = false;
    Activity.clear();
    note("Tidak menunggu server MCP lagi; giliran berjalan tanpa tool-nya.");
    return interruptCmd();
  }
  if (AgentRunning) {
    note("Interupsi dikirim ke agen...");
    return interruptCmd();
  }
  if (quitWhenBroken) note("Agen sedang diam. Gunakan /q atau Ctrl+Q untuk keluar.");
  return {};
}

void MainModel::recall(const std::optional<std::string>& text) {
  // Nothing older or newer: the line stays as typed.
  if (!text) return;
  Prompt.Input.SetValue(*text);
  Prompt.Input.CursorEnd();
  Prompt.Refresh(false);
}

term::Cmd MainModel::submit() {
  const std::string text(TrimSpace(Prompt.Input.Value()));
  if (text.empty()) return {};
  std::string_view args;
  const SlashCommand* command = FindSlashCommand(text, &args);
  // Comes before the queue test, so a prompt that has to wait, and a slash command too, can be
  // recalled at once.
  History.Add(text);
  // Queued here, written by the command: what the command has not written
  // when the program ends is written on the way out.
  if (HistoryWriter) HistoryWriter->Queue(text);
  term::Cmd save = saveHistoryCmd();
  // A prompt typed during a turn waits for it to end instead of reaching the
  // agent in the middle of its work.
  if (AgentRunning && (command == nullptr || command->StartsTurn)) {
    Prompt.Input.Reset();
    Queued.push_back(text);
    return save;
  }
  // A command that does not show as an entry (quitting) leaves the line.
  if (command == nullptr || command->Echo) Prompt.Input.Reset();
  return term::Batch({std::move(save), send(text)});
}

term::Cmd MainModel::send(const std::string& text) {
  std::string_view args;
  // Looked up again from the text, so send needs nothing but the line. args is only a view:
  // handlers copy it into a string before a command keeps it, since the command runs later.
  const SlashCommand* command = FindSlashCommand(text, &args);
  if (command != nullptr && !command->Echo) return (this->*command->Run)(args);

  // The entry goes in before the handler runs, so the handler's notes appear below it.
  Chat.AppendMessage("user", text);
  if (command != nullptr) return (this->*command->Run)(args);
  // The sidebar has one row for this: the first line of the prompt, shortened to 40.
  Sidebar.CurrentTask = Shorten(text.substr(0, text.find('\n')), 40);
  return term::Batch({startTurn(), runCmd(text)});
}

term::Cmd MainModel::startTurn() {
  // Set here and not when the run command starts, so a prompt submitted right after this one is
  // already queued.
  AgentRunning = true;
  // A spinner left ticking from an earlier turn is taken over; a second chain would move the dot
  // at double speed.
  if (spinnerRunning_) return {};
  spinnerRunning_ = true;
  return spinnerTick();
}

term::Cmd MainModel::openBoard() {
  setMode(Mode::kBoard);
  Board.Open();
  // No change is sent: this only reads the board anew.
  return boardCmd(nullptr);
}

term::Cmd MainModel::openDebate() {
  setMode(Mode::kDebate);
  return term::Batch({listGhostsCmd(GhostsListedMsg::Then::kSelectFirst), armDebateRefresh()});
}

term::Cmd MainModel::boardKey(const term::KeyMsg& key) {
  auto outcome = Board.Key(key);
  // Closing comes first: a change or command in the same outcome is then not looked at.
  if (outcome.Closed) {
    setMode(Mode::kChat);
    return focus(Prompt.Input);
  }
  if (outcome.Change) return boardCmd(std::move(*outcome.Change));
  return outcome.Cmd;
}

term::Cmd MainModel::debateKey(const term::KeyMsg& key) {
  switch (Debate.Key(key, Sidebar.GhostAgents)) {
    case DebateModel::Intent::kNone:
      return {};
    case DebateModel::Intent::kClose:
      setMode(Mode::kChat);
      return focus(Prompt.Input);
    case DebateModel::Intent::kAnswerYes:
      if (!GhostMgr) return {};
      return answerGhostCmd(Debate.SelectedDebateAgentID, true);
    case DebateModel::Intent::kAnswerNo:
      if (!GhostMgr) return {};
      return answerGhostCmd(Debate.SelectedDebateAgentID, false);
    case DebateModel::Intent::kKill:
      if (!GhostMgr) return {};
      return killGhostCmd(Debate.SelectedDebateAgentID);
    case DebateModel::Intent::kSelected:
      // Reads the newly selected agent's log at once instead of leaving the view to the next
      // one-second tick. It stands outside the timer chain and does not prolong it.
      return debateRefreshCmd(true);
  }
  return {};
}

// ---- slash commands ---------------------------------------------------------

term::Cmd MainModel::slashModel(std::string_view args) {
  // Without a name the list is fetched to choose from; with one the switch goes straight to the
  // daemon, which decides whether the name is valid.
  if (args.empty()) {
    note("Memuat daftar model...");
    return fetchModelsCmd();
  }
  note("Mengganti model ke: " + std::string(args) + "...");
  return switchModelCmd(std::string(args));
}

term::Cmd MainModel::slashBoard(std::string_view) {
  return openBoard();
}

term::Cmd MainModel::slashDebate(std::string_view) {
  return openDebate();
}

term::Cmd MainModel::slashCompact(std::string_view) {
  note("Mengompak context...");
  // Compacting is treated as a turn, so prompts typed meanwhile are queued and the activity bar
  // shows.
  return term::Batch({startTurn(), compactCmd()});
}

term::Cmd MainModel::slashReset(std::string_view) {
  note("Mereset sesi percakapan...");
  return term::Batch({startTurn(), resetCmd()});
}

term::Cmd MainModel::slashResume(std::string_view args) {
  if (!args.empty()) {
    note("Memuat sesi " + std::string(args) + "...");
    return term::Batch({startTurn(), resumeCmd(std::string(args))});
  }
  note("Memuat daftar sesi...");
  return listSessionsCmd();
}

term::Cmd MainModel::slashMcp(std::string_view) {
  return mcpStatusCmd();
}

term::Cmd MainModel::cycleMode() {
  // Shown at once; the daemon's answer, or the next status, has the last word.
  const std::string previous = PermissionMode;
  // The old mode is saved first because the command sends it along with the outcome.
  PermissionMode = std::string(NextPermissionMode(previous));
  return setModeCmd(PermissionMode, previous);
}

term::Cmd MainModel::slashPermissions(std::string_view args) {
  // Splits at the first blank: "revoke bash" gives "revoke" and "bash". Without a blank,
  // find_first_of returns npos, the verb is the whole text and the rest is empty.
  const std::string_view verb = args.substr(0, args.find_first_of(" \t"));
  const std::string_view rest =
      verb.size() < args.size() ? TrimSpace(args.substr(verb.size())) : std::string_view();
  if (verb == "revoke" || verb == "cabut") {
    if (rest.empty()) {
      note("Sebutkan tool-nya: /permissions revoke <tool>, atau /permissions revoke all.");
      return {};
    }
    if (rest == "all" || rest == "semua") {
      // Worked out before the grants are cleared, as the note depends on what there was.
      const bool any = AllowAllTools || !AlwaysAllow.empty();
      AlwaysAllow.clear();
      AllowAllTools = false;
      note(any ? "Semua izin sesi ini dicabut: setiap tool ditanyakan lagi."
               : "Belum ada izin untuk sesi ini.");
      return {};
    }
    // The whole rest is one name, blanks inside it included.
    const std::string tool(rest);
    auto it = AlwaysAllow.find(tool);
    if (it == AlwaysAllow.end()) {
      note("Tidak ada izin untuk " + term::InertRow(tool) + ".");
      return {};
    }
    AlwaysAllow.erase(it);
    std::string said = "Izin dicabut: " + term::InertRow(tool) + " ditanyakan lagi.";
    // Removing one grant does not touch the grant for all tools, which still covers this one, so
    // the note has to say so.
    if (AllowAllTools) said += " Semua tool masih diizinkan; /permissions revoke all mencabutnya.";
    note(said);
    return {};
  }
  if (verb == "mode") {
    // Checked before anything changes, so an unknown name leaves the mode alone and never reaches
    // the daemon.
    if (!KnownPermissionMode(rest)) {
      note("Mode tidak dikenal. Pilih salah satu: ask, auto-edit, plan.");
      return {};
    }
    const std::string previous = PermissionMode;
    PermissionMode = std::string(rest);
    return setModeCmd(PermissionMode, previous);
  }
  if (!args.empty()) {
    note("Perintah /permissions: tanpa argumen, revoke <tool>, revoke all, atau mode <mode>.");
    return {};
  }
  std::string text = "Mode izin: " + PermissionMode + " — " +
                     std::string(PermissionModeMeaning(PermissionMode)) + ".\nIzin sesi ini:";
  if (!AllowAllTools && AlwaysAllow.empty()) text += " belum ada.";
  if (AllowAllTools) text += "\n  ✓ semua tool";
  for (const auto& [tool, allowed] : AlwaysAllow) {
    if (allowed) text += "\n  ✓ " + term::InertRow(tool);
  }
  text +=
      "\n/permissions revoke <tool> mencabut satu, /permissions revoke all semuanya; "
      "Shift+Tab atau /permissions mode <ask|auto-edit|plan> mengganti mode.";
  note(text);
  return {};
}

term::Cmd MainModel::slashTrust(std::string_view) {
  if (!SafeMode) {
    note("Folder ini sudah dipercaya.");
    return {};
  }
  // trustCmd calls TrustFolder unchecked, so this test has to stay ahead of it.
  if (!TrustFolder) {
    note("Folder tidak bisa dipercaya dari sini: mulai dengan --trust.");
    return {};
  }
  note("Mempercayai folder ini dan memulai ulang agen...");
  // Counted as a turn, so prompts typed while the daemon is being replaced are queued rather than
  // sent to a client that is closing.
  return term::Batch({startTurn(), trustCmd()});
}

term::Cmd MainModel::slashQuit(std::string_view) {
  return quit();
}

}  // namespace ui
