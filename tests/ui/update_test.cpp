// Update with the messages that are not keys, folded over a fresh model.
#include <gtest/gtest.h>

#include <initializer_list>

#include "support/answer_probe.h"
#include "support/scripted_daemon.h"
#include "term/textinput.h"
#include "ui/layout/model.h"
#include "ui/version.h"

namespace ui {
namespace {

using nlohmann::json;

// There is no client here, so these tests drive the model through Update alone; a command that
// needs the daemon answers with ErrorMsg when run. The path's last component, "proj", is the
// project name that later checks expect.
MainModel fresh() {
  return NewMainModel(nullptr, nullptr, "/home/u/proj", "", json::object());
}

// Feeds messages in order; returns the last command.
term::Cmd fold(MainModel& m, std::initializer_list<term::Msg> msgs) {
  term::Cmd last;
  // Commands returned by earlier messages are dropped without being run, so a timer they ask for
  // never fires in these tests.
  for (const auto& msg : msgs) last = m.Update(msg);
  return last;
}

// Flattens the transcript to role and text, so that one comparison covers order, number and
// content of the entries together.
std::vector<std::pair<std::string, std::string>> entries(const MainModel& m) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : m.Chat.Messages()) out.emplace_back(e.Role, e.Content);
  return out;
}

TEST(NewMainModel, InitialState) {
  MainModel m = fresh();
  EXPECT_EQ(m.SpinnerDir, 1);
  EXPECT_EQ(m.SpinnerPos, 0);
  EXPECT_TRUE(m.AlwaysAllow.empty());
  EXPECT_TRUE(m.Selector.SelectorModels.empty());
  EXPECT_TRUE(m.Prompt.FilteredCmds.empty());
  EXPECT_TRUE(m.Board.KanbanTasks.empty());
  // Only one input may hold the focus at the start; the board's title field takes none until its
  // dialog is opened.
  EXPECT_TRUE(m.Prompt.Input.Focused());
  EXPECT_FALSE(m.Board.KanbanInputTitle.Focused());
  EXPECT_EQ(m.Prompt.Input.CharLimit(), PromptModel::kCharLimit);
  EXPECT_EQ(m.Prompt.Input.Prompt(), " ❯ ");
  EXPECT_EQ(m.Board.KanbanInputTitle.Prompt(), " ✏️  ");
  EXPECT_EQ(m.Board.KanbanInputTitle.CharLimit(), 200);
  EXPECT_EQ(slashCommands.size(), 12u);
}

// No spinner at the start: it runs only while a turn does.
TEST(Init, FourCommandsInOrder) {
  MainModel m = fresh();
  term::Cmd init = m.Init();
  // An assertion rather than an expectation, as the children are indexed below and a command of
  // another kind would not have the four.
  ASSERT_EQ(init.GetKind(), term::Cmd::Kind::kBatch);
  const auto& cmds = init.Children();
  ASSERT_EQ(cmds.size(), 4u);
  EXPECT_TRUE(cmds[0].Run().Is<term::CursorBlinkStartMsg>());
  EXPECT_TRUE(cmds[1].Run().Is<ErrorMsg>());  // no client in this model
  // The kind and delay are checked on the command itself, and Run then gives the message the timer
  // would deliver.
  EXPECT_EQ(cmds[2].GetKind(), term::Cmd::Kind::kTick);
  EXPECT_EQ(cmds[2].Delay(), std::chrono::seconds(2));
  EXPECT_TRUE(cmds[2].Run().Is<PeriodicTickMsg>());
  EXPECT_TRUE(cmds[3].Run().Is<HistoryLoadedMsg>());
}

// Below 100 columns the sidebar folds into a header row; the transcript takes
// what the input box leaves, and the input's text what its frame leaves.
TEST(WindowSize, SidebarAndChatSizes) {
  struct Case {
    int Width;
    int Sidebar;  // 0: folded into the header
  };
  // The widths stand on both sides of the fold: 99 still has no sidebar and 100 has one of 30.
  // From 160 on it is 40 and grows no further, even at 1000.
  const Case cases[] = {{50, 0},   {80, 0},   {99, 0},   {100, 30},
                        {120, 30}, {160, 40}, {200, 40}, {1000, 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Width);
    MainModel m = fresh();
    m.Update(term::WindowSizeMsg{c.Width, 33});
    EXPECT_EQ(m.SidebarShown(), c.Sidebar > 0);
    EXPECT_EQ(m.Sidebar.Width, c.Sidebar);
    EXPECT_EQ(m.Sidebar.Height, 33);
    const int panel = c.Width - c.Sidebar;
    // At width 100 the panel is 70 and the text gets 70 - 4 - 3 = 63 cells; at 80, with the
    // sidebar folded, it gets 73.
    EXPECT_EQ(m.Prompt.Input.Width(), panel - 4 - 3);  // frame, padding, " ❯ "
    EXPECT_EQ(m.Chat.Width, panel);
    // The folded header costs one row and the empty input box three: of 33 rows the transcript
    // keeps 29 when folded and 30 beside the sidebar.
    EXPECT_EQ(m.Chat.Height, 33 - (c.Sidebar > 0 ? 0 : 1) - 3);
  }
}

TEST(WindowSize, TheSidebarKeyFoldsAndUnfoldsAtAnyWidth) {
  for (int width : {80, 160}) {
    SCOPED_TRACE(width);
    MainModel m = fresh();
    m.Update(term::WindowSizeMsg{width, 30});
    // The starting state differs between the two widths, folded at 80 and shown at 160, so the
    // checks compare with it instead of with a fixed value.
    const bool shown = m.SidebarShown();
    m.Update(term::Key(term::KeyType::kCtrlT));
    EXPECT_NE(m.SidebarShown(), shown);
    // A folded sidebar has width 0, so the same sum holds in both states and shows that the key
    // also works the layout out again.
    EXPECT_EQ(m.Chat.Width, width - m.Sidebar.Width);
    m.Update(term::Key(term::KeyType::kCtrlT));
    EXPECT_EQ(m.SidebarShown(), shown);
  }
}

TEST(Events, ChunksToolsAndNotes) {
  MainModel m = fresh();
  // The three chunks join into one assistant entry, and the tool messages that follow one another
  // share one tool entry. An end without "ok" counts as a success, as run_command shows, and the
  // retry's 4.6 seconds are rounded to 5.
  fold(m, {ipc::ModelStart{}, ipc::Chunk{"a"}, ipc::Chunk{"b"}, ipc::Chunk{"c"},
           ipc::ToolStart{"patch_file", json{{"path", "src/x.cpp"}}},
           ipc::ToolEnd{"patch_file", json{{"ok", false}, {"error", "tidak cocok"}}},
           ipc::ToolStart{"run_command", json::object()}, ipc::ToolOutput{"run_command", "baris"},
           ipc::ToolEnd{"run_command", json::object()}, ipc::ToolStart{"ls", json::object()},
           ipc::ToolEnd{"ls", json{{"ok", false}}}, ipc::Retry{2, 4.6, "sibuk"}});
  EXPECT_TRUE(m.AgentRunning);
  // Entry 1 is the tool entry. The text keeps its "working..." row after a call has ended, so the
  // state of each call has to be checked apart from the text.
  for (const ToolCall& call : m.Chat.Messages().at(1).Tools) {
    EXPECT_NE(call.Status, ToolCall::State::kRunning) << call.Name;
  }
  EXPECT_EQ(entries(m), (std::vector<std::pair<std::string, std::string>>{
                            {"assistant", "abc"},
                            {"tool",
                             "📝 edit\n  📂 Path: src/x.cpp\n  ⚙ Status: working...\n"
                             "✗ failed\n  📂 Path: src/x.cpp\n  ⚠ Error: tidak cocok\n"
                             "⏺ run_command\n│ baris\n✓ run_command\n⏺ ls\n✗ ls"},
                            {"system", "retry #2 (5s) sibuk"},
                        }));
}

// Each end goes to the call of its own name: another tool ending while a
// file is written is shown as that tool, and the file's call ends as a file.
TEST(Events, EachEndGoesToItsOwnCall) {
  MainModel m = fresh();
  // The run_command end has no start before it and makes a call of its own. The text is grouped by
  // call and not by arrival: write_file ends last but its result stands above run_command, because
  // its call came first.
  fold(m,
       {ipc::ToolStart{"write_file", json{{"path", "a.txt"}}},
        ipc::ToolEnd{"run_command", json{{"ok", true}}}, ipc::ToolEnd{"write_file", json::object()},
        ipc::ToolStart{"read_file", json{{"path", 5}}}});
  EXPECT_EQ(m.Chat.Messages().at(0).Content,
            "📝 write\n  📂 Path: a.txt\n  ⚙ Status: working...\n✓ done\n  📂 Path: a.txt\n"
            "✓ run_command\n📝 read\n  📂 Path: \n  ⚙ Status: working...");
  const auto& calls = m.Chat.Messages().at(0).Tools;
  // The three calls are write_file, the run_command made from its end alone, and read_file. The
  // last has had no end, so it is the one still running; its path of 5 is not a string and shows
  // as empty.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].Status, ToolCall::State::kRunning);
}

// Until the first status arrives an ErrorMsg is taken as a failed connection and goes to
// InitError. After it, the same message becomes a system entry and InitError stays empty.
TEST(Events, ErrorsBeforeAndAfterTheFirstStatus) {
  MainModel m = fresh();
  m.Update(ErrorMsg{"gagal"});
  EXPECT_EQ(m.InitError, "gagal");
  MainModel n = fresh();
  fold(n, {StatusUpdateMsg{}, ErrorMsg{"nanti"}});
  EXPECT_TRUE(n.Initialized);
  EXPECT_EQ(n.InitError, "");
  EXPECT_EQ(entries(n).back(), (std::pair<std::string, std::string>{"system", "error: nanti"}));
  // The daemon's own note, when it overtakes the answer to our start, is a
  // note: the connection did not fail.
  MainModel early = fresh();
  fold(early, {ipc::DaemonError{"server MCP x gagal"}, StatusUpdateMsg{}});
  EXPECT_TRUE(early.Initialized);
  EXPECT_EQ(early.InitError, "");
  EXPECT_EQ(entries(early).front(),
            (std::pair<std::string, std::string>{"system", "error: server MCP x gagal"}));
}

TEST(Events, StatusCopyOverwritesEverything) {
  MainModel m = fresh();
  // The task is not part of a status message. It is set beforehand to show that copying a status
  // leaves it alone.
  m.Sidebar.CurrentTask = "kerja";
  StatusUpdateMsg s;
  s.ModelName = "m1";
  s.ProjectName = "p";
  s.ContextUsed = 5;
  s.ContextWindow = 10;
  s.ContextPct = 50;
  s.NeuronsQuota = 3;
  s.Todos = {{"t", "completed"}};
  s.KanbanTasks = {{7, "k", "", "todo", "", "", ""}};
  s.Version = "v1";
  m.Update(s);
  EXPECT_TRUE(m.Initialized);
  EXPECT_EQ(m.Sidebar.ModelName, "m1");
  EXPECT_EQ(m.Sidebar.ContextWindow, 10);
  EXPECT_EQ(m.Sidebar.Todos.size(), 1u);
  EXPECT_EQ(m.Board.KanbanTasks.at(0).ID, 7);
  EXPECT_EQ(m.Sidebar.CurrentTask, "kerja");
  // The copy does not merge: a message with empty fields clears the model name and the cards that
  // the one before had brought.
  m.Update(StatusUpdateMsg{});
  EXPECT_EQ(m.Sidebar.ModelName, "");
  EXPECT_TRUE(m.Board.KanbanTasks.empty());
}

// A daemon of another version is said once, whatever the status polls
// bring after; one of this build's version says nothing.
TEST(Events, ADaemonOfAnotherVersionIsNotedOnce) {
  // Counts the entries that hold the start of the version note, so that the checks for none and
  // for one do not depend on its full wording.
  const auto notes = [](const MainModel& m) {
    int n = 0;
    for (const auto& [role, text] : entries(m)) n += text.find("versi daemon") != std::string::npos;
    return n;
  };
  StatusUpdateMsg same;
  same.DaemonVersion = std::string(BuildVersion());
  StatusUpdateMsg other;
  other.DaemonVersion = "0.0.1";
  MainModel m = fresh();
  // An empty DaemonVersion, as in a default message, is no difference either and must stay silent.
  fold(m, {same, StatusUpdateMsg{}, same});
  EXPECT_EQ(notes(m), 0);
  // The matching version between the others does not arm the note again: three differing statuses
  // still give one entry.
  fold(m, {other, other, same, other});
  ASSERT_EQ(notes(m), 1);
  EXPECT_EQ(entries(m).back().second, "versi daemon 0.0.1 berbeda dari versi front end " +
                                          std::string(BuildVersion()) +
                                          "; pasang keduanya dari build yang sama");
}

// Every tool that changes a file shows as an edit of that file.
TEST(Events, EditToolsShowAsEditsOfTheirFile) {
  for (const char* tool : {"patch_file", "edit_file", "multi_edit"}) {
    SCOPED_TRACE(tool);
    MainModel m = fresh();
    m.Update(ipc::ToolStart{tool, json{{"path", "src/a.cpp"}}});
    const ToolCall& call = m.Chat.Messages().back().Tools.back();
    EXPECT_EQ(call.Verb, "edit");
    EXPECT_EQ(call.Path, "src/a.cpp");
  }
}

// The usage is added to the context figure with its fraction dropped: 100 and 1234.7 give 1334.
// The second end carries a string total and an empty model name, so it changes neither value.
TEST(Events, ModelEndAddsUsageAndKeepsTheTurnRunning) {
  MainModel m = fresh();
  m.Sidebar.ContextUsed = 100;
  m.Sidebar.CurrentTask = "x";
  fold(m, {ipc::ModelStart{}, ipc::ModelEnd{"", "model-b", json{{"total", 1234.7}}},
           ipc::ModelEnd{"", "", json{{"total", "9"}}}});
  EXPECT_EQ(m.Sidebar.ContextUsed, 1334);
  EXPECT_EQ(m.Sidebar.ModelName, "model-b");
  EXPECT_EQ(m.Sidebar.CurrentTask, "");
  // The end of one model call is not the end of the turn, which may go on with tools and further
  // calls. AgentRunning is cleared by ActionFinishedMsg.
  EXPECT_TRUE(m.AgentRunning);
}

TEST(Events, ActionResults) {
  MainModel m = fresh();
  // This entry is here to be removed: a finished reset empties the transcript first and then adds
  // its own note, which is why one entry is left.
  m.Chat.AppendMessage("user", "/reset");
  m.AgentRunning = true;
  m.Update(ActionFinishedMsg{"reset", "", std::nullopt});
  EXPECT_FALSE(m.AgentRunning);
  EXPECT_EQ(
      entries(m),
      (std::vector<std::pair<std::string, std::string>>{{"system", "Sesi berhasil direset."}}));

  m.Update(ActionFinishedMsg{"compact", json{{"message", "Konteks diringkas."}}, std::nullopt});
  // A message that is not a string adds no entry, so the total below is three: the reset note, the
  // compact text and the error.
  m.Update(ActionFinishedMsg{"compact", json{{"message", 3}}, std::nullopt});
  m.AgentRunning = true;
  // A failed action has to end the turn as well; otherwise the model would stay in its running
  // state with nothing left to finish it.
  m.Update(ActionFinishedMsg{"run", nullptr, qv::Error("daemon error (1): x")});
  EXPECT_FALSE(m.AgentRunning);
  auto e = entries(m);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[1].second, "Konteks diringkas.");
  EXPECT_EQ(e[2].second, "Error: daemon error (1): x");
}

TEST(Events, PermissionQuestions) {
  MainModel m = fresh();
  testsupport::AnswerProbe allowedQueue;
  m.AlwaysAllow["write_file"] = true;
  // A tool granted for the session is answered inside Update: no box opens and no command is
  // returned. The probe records what the daemon would be told.
  term::Cmd cmd = m.Update(
      ipc::PermissionRequest{{"write_file", "d", json::object()}, allowedQueue.Responder()});
  EXPECT_FALSE(cmd);
  EXPECT_FALSE(m.Permission.has_value());
  EXPECT_EQ(allowedQueue.Given(), ipc::Permission::kAllowed);

  testsupport::AnswerProbe pending;
  m.Update(ipc::PermissionRequest{{"run_command", "ls", json::object()}, pending.Responder()});
  ASSERT_TRUE(m.Permission.has_value());
  EXPECT_EQ(m.Permission->Request.Question.Tool, "run_command");
  // While the question waits, typing never reaches the input line.
  m.Update(term::Msg(term::CursorBlinkStartMsg{}));
  EXPECT_EQ(m.Prompt.Input.Value(), "");

  // The grant for all tools is switched on while the run_command question is still open. The new
  // request for another tool is answered at once and does not wait behind it.
  m.AllowAllTools = true;
  testsupport::AnswerProbe all;
  m.Update(ipc::PermissionRequest{{"other", "", json::object()}, all.Responder()});
  EXPECT_EQ(all.Given(), ipc::Permission::kAllowed);
}

// The daemon that asked is gone: its box closes, answered "no". The error is
// shown here only when no action waits, as a waiting one reports it itself.
TEST(Events, DaemonGoneClosesTheQuestion) {
  for (bool running : {true, false}) {
    SCOPED_TRACE(running ? "action waiting" : "idle");
    MainModel m = fresh();
    testsupport::AnswerProbe queue;
    m.Update(ipc::PermissionRequest{{"run_command", "ls", json::object()}, queue.Responder()});
    ASSERT_TRUE(m.Permission.has_value());
    // Set by hand after the question has opened, so that both rounds reach the daemon's end with
    // the same box and differ in this flag alone.
    m.AgentRunning = running;
    m.Update(ipc::DaemonGone{"daemon process exited or disconnected"});
    EXPECT_FALSE(m.Permission.has_value());
    EXPECT_EQ(queue.Given(), ipc::Permission::kDenied);
    // DaemonGone leaves the flag as it was: a waiting action still ends through its own
    // ActionFinishedMsg, which clears it.
    EXPECT_EQ(m.AgentRunning, running);
    std::vector<std::pair<std::string, std::string>> want;
    if (!running) want = {{"system", "Error: daemon process exited or disconnected"}};
    EXPECT_EQ(entries(m), want);
    // Typing reaches the input line again.
    m.Update(term::Runes("x"));
    EXPECT_EQ(m.Prompt.Input.Value(), "x");
  }
}

TEST(Events, ModelsLoadedHighlightsTheActiveOne) {
  MainModel m = fresh();
  // The third field marks the active model. It is the last of three, so the highlight lands on
  // index 2.
  m.Update(ModelsLoadedMsg{{{"a", "A", false}, {"b", "B", false}, {"c", "C", true}}});
  EXPECT_TRUE((m.CurrentMode() == Mode::kModelSelector));
  EXPECT_EQ(m.Selector.SelectedModelIndex, 2);
  // An empty list opens the selector too, and the index goes back to 0; keeping the old 2 would
  // point past the end.
  m.Update(ModelsLoadedMsg{});
  EXPECT_TRUE((m.CurrentMode() == Mode::kModelSelector));
  EXPECT_EQ(m.Selector.SelectedModelIndex, 0);
}

TEST(Events, SpinnerSweepsBackAndForth) {
  MainModel m = fresh();
  // Without a running turn the first tick would end the timer and the dot would not move.
  m.AgentRunning = true;
  for (int i = 0; i < 18; ++i) {
    term::Cmd next = m.Update(SpinnerTickMsg{});
    ASSERT_EQ(next.GetKind(), term::Cmd::Kind::kTick);
  }
  // The direction turns on the very step that reaches an end: after 18 ticks the position is 18
  // and the direction already -1, so the next tick goes to 17 and another 18 in all bring it back
  // to 0.
  EXPECT_EQ(m.SpinnerPos, 18);
  EXPECT_EQ(m.SpinnerDir, -1);
  for (int i = 0; i < 18; ++i) m.Update(SpinnerTickMsg{});
  EXPECT_EQ(m.SpinnerPos, 0);
  EXPECT_EQ(m.SpinnerDir, 1);
}

// The spinner's timer runs only while a turn does: it stops at the first
// tick after the turn and starts again with the next one.
TEST(Events, TheSpinnerRunsOnlyDuringATurn) {
  MainModel m = fresh();
  // Update may return the timer alone or inside a batch, so both the command and its direct
  // children are counted. The kind is tested before Run, which keeps commands of other kinds from
  // being carried out here.
  auto ticks = [](const term::Cmd& cmd) {
    int n = cmd.GetKind() == term::Cmd::Kind::kTick && cmd.Run().Is<SpinnerTickMsg>();
    for (const auto& child : cmd.Children()) {
      n += child.GetKind() == term::Cmd::Kind::kTick && child.Run().Is<SpinnerTickMsg>();
    }
    return n;
  };
  EXPECT_EQ(ticks(m.Update(ipc::ModelStart{})), 1);
  EXPECT_EQ(ticks(m.Update(ipc::ModelStart{})), 0);  // one chain at a time
  EXPECT_EQ(ticks(m.Update(SpinnerTickMsg{})), 1);
  m.Update(ActionFinishedMsg{"run", nullptr, std::nullopt});
  // Taken after the action has ended, as that message may raise the revision itself; the
  // comparison is then about the late tick alone.
  const uint64_t rest = m.Revision();
  EXPECT_FALSE(m.Update(SpinnerTickMsg{}));  // the chain ends here
  EXPECT_EQ(m.Revision(), rest);             // and draws nothing
  EXPECT_EQ(ticks(m.Update(ipc::ModelStart{})), 1);
}

// Only what changes the screen asks for a frame: a status poll that brings
// nothing new does not.
TEST(Events, RevisionGrowsOnlyWithVisibleChanges) {
  MainModel m = fresh();
  // Size and first status come before the revision is noted, so that layout and connecting are not
  // mistaken for changes made by the polls.
  m.Update(term::WindowSizeMsg{120, 30});
  m.Update(StatusUpdateMsg{});
  const json status = {{"context_info", {{"tokens", 42}}}};
  uint64_t r = m.Revision();
  m.Update(PeriodicTickMsg{status, {}});
  EXPECT_GT(m.Revision(), r) << "new context figures";
  r = m.Revision();
  m.Update(PeriodicTickMsg{status, {}});
  EXPECT_EQ(m.Revision(), r) << "the same status again";
  // A poll without a status is not read as an empty one, which would reset the figures and so
  // change the screen.
  m.Update(PeriodicTickMsg{std::nullopt, {}});
  EXPECT_EQ(m.Revision(), r) << "no status: the last one stays";
  m.Update(ipc::Chunk{"x"});
  EXPECT_GT(m.Revision(), r);
  r = m.Revision();
  // With the grant in place the request opens no box, so there is nothing new to draw.
  m.AlwaysAllow["ls"] = true;
  m.Update(ipc::PermissionRequest{{"ls", "", json::object()}, {}});  // answered at once
  EXPECT_EQ(m.Revision(), r);
}

// A status refresh that fails says so once, and again only after one worked.
TEST(Events, AFailingStatusRefreshIsNotedOnce) {
  MainModel m = fresh();
  m.Update(StatusUpdateMsg{});
  const qv::Error down("daemon tidak menjawab");
  m.Update(PeriodicTickMsg{std::nullopt, {}, down});
  m.Update(PeriodicTickMsg{std::nullopt, {}, down});
  // A successful poll arms the note again, even with an empty reply. Of the three failures the
  // second is silent, so two equal entries remain.
  m.Update(PeriodicTickMsg{json::object(), {}});
  m.Update(PeriodicTickMsg{std::nullopt, {}, down});
  EXPECT_EQ(entries(m), (std::vector<std::pair<std::string, std::string>>{
                            {"system", "Gagal memperbarui status: daemon tidak menjawab"},
                            {"system", "Gagal memperbarui status: daemon tidak menjawab"},
                        }));
}

TEST(Events, PeriodicTickCopiesStatusAndReArms) {
  MainModel m = fresh();
  ghost::GhostAgentInfo agent;
  agent.ID = 4;
  agent.Status = "running";
  // One poll carries both the status reply and the list of agents. It also returns the next timer;
  // without that, polling would stop after one round.
  term::Cmd next = m.Update(PeriodicTickMsg{json{{"context_info", {{"tokens", 42}}}}, {agent}});
  EXPECT_EQ(next.GetKind(), term::Cmd::Kind::kTick);
  EXPECT_EQ(m.Sidebar.ContextUsed, 42);
  EXPECT_EQ(m.Sidebar.ProjectName, "proj");
  // A poll does not count as the connection being made: here Initialized is set by StatusUpdateMsg
  // and not by the periodic tick.
  EXPECT_FALSE(m.Initialized);
  ASSERT_EQ(m.Sidebar.GhostAgents.size(), 1u);
  // The two halves are treated differently: a missing status keeps the last figures, while the
  // list of agents is replaced each time, here by an empty one.
  m.Update(PeriodicTickMsg{std::nullopt, {}});
  EXPECT_EQ(m.Sidebar.ContextUsed, 42);
  EXPECT_TRUE(m.Sidebar.GhostAgents.empty());
}

// The list holds the commands that begin with the typed text, in their fixed order. Matching
// respects case, so "/K" finds nothing, and a space after the command ends the completion.
TEST(Events, CompletionFollowsTheInputLine) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"/",
       {"/model", "/ghost", "/board", "/kanban", "/debate", "/compact", "/reset", "/resume", "/mcp",
        "/permissions", "/trust", "/q"}},
      {"/m", {"/model", "/mcp"}},
      {"/k", {"/kanban"}},
      {"/K", {}},
      {"/model x", {}},
      {"halo", {}},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    MainModel m = fresh();
    // Chosen to lie inside the full list of twelve but outside the shorter ones: "/" keeps row 5,
    // while "/m" with its two matches falls back to row 0.
    m.Prompt.SelectedCommand = 5;
    m.Prompt.Input.SetValue(text);
    m.Update(term::Msg(ipc::ModelStart{}));  // any message runs the tail; this one sets running
    m.AgentRunning = false;
    // A second message brings the list up to date for the idle state, so the checks see the result
    // with no turn running.
    m.Update(term::Msg(term::CursorBlinkStartMsg{}));
    std::vector<std::string> got;
    for (const auto& c : m.Prompt.FilteredCmds) got.push_back(c.Name);
    EXPECT_EQ(got, want);
    EXPECT_EQ(m.Prompt.ShowAutocomplete, !want.empty());
    if (!want.empty()) {
      EXPECT_EQ(m.Prompt.SelectedCommand, want.size() > 5 ? 5 : 0);
    }
  }
}

// "/mcp": one system entry listing every server with its state, and the
// tools of those that are ready; the settings file is named when there are
// none.
TEST(Events, McpListingShowsEachServerAndItsTools) {
  using Server = ipc::McpServer;
  // Covers the ways a tool can be listed: by its offered name with and without a description, and
  // by its own name when the offered one is empty. The skipped tool gets a row with its reason but
  // is not in the count of 3.
  Server ready{"everything",
               "ready",
               "",
               false,
               "2025-11-25",
               "mcp-servers/everything",
               "2.0.0",
               {{"everything__echo", "echo", "Echoes back the input string"},
                {"everything__add", "add", ""},
                {"", "bare", "no offered name"}},
               {{"a-very-long-name", "nama lebih dari 64 karakter"}}};
  Server trusted{"docs", "ready", "", true, "2024-11-05", "", "", {}, {}};
  Server starting{"gh", "starting", "", false, "", "", "", {}, {}};
  Server failed{"broken", "failed", "server berhenti (kode keluar 1)", false, "", "", "", {}, {}};
  Server disabled{"old", "disabled", "", false, "", "", "", {}, {}};
  // A state the listing has no word for is printed as the daemon sent it.
  Server odd{"x", "paused", "", false, "", "", "", {}, {}};
  struct Case {
    const char* Name;
    std::vector<Server> Servers;
    std::string ConfigPath;
    std::string Want;
  };
  const Case cases[] = {
      {"ready with tools",
       {ready},
       "",
       "Server MCP (1):\n"
       "  everything — siap · 3 tool · mcp-servers/everything 2.0.0 · protokol 2025-11-25\n"
       "      everything__echo: Echoes back the input string\n"
       "      everything__add\n"
       "      bare: no offered name\n"
       "      dilewati: a-very-long-name (nama lebih dari 64 karakter)"},
      {"every state, in the daemon's order",
       {trusted, starting, failed, disabled, odd},
       "",
       "Server MCP (5):\n"
       "  docs — siap · dipercaya · 0 tool · protokol 2024-11-05\n"
       "  gh — memulai\n"
       "  broken — gagal: server berhenti (kode keluar 1)\n"
       "  old — nonaktif\n"
       "  x — paused"},
      {"none",
       {},
       "",
       "Belum ada server MCP. Daftarkan di bagian mcp: file pengaturan "
       "~/.config/quovarine/config.yaml (atau file lain dengan --config)."},
      {"none, with a settings file",
       {},
       "/etc/q.yaml",
       "Belum ada server MCP. Daftarkan di bagian mcp: file pengaturan /etc/q.yaml (atau file "
       "lain dengan --config)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The settings path is given to the model when it is made, not with the status message; an
    // empty one makes the note name the default file.
    MainModel m = NewMainModel(nullptr, nullptr, "/home/u/proj", c.ConfigPath, json::object());
    m.Update(term::WindowSizeMsg{240, 40});  // nothing is cut
    m.Update(McpStatusMsg{c.Servers});
    EXPECT_EQ(entries(m), (std::vector<std::pair<std::string, std::string>>{{"system", c.Want}}));
  }
}

// The commands against the scripted daemon, run here instead of on a task.
class CommandsTest : public ::testing::Test {
 protected:
  // The environment must be exported before a test connects, as connecting is what starts the
  // daemon process. Making the client does not start it yet.
  void SetUp() override {
    daemon_.ExportShimEnv();
    auto client = ipc::NewClient(std::make_shared<ipc::IPCCallbacks>());
    model_ = NewMainModel(client, nullptr, daemon_.Dir().string(), "", json::object());
  }
  // Declared before the model: members are destroyed in reverse order, so the model lets go of its
  // client while the scripted daemon still exists.
  testsupport::ScriptedDaemon daemon_{"interactive"};
  MainModel model_;
};

// Walks one client through its whole life, so the order counts: connect, use the daemon, then
// close and check what each command reports. Run does the work on the spot and returns the message
// that Update would get.
TEST_F(CommandsTest, ConnectPollSwitchAndRun) {
  term::Msg connected = model_.connectToAgentCmd().Run();
  ASSERT_TRUE(connected.Is<StatusUpdateMsg>());
  EXPECT_EQ(connected.As<StatusUpdateMsg>()->ModelName, "scripted/offline");

  term::Msg tick = model_.pollPeriodicCmd().Run();
  ASSERT_TRUE(tick.Is<PeriodicTickMsg>());
  EXPECT_TRUE(tick.As<PeriodicTickMsg>()->Status.has_value());

  term::Msg models = model_.fetchModelsCmd().Run();
  ASSERT_TRUE(models.Is<ModelsLoadedMsg>());
  EXPECT_EQ(models.As<ModelsLoadedMsg>()->Models.size(), 2u);

  term::Msg switched = model_.switchModelCmd("big").Run();
  ASSERT_TRUE(switched.Is<StatusUpdateMsg>());
  EXPECT_EQ(switched.As<StatusUpdateMsg>()->ModelName, "scripted/big");

  term::Msg ran = model_.runCmd("halo").Run();
  ASSERT_TRUE(ran.Is<ActionFinishedMsg>());
  EXPECT_EQ(ran.As<ActionFinishedMsg>()->Action, "run");
  EXPECT_FALSE(ran.As<ActionFinishedMsg>()->Err);
  EXPECT_EQ(ran.As<ActionFinishedMsg>()->Reply, (json{{"status", "done"}}));

  term::Msg board =
      model_.boardCmd([](ipc::Client& c) {
              return c.Call("kanban.delete", json{{"id", 1}});
            })
          .Run();
  ASSERT_TRUE(board.Is<BoardRefreshedMsg>());
  ASSERT_EQ(board.As<BoardRefreshedMsg>()->KanbanTasks.size(), 1u);
  EXPECT_EQ(board.As<BoardRefreshedMsg>()->Todos.size(), 1u);

  // Compact and reset are not served in this scenario: their failures come back in Err.
  term::Msg compacted = model_.compactCmd().Run();
  ASSERT_TRUE(compacted.As<ActionFinishedMsg>()->Err.has_value());
  // From here on each call fails with "ipc client closed". The commands put their own words in
  // front of it, so the user sees which action failed.
  model_.IPCClient->Close();
  term::Msg gone = model_.fetchModelsCmd().Run();
  ASSERT_TRUE(gone.Is<ErrorMsg>());
  EXPECT_EQ(gone.As<ErrorMsg>()->Message, "Gagal memuat daftar model: ipc client closed");
  term::Msg mcp = model_.mcpStatusCmd().Run();
  ASSERT_TRUE(mcp.Is<ErrorMsg>());
  EXPECT_EQ(mcp.As<ErrorMsg>()->Message, "Gagal memuat status server MCP: ipc client closed");
  term::Msg reduced = model_.switchModelCmd("x").Run();
  ASSERT_TRUE(reduced.Is<ErrorMsg>());
  term::Msg noStatus = model_.pollPeriodicCmd().Run();
  // A failed poll is still a PeriodicTickMsg and not an ErrorMsg. Update sets the next timer on
  // that message, so polling goes on after a failure.
  EXPECT_FALSE(noStatus.As<PeriodicTickMsg>()->Status.has_value());
}

TEST_F(CommandsTest, ConnectFailures) {
  // Set after SetUp has made the client and still obeyed, because the path is read when the daemon
  // is started.
  setenv("QUOVARINE_PYTHON_PATH", "/does/not/exist", 1);
  term::Msg failed = model_.connectToAgentCmd().Run();
  ASSERT_TRUE(failed.Is<ErrorMsg>());
  // The text is built in layers: the command's words, then those of the launch, then the system's
  // reason for the failed exec.
  EXPECT_EQ(failed.As<ErrorMsg>()->Message,
            "Gagal menjalankan daemon Python: gagal menjalankan daemon: exec /does/not/exist: No "
            "such file or directory");
}

}  // namespace
}  // namespace ui
