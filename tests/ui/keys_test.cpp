// Key handling, tested by folding key and event messages over a fresh model.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "ghost/process.h"
#include "ipc/protocol.h"
#include "support/answer_probe.h"
#include "support/scripted_daemon.h"
#include "ui/codepoints.h"
#include "ui/layout/model.h"

namespace ui {
namespace {

using nlohmann::json;
using term::KeyType;
using Entries = std::vector<std::pair<std::string, std::string>>;
namespace fs = std::filesystem;

// The notes are compared whole with transcript entries, so a change of wording in the interface
// has to be made here as well.
constexpr const char* kIdleNote = "Agen sedang diam. Gunakan /q atau Ctrl+Q untuk keluar.";
constexpr const char* kInterruptNote = "Interupsi dikirim ke agen...";
constexpr const char* kModelsNote = "Memuat daftar model...";
constexpr const char* kCompactNote = "Mengompak context...";
constexpr const char* kResetNote = "Mereset sesi percakapan...";
constexpr const char* kAutonomousNote = "⚡ autonomous mode: semua tool diizinkan untuk sesi ini";

// A key by its text form: named keys by name, anything else typed.
term::KeyMsg key(const std::string& text) {
  // A name missing from this table is not an error: it is typed as text. A test that uses a new
  // named key must add it here first, or its letters end up in the input line.
  static const std::map<std::string, KeyType> named = {
      {"enter", KeyType::kEnter},
      {"esc", KeyType::kEsc},
      {"tab", KeyType::kTab},
      {"shift+tab", KeyType::kShiftTab},
      {"up", KeyType::kUp},
      {"down", KeyType::kDown},
      {"left", KeyType::kLeft},
      {"right", KeyType::kRight},
      {"pgup", KeyType::kPgUp},
      {"pgdown", KeyType::kPgDown},
      {"ctrl+b", KeyType::kCtrlB},
      {"ctrl+c", KeyType::kCtrlC},
      {"ctrl+d", KeyType::kCtrlD},
      {"ctrl+f", KeyType::kCtrlF},
      {"ctrl+k", KeyType::kCtrlK},
      {"ctrl+q", KeyType::kCtrlQ},
      {"backspace", KeyType::kBackspace},
  };
  auto it = named.find(text);
  return it != named.end() ? term::Key(it->second) : term::Runes(text);
}

// Presses the keys in order; returns the command of the last one.
term::Cmd press(MainModel& m, const std::vector<std::string>& keys) {
  // Commands of the earlier keys are dropped without being run. A test that depends on what they
  // do has to use pressAndRun, or deliver their messages itself.
  term::Cmd last;
  for (const auto& k : keys) last = m.Update(key(k));
  return last;
}

// Presses the keys in order, running each command here as the event loop
// would on its tasks (timers left out).
void pressAndRun(MainModel& m, const std::vector<std::string>& keys) {
  for (const auto& k : keys) term::Settle(m, m.Update(key(k)));
}

// Types a text one character at a time.
void type(MainModel& m, std::string_view text) {
  // Each character is its own update, so the pop-up's filter sees every intermediate line, as it
  // does with a real keyboard.
  for (auto cp : SplitCodePoints(text)) m.Update(term::Runes(std::string(cp)));
}

Entries entries(const MainModel& m) {
  Entries out;
  // Only role and content are compared. The calls held in a "tool" entry have to be read from the
  // messages directly.
  for (const auto& e : m.Chat.Messages()) out.emplace_back(e.Role, e.Content);
  return out;
}

// A model whose clock reads a second later each time, as for a user who
// pauses before every key: a question is armed by the time a key comes.
MainModel fresh() {
  MainModel m = NewMainModel(nullptr, nullptr, "/proj", "", json::object());
  // The time lives behind a shared pointer, so the lambda can advance it without being mutable,
  // and copies of the clock continue the same time instead of starting over.
  m.Now = [t = std::make_shared<std::chrono::steady_clock::time_point>()] {
    return *t += std::chrono::seconds(1);
  };
  return m;
}

// What a command does, told apart by running it without a daemon link. In a
// batch, quitting wins, and timers (the spinner, refreshes) go unnamed.
std::string kindOf(const term::Cmd& cmd) {
  if (!cmd) return "none";
  if (cmd.GetKind() == term::Cmd::Kind::kQuit) return "quit";
  if (cmd.GetKind() == term::Cmd::Kind::kTick) return "none";
  if (cmd.GetKind() == term::Cmd::Kind::kBatch) {
    std::string kind = "none";
    // Children are run in turn until a quit is met, so those ahead of it have really had their
    // effect. QuitKeysCloseTheClient relies on this to see its link closed.
    for (const auto& child : cmd.Children()) {
      const std::string k = child.GetKind() == term::Cmd::Kind::kRun ? kindOf(child) : "none";
      if (child.GetKind() == term::Cmd::Kind::kQuit) return "quit";
      // The first child with a name decides. Later ones are still run, but do not change the
      // answer.
      if (kind == "none") kind = k;
    }
    return kind;
  }
  // Without a link a command cannot do its work, but the message it fails with still tells which
  // command it was.
  term::Msg msg = cmd.Run();
  if (!msg) return "quiet";                      // the interrupt, which answers nothing
  if (msg.Is<HistorySavedMsg>()) return "none";  // bookkeeping beside what was asked
  if (msg.Is<GhostsListedMsg>()) return "agents";
  // A finished action carries its own name, such as "run" or "compact", so it needs no entry here.
  if (const auto* done = msg.As<ActionFinishedMsg>()) return done->Action;
  if (msg.Is<BoardRefreshedMsg>()) return "board";
  if (msg.Is<term::CursorBlinkMsg>()) return "blink";
  // Failed loads and switches share one message type, and only the start of their text tells them
  // apart.
  if (const auto* err = msg.As<ErrorMsg>()) {
    if (err->Message.starts_with("Gagal memuat daftar model")) return "models";
    if (err->Message.starts_with("Gagal mengganti model")) return "switch";
    if (err->Message.starts_with("Gagal memuat daftar sesi")) return "sessions";
    if (err->Message.starts_with("Gagal memuat status server MCP")) return "mcp";
  }
  return "other";
}

// A permission request together with the probe that catches its answer. The probe is declared
// first because the request's initialiser takes its responder from it, and members are built in
// declaration order.
struct Question {
  testsupport::AnswerProbe Answers;
  ipc::PermissionRequest Req;
  explicit Question(std::string tool)
      : Req{{std::move(tool), "jalankan", json::object()}, Answers.Responder()} {}

  // The answer given, or `probe` when nothing was answered.
  ipc::Permission given(ipc::Permission probe) { return Answers.Given().value_or(probe); }
  // An unanswered question reads "no".
  bool answeredTrue() { return given(ipc::Permission::kDenied) == ipc::Permission::kAllowed; }
  // The probe passed here is the opposite of the answer looked for, so an unanswered question
  // makes this false, and answeredTrue false as well.
  bool answeredFalse() { return given(ipc::Permission::kAllowed) == ipc::Permission::kDenied; }
};

// ---- routing and permission ---------------------------------------------

TEST(PermissionKeys, EachAnswerKeyAnswersOnceAndRecordsItsChoice) {
  struct Case {
    std::string Key;
    ipc::Permission Answer;
    std::optional<std::string> Note;
    bool Always, All, RunningAfter;
  };
  // Besides the answer, the table pins the side effects: "a" records one tool, "t" opens all of
  // them and leaves a note, a refusal leaves a note, and only "q" also ends the running turn.
  const Case cases[] = {
      {"y", ipc::Permission::kAllowed, {}, false, false, true},
      {"Y", ipc::Permission::kAllowed, {}, false, false, true},
      {"enter", ipc::Permission::kAllowed, {}, false, false, true},
      {"a", ipc::Permission::kAllowed, {}, true, false, true},
      {"A", ipc::Permission::kAllowed, {}, true, false, true},
      {"t", ipc::Permission::kAllowed, kAutonomousNote, false, true, true},
      {"T", ipc::Permission::kAllowed, kAutonomousNote, false, true, true},
      {"n", ipc::Permission::kDenied, "✗ denied: run_command", false, false, true},
      {"N", ipc::Permission::kDenied, "✗ denied: run_command", false, false, true},
      {"esc", ipc::Permission::kDenied, "✗ denied: run_command", false, false, true},
      {"q", ipc::Permission::kAbortTurn, "task aborted.", false, false, false},
      {"Q", ipc::Permission::kAbortTurn, "task aborted.", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("key " + c.Key);
    MainModel m = fresh();
    Question q("run_command");
    // Marks the agent as running first; otherwise the turn that "q" ends could not be told from
    // one that never began.
    m.Update(ipc::ModelStart{});
    m.Update(q.Req);
    ASSERT_TRUE(m.Permission.has_value());

    term::Cmd cmd = press(m, {c.Key});
    // The answer goes out through the request's responder during the update, so there is no
    // command left to run.
    EXPECT_FALSE(cmd);
    EXPECT_FALSE(m.Permission.has_value());
    // The probe must differ from the expected answer, or a question nobody answered would pass.
    const auto probe = c.Answer == ipc::Permission::kAllowed ? ipc::Permission::kDenied
                                                             : ipc::Permission::kAllowed;
    EXPECT_EQ(q.given(probe), c.Answer);
    Entries want;
    if (c.Note) want.emplace_back("system", *c.Note);
    EXPECT_EQ(entries(m), want);
    EXPECT_EQ(m.AlwaysAllow.contains("run_command"), c.Always);
    EXPECT_EQ(m.AllowAllTools, c.All);
    EXPECT_EQ(m.AgentRunning, c.RunningAfter);
    // The answer key itself must not be typed into the input line.
    EXPECT_EQ(m.Prompt.Input.Value(), "");
  }
}

// Keys typed on while a question appears are the user's message: they land
// in the input box, and only a key after a pause, with the box in view,
// answers it. The box says it is not yet taking answers.
TEST(PermissionKeys, KeysTypedOnAsTheQuestionAppearsGoToTheInputBox) {
  using namespace std::chrono_literals;
  MainModel m = NewMainModel(nullptr, nullptr, "/proj", "", json::object());
  auto now = std::make_shared<std::chrono::steady_clock::time_point>();
  // This clock moves only when the test moves it, unlike the one in fresh(), so the gaps between
  // keys are exact.
  m.Now = [now] { return *now; };
  m.Update(term::WindowSizeMsg{100, 30});
  m.Initialized = true;
  m.Update(ipc::ModelStart{});
  auto typeAt = [&](std::string_view text, std::chrono::milliseconds gap) {
    // The gap passes before each character, so it is the pause that the model sees ahead of that
    // key.
    for (auto cp : SplitCodePoints(text)) {
      *now += gap;
      m.Update(term::Runes(std::string(cp)));
    }
  };
  typeAt("tolong ", 100ms);
  Question q("write_file");
  *now += 50ms;
  // The update returns the timer that is to arm the box later. It is kept only to check that one
  // was set.
  const term::Cmd timer = m.Update(q.Req);
  ASSERT_TRUE(m.Permission.has_value());
  EXPECT_NE(m.View().find("menunggu jeda ketik"), std::string::npos);
  // "n" and "a" are answer keys: typed on, they are letters of the message.
  typeAt("anti juga", 100ms);
  // Nine keys at 100 ms put the question 900 ms in the past, yet the last pause was 100 ms. The
  // pause is what counts, not the time on screen.
  EXPECT_FALSE(q.Answers.Given());
  EXPECT_EQ(m.Prompt.Input.Value(), "tolong anti juga");
  // Shown for long enough, but the keys never paused.
  typeAt("n", 400ms);
  EXPECT_FALSE(q.Answers.Given());
  EXPECT_FALSE(m.Permission->Armed);
  EXPECT_EQ(m.Prompt.Input.Value(), "tolong anti jugan");

  // The timer set when the question came arms it once the keys pause.
  ASSERT_TRUE(timer);
  *now += 300ms;
  // The timer's message is delivered by hand, so the test does not wait in real time. The last key
  // is 300 ms back, and after the next step 550 ms. As a pause of 400 ms was too short above, the
  // limit lies between 400 and 550 ms.
  m.Update(PermissionArmMsg{});
  EXPECT_FALSE(m.Permission->Armed) << "armed 300 ms after a key";
  *now += 250ms;
  m.Update(PermissionArmMsg{});
  EXPECT_TRUE(m.Permission->Armed);
  EXPECT_EQ(m.View().find("menunggu jeda ketik"), std::string::npos);
  // The same letter that was typed into the message a moment ago now answers, and the input line
  // stays as it was.
  press(m, {"n"});
  EXPECT_TRUE(q.answeredFalse());
  EXPECT_EQ(m.Prompt.Input.Value(), "tolong anti jugan");
}

// The grants for the session, too, need a box that is armed; scrolling does
// not, as it answers nothing.
TEST(PermissionKeys, GrantsNeedAnArmedBoxAndScrollingDoesNot) {
  using namespace std::chrono_literals;
  // "a" and "t" would grant beyond this one question, so an early press of either would cost more
  // than a single wrong answer.
  for (const std::string grant : {"a", "t", "y", "enter"}) {
    SCOPED_TRACE(grant);
    MainModel m = NewMainModel(nullptr, nullptr, "/proj", "", json::object());
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    m.Now = [now] { return *now; };
    Question q("run_command");
    m.Update(q.Req);
    *now += 100ms;
    // 100 ms after the question the box is not armed. The scroll key comes first to show that it
    // does not arm the box either.
    press(m, {"pgdown", grant});
    EXPECT_FALSE(q.Answers.Given());
    EXPECT_FALSE(m.AllowAllTools);
    EXPECT_TRUE(m.AlwaysAllow.empty());
    *now += 600ms;
    // No arming message is sent here. The key press alone finds that the pause has been long
    // enough.
    press(m, {grant});
    EXPECT_TRUE(q.answeredTrue());
  }
}

// A question that came while the board was open has not been seen: it arms
// from the moment the chat shows it again.
TEST(PermissionKeys, AQuestionBehindTheBoardArmsOnceShown) {
  using namespace std::chrono_literals;
  MainModel m = NewMainModel(nullptr, nullptr, "/proj", "", json::object());
  auto now = std::make_shared<std::chrono::steady_clock::time_point>();
  m.Now = [now] { return *now; };
  // With the board open the question is kept but not drawn, so the time that passes next must not
  // count towards arming it.
  press(m, {"ctrl+k"});
  ASSERT_EQ(m.CurrentMode(), Mode::kBoard);
  Question q("write_file");
  m.Update(q.Req);
  *now += 1s;
  m.Update(PermissionArmMsg{});
  *now += 4s;
  press(m, {"esc"});
  ASSERT_EQ(m.CurrentMode(), Mode::kChat);
  *now += 100ms;
  // Five seconds have gone by since the question came, but only 100 ms since the board closed.
  press(m, {"y"});
  EXPECT_FALSE(q.Answers.Given()) << "answered by a key 0.1 s after the box was first drawn";
  *now += 600ms;
  m.Update(PermissionArmMsg{});
  // 600 ms after the ignored key the box is armed, and the same key now answers.
  press(m, {"y"});
  EXPECT_TRUE(q.answeredTrue());
}

// "r" refuses with words for the model: they go with the refusal. Esc goes
// back to the answer keys with the question still open.
TEST(PermissionKeys, ARefusalCarriesWhatTheUserTyped) {
  MainModel m = fresh();
  m.Update(term::WindowSizeMsg{100, 30});
  m.Initialized = true;
  Question q("run_command");
  m.Update(q.Req);
  // "r" gives no answer yet. It turns the box into a line for words, and the question stays open
  // until Enter.
  press(m, {"r"});
  EXPECT_TRUE(m.Permission.has_value());
  EXPECT_NE(m.View().find("pesan untuk model"), std::string::npos);
  type(m, "pakai pytest");
  press(m, {"esc"});
  ASSERT_TRUE(m.Permission.has_value());
  EXPECT_FALSE(q.Answers.Given());
  // Leaving the line discards what was typed; the refusal below carries only the second text.
  EXPECT_FALSE(m.Permission->Words);

  // Answer keys typed as words are words.
  press(m, {"R"});
  // The text contains "y", "a", "n" and "t", which would each answer the question outside this
  // line.
  type(m, "  yang ini: pakai pytest -q ");
  EXPECT_FALSE(q.Answers.Given());
  press(m, {"enter"});
  EXPECT_FALSE(m.Permission.has_value());
  EXPECT_EQ(q.Answers.Given(), ipc::Permission::kDenied);
  // Spaces at both ends are trimmed before the words go to the model and into the transcript.
  EXPECT_EQ(q.Answers.Reason(), "yang ini: pakai pytest -q");
  EXPECT_EQ(entries(m), (Entries{{"system", "✗ denied: run_command — yang ini: pakai pytest -q"}}));
  EXPECT_EQ(m.Prompt.Input.Value(), "");
}

// "w" allows the network only where the question offers it; elsewhere it is
// an ignored key.
TEST(PermissionKeys, NetworkIsAllowedOnlyWhereOffered) {
  for (const bool offered : {true, false}) {
    SCOPED_TRACE(offered ? "offered" : "not offered");
    MainModel m = fresh();
    Question q("run_command");
    // The offer belongs to the single question, so the same key has to be judged anew for each
    // one.
    q.Req.Question.OffersNetwork = offered;
    m.Update(q.Req);
    press(m, {"w"});
    EXPECT_EQ(m.Permission.has_value(), !offered);
    // The probe is a refusal, so in the second case "denied" stands for no answer at all. That
    // fits the box still being open.
    EXPECT_EQ(q.given(ipc::Permission::kDenied),
              offered ? ipc::Permission::kAllowedWithNetwork : ipc::Permission::kDenied);
  }
}

// An ignored key leaves the question open: the answer is whatever the next key says.
TEST(PermissionKeys, OtherKeysLeaveTheQuestionOpen) {
  // Among these are keys that quit, interrupt, scroll, or open the board or the debate view in the
  // chat. While a question is open they must do none of the first and none of the last, and must
  // not be typed.
  for (const std::string ignored : {"x", "1", "/", " ", "ctrl+c", "ctrl+q", "ctrl+k", "ctrl+d",
                                    "up", "pgup", "tab", "backspace"}) {
    for (const bool then : {true, false}) {
      SCOPED_TRACE("key " + ignored + (then ? " then y" : " then n"));
      MainModel m = fresh();
      Question q("bash");
      m.Update(q.Req);
      EXPECT_FALSE(press(m, {ignored}));
      EXPECT_TRUE(m.Permission.has_value());
      EXPECT_TRUE(entries(m).empty());
      EXPECT_EQ(m.Prompt.Input.Value(), "");
      // Neither a view nor the pop-up may have opened behind the question.
      EXPECT_FALSE((m.CurrentMode() == Mode::kBoard) || (m.CurrentMode() == Mode::kDebate) ||
                   m.Prompt.ShowAutocomplete);

      // Both answers are tried after each ignored key, to show that it did not settle the question
      // in one direction beforehand.
      press(m, {then ? "y" : "n"});
      EXPECT_TRUE(then ? q.answeredTrue() : q.answeredFalse());
    }
  }
}

TEST(PermissionKeys, AllowingAToolAnswersItsLaterQuestionsWithoutAsking) {
  MainModel m = fresh();
  Question first("write_file");
  m.Update(first.Req);
  press(m, {"a"});
  EXPECT_TRUE(first.answeredTrue());

  // The grant answers inside the update: no box opens and no key is needed.
  Question again("write_file");
  m.Update(again.Req);
  EXPECT_FALSE(m.Permission.has_value());
  EXPECT_TRUE(again.answeredTrue());

  // "a" covered one tool by its name, so a different tool still opens the box.
  Question other("bash");
  m.Update(other.Req);
  ASSERT_TRUE(m.Permission.has_value());
  EXPECT_EQ(m.Permission->Request.Question.Tool, "bash");
  press(m, {"T"});
  EXPECT_TRUE(other.answeredTrue());

  // After "t" even a tool that was never seen before is answered at once.
  Question any("delete_everything");
  m.Update(any.Req);
  EXPECT_FALSE(m.Permission.has_value());
  EXPECT_TRUE(any.answeredTrue());
  // Granting a single tool leaves no note, and neither do the automatic answers. Only the grant
  // for all tools does.
  EXPECT_EQ(entries(m), (Entries{{"system", kAutonomousNote}}));
}

// A command that may write where code runs later outside the sandbox (.venv)
// is asked about whatever was granted: one tool, or every tool.
TEST(PermissionKeys, AGuardedQuestionIsAskedDespiteGrants) {
  for (const std::string grant : {"a", "t"}) {
    SCOPED_TRACE(grant);
    MainModel m = fresh();
    Question first("run_command");
    m.Update(first.Req);
    press(m, {grant});
    ASSERT_TRUE(first.answeredTrue());

    Question guarded("run_command");
    // A non-empty list is enough to open the box. The same tool without it would be answered by
    // the grant just given.
    guarded.Req.Question.Guarded = {".venv"};
    m.Update(guarded.Req);
    ASSERT_TRUE(m.Permission.has_value());
    press(m, {"n"});
    EXPECT_TRUE(guarded.answeredFalse());
  }
}

// A mode that is open when a question arrives keeps every key until it closes.
TEST(Routing, OpenModesKeepKeysFromAPendingQuestion) {
  struct Case {
    std::string Name;
    std::function<void(MainModel&)> Open;
    std::string CloseKey;
    std::function<bool(const MainModel&)> IsOpen;
  };
  const Case cases[] = {
      {"board", [](MainModel& m) { press(m, {"ctrl+k"}); }, "esc",
       [](const MainModel& m) { return (m.CurrentMode() == Mode::kBoard); }},
      {"debate", [](MainModel& m) { press(m, {"ctrl+d"}); }, "ctrl+d",
       [](const MainModel& m) { return (m.CurrentMode() == Mode::kDebate); }},
      {"selector",
       [](MainModel& m) {
         // The selector has no key of its own in this test, so it is opened by the message that
         // delivers the models.
         m.Update(ModelsLoadedMsg{{{"a", "A", true}}});
       },
       "esc", [](const MainModel& m) { return (m.CurrentMode() == Mode::kModelSelector); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    MainModel m = fresh();
    c.Open(m);
    Question q("bash");
    m.Update(q.Req);
    // "y" would answer the question and Ctrl+Q would quit the chat. Both belong to the open mode
    // here, so neither may take effect.
    press(m, {"y", "ctrl+q", "ctrl+c"});
    EXPECT_TRUE(c.IsOpen(m));
    EXPECT_TRUE(m.Permission.has_value());

    press(m, {c.CloseKey});
    EXPECT_FALSE(c.IsOpen(m));
    EXPECT_TRUE(m.Permission.has_value());
    // With fresh() time moves on whenever the clock is read, so the box is armed by the time this
    // key comes.
    press(m, {"y"});
    EXPECT_FALSE(m.Permission.has_value());
    EXPECT_TRUE(q.answeredTrue());
  }
}

TEST(Routing, ThePopupTakesItsOwnKeysAheadOfAQuestion) {
  MainModel m = fresh();
  type(m, "/");
  ASSERT_TRUE(m.Prompt.ShowAutocomplete);
  Question q("bash");
  m.Update(q.Req);

  // The pop-up uses "down" to move its highlight, so the question does not see it.
  press(m, {"down"});
  EXPECT_EQ(m.Prompt.SelectedCommand, 1);
  EXPECT_TRUE(m.Permission.has_value());
  // Not a pop-up key: it goes on, past the closed selector, to the question.
  press(m, {"n"});
  EXPECT_FALSE(m.Permission.has_value());
  EXPECT_TRUE(q.answeredFalse());
  // The "n" was used up as an answer, so it is not added to the line either.
  EXPECT_EQ(m.Prompt.Input.Value(), "/");
}

// ---- completion pop-up ----------------------------------------------------

TEST(CompletionKeys, ChoosingByNumberFillsTheLineAndEnterRunsSomeCommands) {
  struct Case {
    std::vector<std::string> Keys;  // after typing "/"
    std::string Line;
    std::string Cmd;
    bool Running;
    std::optional<std::string> Note;
  };
  // A digit and Enter may differ on the same row: "6" fills the line with "/compact ", while Enter
  // on that row runs it. There are twelve rows and the highlight starts on the first, so six times
  // "up" wraps round to the seventh, /reset.
  const Case cases[] = {
      {{"6"}, "/compact ", "none", false, {}},
      {{"down", "down", "down", "down", "down", "enter"}, "", "compact", true, kCompactNote},
      {{"7"}, "/reset ", "none", false, {}},
      {{"up", "up", "up", "up", "up", "up", "enter"}, "", "reset", true, kResetNote},
      {{"8"}, "", "sessions", false, "Memuat daftar sesi..."},
      {{"up", "up", "up", "up", "up", "enter"}, "", "sessions", false, "Memuat daftar sesi..."},
      {{"1"}, "", "models", false, kModelsNote},
      {{"enter"}, "", "models", false, kModelsNote},
      {{"2"}, "/ghost ", "none", false, {}},
      {{"down", "enter"}, "/ghost ", "none", false, {}},
      {{"3"}, "/board ", "none", false, {}},
      {{"tab", "tab", "tab", "enter"}, "/kanban ", "none", false, {}},
      {{"5"}, "/debate ", "none", false, {}},
      // A read-only listing runs at once either way.
      {{"9"}, "", "mcp", false, {}},
      {{"up", "up", "up", "up", "enter"}, "", "mcp", false, {}},
      {{"up", "up", "up", "enter"},
       "",
       "none",
       false,
       "Mode izin: ask — setiap perubahan berkas dan perintah ditanyakan.\nIzin sesi ini: belum "
       "ada.\n/permissions revoke <tool> mencabut satu, /permissions revoke all semuanya; "
       "Shift+Tab atau /permissions mode <ask|auto-edit|plan> mengganti mode."},
      {{"up", "up", "enter"}, "", "none", false, "Folder ini sudah dipercaya."},
      {{"up", "enter"}, "/q ", "quit", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("keys after / ending in " + c.Keys.back() + ", " + std::to_string(c.Keys.size()) +
                 " in all");
    MainModel m = fresh();
    type(m, "/");
    // A lone slash matches the whole list. The row numbers in the table hold only for the
    // unfiltered list, so a new command shifts them.
    ASSERT_EQ(m.Prompt.FilteredCmds.size(), slashCommands.size());
    std::vector<std::string> moves(c.Keys.begin(), c.Keys.end() - 1);
    press(m, moves);
    // Recorded before the choosing key, because a digit picks its row without moving the highlight
    // there.
    const int64_t highlighted = m.Prompt.SelectedCommand;

    term::Cmd cmd = press(m, {c.Keys.back()});
    EXPECT_EQ(kindOf(cmd), c.Cmd);
    EXPECT_EQ(m.Prompt.Input.Value(), c.Line);
    // The cursor has to stand after the filled text, so that an argument can be typed straight on.
    EXPECT_EQ(m.Prompt.Input.Position(), static_cast<int>(SplitCodePoints(c.Line).size()));
    EXPECT_FALSE(m.Prompt.ShowAutocomplete);
    EXPECT_EQ(m.Prompt.SelectedCommand, highlighted);
    EXPECT_EQ(m.AgentRunning, c.Running);
    EXPECT_FALSE((m.CurrentMode() == Mode::kBoard) || (m.CurrentMode() == Mode::kDebate));
    Entries want;  // never a "user" entry for a chosen command
    if (c.Note) want.emplace_back("system", *c.Note);
    EXPECT_EQ(entries(m), want);
  }
}

TEST(CompletionKeys, HighlightWrapsAtBothEnds) {
  struct Case {
    std::string Typed;
    std::vector<std::string> Keys;
    int64_t Selected;
  };
  // Index 11 is the last of twelve rows. "/rese" leaves a single row, where both directions come
  // back to 0, and "/re" leaves two.
  const Case cases[] = {
      {"/", {"up"}, 11},
      {"/", {"shift+tab"}, 11},
      {"/", {"up", "down"}, 0},
      {"/", {"up", "tab"}, 0},
      {"/", {"down", "down", "up"}, 1},
      {"/rese", {"down"}, 0},  // one row
      {"/rese", {"up"}, 0},
      {"/re", {"up"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Typed + " then " + std::to_string(c.Keys.size()) + " keys");
    MainModel m = fresh();
    type(m, c.Typed);
    press(m, c.Keys);
    EXPECT_EQ(m.Prompt.SelectedCommand, c.Selected);
    EXPECT_TRUE(m.Prompt.ShowAutocomplete);
    EXPECT_EQ(m.Prompt.Input.Value(), c.Typed);
  }
}

// Closing the pop-up alone would leave "/re" behind in the line, so Esc removes both in one press.
TEST(CompletionKeys, EscClosesThePopupAndClearsTheLine) {
  MainModel m = fresh();
  type(m, "/re");
  EXPECT_FALSE(press(m, {"esc"}));
  EXPECT_FALSE(m.Prompt.ShowAutocomplete);
  EXPECT_EQ(m.Prompt.Input.Value(), "");
  EXPECT_TRUE(entries(m).empty());
}

// Keys the pop-up does not take reach the input line (or quit, for Ctrl+Q).
TEST(CompletionKeys, KeysItDoesNotTakeGoOnToTheInputLine) {
  struct Case {
    std::string Typed;
    std::string Key;
    std::string Line;
    bool Popup;
  };
  // A digit counts as a quick key only while the list has that many rows; otherwise it is typed.
  // Whether the pop-up stays depends on the new line: "/ka" still matches a command, "/k2" does
  // not, and the space ends the command's name.
  const Case cases[] = {
      {"/k", "2", "/k2", false},    // only one row: "2" is a character
      {"/re", "3", "/re3", false},  // two rows
      {"/k", "a", "/ka", true},           {"/deb", " ", "/deb ", false},
      {"/deb", "backspace", "/de", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Typed + " then " + c.Key);
    MainModel m = fresh();
    type(m, c.Typed);
    ASSERT_TRUE(m.Prompt.ShowAutocomplete);
    press(m, {c.Key});
    EXPECT_EQ(m.Prompt.Input.Value(), c.Line);
    EXPECT_EQ(m.Prompt.ShowAutocomplete, c.Popup);
  }

  MainModel m = fresh();
  type(m, "/");
  EXPECT_EQ(kindOf(press(m, {"ctrl+q"})), "quit");
}

// Only the first nine rows have a quick key: a digit never picks a row it
// does not name, so "0" (no tenth key) and "1" (the first row, not the tenth)
// behave as the footer's "1-9" says.
TEST(CompletionKeys, QuickKeysNameOnlyTheFirstNineRows) {
  // With fewer than ten rows there would be no tenth row for "0" to pick by mistake, and the test
  // would prove nothing.
  ASSERT_GE(slashCommands.size(), 10u);
  struct Case {
    std::string Key;
    std::string Cmd;
    std::string Line;
  };
  const Case cases[] = {
      {"0", "none", "/0"},  // typed: the pop-up closes on a line it no longer matches
      {"1", "models", ""},  // /model, whatever the number of rows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Key);
    MainModel m = fresh();
    type(m, "/");
    ASSERT_EQ(m.Prompt.FilteredCmds.size(), slashCommands.size());
    EXPECT_EQ(kindOf(press(m, {c.Key})), c.Cmd);
    EXPECT_EQ(m.Prompt.Input.Value(), c.Line);
    EXPECT_FALSE(m.Prompt.ShowAutocomplete);
  }
}

// A command typed in full still shows the pop-up: Enter chooses it, a second Enter submits it.
TEST(CompletionKeys, TypedBoardNeedsTwoEnters) {
  MainModel m = fresh();
  type(m, "/board");
  press(m, {"enter"});
  // The first Enter only completes the name and adds a space, which also closes the pop-up. The
  // second then reaches the input line and submits it.
  EXPECT_FALSE((m.CurrentMode() == Mode::kBoard));
  EXPECT_EQ(m.Prompt.Input.Value(), "/board ");
  EXPECT_EQ(kindOf(press(m, {"enter"})), "board");
  EXPECT_TRUE((m.CurrentMode() == Mode::kBoard));
  EXPECT_EQ(entries(m), (Entries{{"user", "/board"}}));
}

// ---- model selector --------------------------------------------------------

TEST(SelectorKeys, MovesWrapAndChoosingSwitches) {
  const std::vector<ModelSelectorItem> models = {
      {"a-id", "Model A", false}, {"b-id", "Model B", true}, {"c-id", "Model C", false}};
  struct Case {
    std::vector<std::string> Keys;
    int64_t Selected;
    bool Open;
    std::string Cmd;
    std::optional<std::string> Note;
  };
  // The active model is in the middle, so the selection starts at index 1; "up" twice goes 1, 0,
  // 2. A digit switches at once without moving the selection, which is why it stays 1 for "1" and
  // "3". "4" names no row and is ignored.
  const Case cases[] = {
      {{"up"}, 0, true, "none", {}},
      {{"up", "up"}, 2, true, "none", {}},
      {{"shift+tab", "shift+tab"}, 2, true, "none", {}},
      {{"down", "down"}, 0, true, "none", {}},
      {{"tab"}, 2, true, "none", {}},
      {{"x", "ctrl+q", "ctrl+c", "4", "0"}, 1, true, "none", {}},
      {{"esc"}, 1, false, "none", {}},
      {{"enter"}, 1, false, "switch", "Mengganti model ke: Model B..."},
      {{"down", "enter"}, 2, false, "switch", "Mengganti model ke: Model C..."},
      {{"1"}, 1, false, "switch", "Mengganti model ke: Model A..."},
      {{"3"}, 1, false, "switch", "Mengganti model ke: Model C..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("keys ending in " + c.Keys.back());
    MainModel m = fresh();
    m.Update(ModelsLoadedMsg{models});
    ASSERT_EQ(m.Selector.SelectedModelIndex, 1);
    term::Cmd cmd = press(m, c.Keys);
    EXPECT_EQ(kindOf(cmd), c.Cmd);
    EXPECT_EQ(m.Selector.SelectedModelIndex, c.Selected);
    EXPECT_EQ((m.CurrentMode() == Mode::kModelSelector), c.Open);
    EXPECT_EQ(m.Prompt.Input.Value(), "");
    Entries want;
    if (c.Note) want.emplace_back("system", *c.Note);
    EXPECT_EQ(entries(m), want);
  }
}

// A resumed session replaces the transcript with its conversation.
TEST(Resume, TheSessionIsDrawnAsItWasLived) {
  MainModel m = fresh();
  // Shown before the session is resumed, and expected to be gone afterwards.
  m.Update(ipc::Chunk{"jawaban lama dari sesi ini"});
  const json reply = {
      {"session_id", "20261217-130501-3fa2"},
      {"turns", 2},
      {"skipped", 1},
      {"omitted", 0},
      {"messages",
       {{{"role", "summary"}, {"content", "dulu: tes"}},
        {{"role", "user"}, {"content", "baca a.txt"}},
        {{"role", "assistant"}, {"content", "Membaca"}},
        {{"role", "tool"}, {"name", "read_file"}, {"ok", true}, {"path", "a.txt"}},
        {{"role", "tool"}, {"name", "run_command"}, {"ok", false}, {"error", "kode 1"}},
        {{"role", "assistant"}, {"content", "Selesai."}},
        {"bukan objek"}}}};
  m.Update(ActionFinishedMsg{"resume", reply, std::nullopt});
  const auto got = entries(m);
  // Seven messages become six entries: the two tool calls in a row share one, the item that is no
  // object is left out, and a closing note is added.
  ASSERT_EQ(got.size(), 6u) << ::testing::PrintToString(got);
  EXPECT_EQ(got[0], (std::pair<std::string, std::string>{
                        "system", "Ringkasan percakapan sebelumnya:\ndulu: tes"}));
  EXPECT_EQ(got[1], (std::pair<std::string, std::string>{"user", "baca a.txt"}));
  EXPECT_EQ(got[2], (std::pair<std::string, std::string>{"assistant", "Membaca"}));
  EXPECT_EQ(got[3].first, "tool");
  const auto& calls = m.Chat.Messages()[3].Tools;
  // The calls keep their order and their own outcome, so a failed one shows its error beside one
  // that succeeded.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Path, "a.txt");
  EXPECT_EQ(calls[0].Status, ToolCall::State::kDone);
  EXPECT_EQ(calls[1].Status, ToolCall::State::kFailed);
  EXPECT_EQ(calls[1].Error, "kode 1");
  EXPECT_EQ(got[4], (std::pair<std::string, std::string>{"assistant", "Selesai."}));
  // The turn and damaged-line counts come from the reply. The omitted count is zero and is not
  // mentioned.
  EXPECT_EQ(got[5], (std::pair<std::string, std::string>{
                        "system", "Sesi dilanjutkan: 2 giliran, 1 baris rusak dilewati."}));
}

// A session file git tracks may have been written by anyone who commits: the
// user is told, after what the session holds.
TEST(Resume, ASessionFromTheCheckoutSaysSo) {
  for (const bool tracked : {true, false}) {
    SCOPED_TRACE(tracked);
    MainModel m = fresh();
    const json reply = {{"session_id", "20261217-130501-3fa2"},
                        {"turns", 1},
                        {"from_checkout", tracked},
                        {"messages", {{{"role", "user"}, {"content", "halo"}}}}};
    m.Update(ActionFinishedMsg{"resume", reply, std::nullopt});
    const auto got = entries(m);
    ASSERT_FALSE(got.empty());
    // The warning is looked for in the last entry, after the restored conversation. The second
    // round makes sure that it does not appear when the reply says otherwise.
    EXPECT_EQ(got.back().second.starts_with("Sesi ini berasal dari file yang dilacak git"), tracked)
        << got.back().second;
  }
}

TEST(Resume, NothingToResumeSaysSoAndKeepsTheTranscript) {
  MainModel m = fresh();
  m.Update(ipc::Chunk{"tetap di sini"});
  // An empty session list opens no selector. It leaves a note and the chat stays in front.
  m.Update(SessionsLoadedMsg{});
  EXPECT_EQ(m.CurrentMode(), Mode::kChat);
  // A failed resume must not clear anything: the old text is still there and the reason is added
  // below it.
  m.Update(ActionFinishedMsg{"resume", nullptr, qv::Error("belum ada sesi tersimpan")});
  EXPECT_EQ(entries(m), (Entries{{"assistant", "tetap di sini"},
                                 {"system", "Belum ada sesi tersimpan di project ini."},
                                 {"system", "Sesi tidak dilanjutkan: belum ada sesi tersimpan"}}));
}

TEST(SelectorKeys, AnEmptyListStaysOpenOnEnter) {
  MainModel m = fresh();
  m.Update(ModelsLoadedMsg{});
  ASSERT_TRUE((m.CurrentMode() == Mode::kModelSelector));
  press(m, {"up"});
  // "Up" from the first row goes to the last index, which is the count less one and so -1 for an
  // empty list. Enter and the digits therefore have to check the range before they read a model.
  EXPECT_EQ(m.Selector.SelectedModelIndex, -1);
  press(m, {"down"});
  EXPECT_EQ(m.Selector.SelectedModelIndex, 0);
  EXPECT_FALSE(press(m, {"enter"}));
  EXPECT_FALSE(press(m, {"1"}));
  EXPECT_TRUE((m.CurrentMode() == Mode::kModelSelector));
  EXPECT_TRUE(entries(m).empty());
}

// ---- normal keys -------------------------------------------------------------

TEST(NormalKeys, CtrlCQuitsOnlyTheFailureScreen) {
  struct Case {
    std::string Name;
    std::vector<term::Msg> Before;
    std::string Cmd;
    std::optional<std::string> Note;
    bool Running;
  };
  // The same key has three meanings. On the failure screen it quits, during a turn it interrupts,
  // and when idle it only leaves a hint. The running mark stays in each case, because the
  // interrupt is a request and the turn ends later.
  const Case cases[] = {
      {"idle", {}, "none", kIdleNote, false},
      {"working", {ipc::ModelStart{}}, "quiet", kInterruptNote, true},
      // The daemon takes this interrupt as "stop waiting": the turn goes on.
      {"waiting for MCP servers",
       {ipc::ModelStart{}, ipc::McpWait{{"fs"}}},
       "quiet",
       "Tidak menunggu server MCP lagi; giliran berjalan tanpa tool-nya.",
       true},
      {"start failed", {ErrorMsg{"daemon mati"}}, "quit", {}, false},
      {"start failed while working",
       {ipc::ModelStart{}, ErrorMsg{"daemon mati"}},
       "quit",
       {},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    MainModel m = fresh();
    for (const auto& msg : c.Before) m.Update(msg);
    // The messages beforehand may leave entries of their own, so only what the key press adds is
    // compared.
    const size_t before = entries(m).size();
    EXPECT_EQ(kindOf(press(m, {"ctrl+c"})), c.Cmd);
    const Entries after = entries(m);
    Entries added(after.begin() + static_cast<std::ptrdiff_t>(before), after.end());
    Entries want;
    if (c.Note) want.emplace_back("system", *c.Note);
    EXPECT_EQ(added, want);
    EXPECT_EQ(m.AgentRunning, c.Running);
  }
}

TEST(NormalKeys, ScrollKeysMoveTheTranscriptAndNeverTheInputLine) {
  MainModel m = fresh();
  m.Update(term::WindowSizeMsg{120, 30});
  std::string text;
  for (int i = 0; i < 200; ++i) text += "baris " + std::to_string(i) + "\n";
  m.Update(ipc::Chunk{text});
  type(m, "abc");
  const int page = m.Chat.PageRows();
  ASSERT_GT(page, 1);
  const int bottom = m.Chat.TopRow();
  // The steps go up two pages and a line. With less text above, the position would stop at the top
  // and the sums below would not hold.
  ASSERT_GT(bottom, 3 * page);

  struct Step {
    std::string Key;
    int Offset;
  };
  // Each step starts where the one before it ended. The last "down" is pressed at the bottom and
  // must not move past it.
  const Step steps[] = {
      {"pgup", bottom - page},
      {"ctrl+b", bottom - 2 * page},
      {"up", bottom - 2 * page - 1},
      {"down", bottom - 2 * page},
      {"ctrl+f", bottom - page},
      {"pgdown", bottom},
      {"down", bottom},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.Key);
    EXPECT_FALSE(press(m, {s.Key}));
    EXPECT_EQ(m.Chat.TopRow(), s.Offset);
    EXPECT_EQ(m.Prompt.Input.Value(), "abc");
    EXPECT_EQ(m.Prompt.Input.Position(), 3);
  }
}

TEST(NormalKeys, OtherKeysEditTheInputLine) {
  MainModel m = fresh();
  type(m, "halo dunia");
  // Traced: backspace leaves "halo duni", two steps left put the cursor before "ni", and the
  // letter goes in there.
  press(m, {"backspace", "left", "left", "X"});
  EXPECT_EQ(m.Prompt.Input.Value(), "halo duXni");
  EXPECT_FALSE(m.Prompt.ShowAutocomplete);
  EXPECT_TRUE(entries(m).empty());
}

// ---- submission ---------------------------------------------------------------

TEST(Submit, TaskLabelKeepsFortyCharacters) {
  // The first character takes two bytes, so this is 41 bytes but 40 characters. A limit counted in
  // bytes would shorten it.
  const std::string forty = "é123456789012345678901234567890123456789";
  ASSERT_EQ(SplitCodePoints(forty).size(), 40u);
  struct Case {
    std::string Text;
    std::string Label;
  };
  const Case cases[] = {
      {"a", "a"},
      {forty, forty},
      {forty + "Z", forty.substr(0, forty.size() - 1) + "…"},
      {forty + "ZZZZZZ", forty.substr(0, forty.size() - 1) + "…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    MainModel m = fresh();
    type(m, c.Text);
    EXPECT_EQ(kindOf(press(m, {"enter"})), "run");
    EXPECT_EQ(m.Sidebar.CurrentTask, c.Label);
    EXPECT_EQ(SplitCodePoints(m.Sidebar.CurrentTask).size(),
              std::min<size_t>(40, SplitCodePoints(c.Text).size()));
    EXPECT_TRUE(m.AgentRunning);
    EXPECT_EQ(entries(m), (Entries{{"user", c.Text}}));
  }
}

TEST(Submit, EmptyOrBlankLineDoesNothing) {
  // The last text has an ideographic space, so blank means more than the ASCII space.
  for (const std::string text : {"", "   ", " \u3000 "}) {
    SCOPED_TRACE("[" + text + "]");
    MainModel m = fresh();
    type(m, text);
    EXPECT_FALSE(press(m, {"enter"}));
    // The line is left as typed; only a line that is really submitted gets cleared.
    EXPECT_EQ(m.Prompt.Input.Value(), text);
    EXPECT_TRUE(entries(m).empty());
    EXPECT_FALSE(m.AgentRunning);
  }
}

TEST(Submit, QuitCommandsQuitWithoutAnEntry) {
  for (const std::string text : {"/q ", "/quit", "  /quit  "}) {
    SCOPED_TRACE(text);
    MainModel m = fresh();
    type(m, text);
    // "/quit" shows no pop-up row, so Enter submits.
    EXPECT_EQ(kindOf(press(m, {"enter"})), "quit");
    // Quitting is decided before the line is entered in the transcript or given to the agent.
    EXPECT_TRUE(entries(m).empty());
  }
}

// Each text is typed so that no pop-up row waits for Enter: with a space, or
// matching no command.
TEST(Submit, SlashCommandsAndPrompts) {
  struct Case {
    std::string Typed;
    std::string Entry;  // the "user" entry: the text trimmed
    std::string Cmd;
    std::vector<std::string> Notes;
    bool Running;
    bool Board = false, Debate = false;
  };
  // Commands are matched exactly and with case: "/Reset", "/reset now", "/compactly" and "/boards"
  // go to the agent as prompts. Spaces at the ends are trimmed first, and " /reset" still runs the
  // command.
  const Case cases[] = {
      {"/model ", "/model", "models", {kModelsNote}, false},
      {"/model   gpt-x  ", "/model   gpt-x", "switch", {"Mengganti model ke: gpt-x..."}, false},
      {"/models", "/models", "switch", {"Mengganti model ke: s..."}, false},
      {"/compact ", "/compact", "compact", {kCompactNote}, true},
      {" /reset", "/reset", "reset", {kResetNote}, true},
      {"/Reset", "/Reset", "run", {}, true},
      {"/reset now", "/reset now", "run", {}, true},
      {"/compactly", "/compactly", "run", {}, true},
      {"/board ", "/board", "board", {}, false, true},
      {"/kanban ", "/kanban", "board", {}, false, true},
      {"/boards", "/boards", "run", {}, true},
      {"/debate ", "/debate", "agents", {}, false, false, true},
      {"/unknown", "/unknown", "run", {}, true},
      {" tulis tes\u3000", "tulis tes", "run", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Typed);
    MainModel m = fresh();
    type(m, c.Typed);
    ASSERT_FALSE(m.Prompt.ShowAutocomplete);
    EXPECT_EQ(kindOf(press(m, {"enter"})), c.Cmd);
    EXPECT_EQ(m.Prompt.Input.Value(), "");
    Entries entered = entries(m);
    ASSERT_FALSE(entered.empty());
    EXPECT_EQ(entered.front(), (std::pair<std::string, std::string>{"user", c.Entry}));
    std::vector<std::string> notes;
    // The first entry is the user's line, so the ones after it are the notes of the command.
    for (size_t i = 1; i < entered.size(); ++i) notes.push_back(entered[i].second);
    EXPECT_EQ(notes, c.Notes);
    EXPECT_EQ(m.AgentRunning, c.Running);
    EXPECT_EQ((m.CurrentMode() == Mode::kBoard), c.Board);
    EXPECT_EQ((m.CurrentMode() == Mode::kDebate), c.Debate);
    // Only a prompt for the agent sets the task label. /compact and /reset also mark the agent as
    // running, but leave the label empty.
    EXPECT_EQ(m.Sidebar.CurrentTask, c.Cmd == "run" ? c.Entry : "");
  }
}

TEST(Submit, GhostHelpAnswersInTheTranscriptWithoutACommand) {
  MainModel m = fresh();
  type(m, "/ghost   help ");
  EXPECT_EQ(kindOf(press(m, {"enter"})), "none");
  const Entries got = entries(m);
  ASSERT_EQ(got.size(), 2u);
  // The line is entered with its inner spaces as typed, although they do not matter for
  // recognising the command.
  EXPECT_EQ(got[0], (std::pair<std::string, std::string>{"user", "/ghost   help"}));
  EXPECT_TRUE(got[1].second.starts_with("Perintah Ghost Agent:\n")) << got[1].second;
  EXPECT_FALSE(m.AgentRunning);
}

// A prompt sent during a turn waits for the turn to end; Esc drops what
// waits before it interrupts anything.
TEST(Submit, PromptsTypedDuringATurnWaitForItsEnd) {
  MainModel m = fresh();
  type(m, "pertama");
  press(m, {"enter"});
  m.Update(ipc::Chunk{"sedang"});
  for (const char* text : {"kedua", "ketiga"}) {
    type(m, text);
    // No command comes back: the prompt has gone into the queue, and the input line is free for
    // the next one.
    EXPECT_EQ(kindOf(press(m, {"enter"})), "none");
    EXPECT_EQ(m.Prompt.Input.Value(), "");
  }
  EXPECT_EQ(m.Queued, (std::vector<std::string>{"kedua", "ketiga"}));
  EXPECT_EQ(m.Sidebar.CurrentTask, "pertama");
  // A waiting prompt is not in the transcript yet. It gets its entry when its own turn starts.
  EXPECT_EQ(entries(m), (Entries{{"user", "pertama"}, {"assistant", "sedang"}}));

  // What the user is typing when the turn ends stays in the input line.
  type(m, "draf");
  // The end of the turn starts the first waiting prompt by itself, and the others stay in order
  // behind it.
  EXPECT_EQ(kindOf(m.Update(ActionFinishedMsg{"run", json::object(), std::nullopt})), "run");
  EXPECT_TRUE(m.AgentRunning);
  EXPECT_EQ(m.Sidebar.CurrentTask, "kedua");
  EXPECT_EQ(m.Queued, (std::vector<std::string>{"ketiga"}));
  EXPECT_EQ(m.Prompt.Input.Value(), "draf");
  EXPECT_EQ(entries(m), (Entries{{"user", "pertama"}, {"assistant", "sedang"}, {"user", "kedua"}}));

  // The first Esc only empties the queue and the turn goes on. The second finds nothing waiting
  // and so interrupts.
  EXPECT_EQ(kindOf(press(m, {"esc"})), "none");
  EXPECT_TRUE(m.Queued.empty());
  EXPECT_TRUE(m.AgentRunning);
  EXPECT_EQ(kindOf(press(m, {"esc"})), "quiet");  // the interrupt
}

TEST(Submit, CommandsThatNeedNoTurnRunAtOnceDuringOne) {
  MainModel m = fresh();
  type(m, "kerja");
  press(m, {"enter"});
  type(m, "/board");
  press(m, {"enter"});  // the pop-up's pick fills the line
  // /board needs no turn of the agent, so it runs now instead of joining the queue.
  EXPECT_EQ(kindOf(press(m, {"enter"})), "board");
  EXPECT_TRUE(m.Queued.empty());
  press(m, {"esc"});
  // Typed whole or picked from the pop-up, a command that runs a turn waits.
  type(m, "/compact ");
  EXPECT_EQ(kindOf(press(m, {"enter"})), "none");
  // Enter picks the first row that matches, /reset. Picked during a turn it is queued as text, the
  // same as if it had been typed whole.
  type(m, "/res");
  EXPECT_EQ(kindOf(press(m, {"enter"})), "none");
  EXPECT_EQ(m.Queued, (std::vector<std::string>{"/compact", "/reset"}));
}

// ---- board ------------------------------------------------------------------------

std::vector<KanbanTask> cards() {
  return {
      {1, "satu", "", "todo", "high", "", ""}, {4, "empat", "", "in_progress", "", "", ""},
      {2, "dua", "", "todo", "", "", ""},      {5, "lima", "", "blocked", "", "", ""},
      {3, "tiga", "", "todo", "", "", ""},
  };
}

MainModel withBoard(std::shared_ptr<ipc::Client> client = nullptr) {
  MainModel m = NewMainModel(std::move(client), nullptr, "/proj", "", json::object());
  // The command that would fetch the cards is dropped. The message below brings them, so the board
  // needs no daemon.
  press(m, {"ctrl+k"});
  m.Update(BoardRefreshedMsg{cards(), {}});
  return m;
}

TEST(BoardKeys, Navigation) {
  struct Case {
    std::vector<std::string> Keys;
    int64_t Column, Index;
  };
  // Changing the column puts the index back to 0. Columns wrap round, so one "h" from the first
  // reaches the third, while the index stops at both ends of a column.
  const Case cases[] = {
      {{}, 0, 0},
      {{"j", "j"}, 0, 2},
      {{"j", "j", "j"}, 0, 2},  // the third of three stays selected
      {{"down", "down", "k"}, 0, 1},
      {{"up", "k"}, 0, 0},
      {{"j", "l"}, 1, 0},
      {{"l", "j", "j"}, 1, 0},
      {{"right", "right", "j"}, 2, 0},  // empty column
      {{"l", "l", "l"}, 0, 0},
      {{"h"}, 2, 0},
      {{"j", "left", "left"}, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Keys.size()) + " keys, to column " + std::to_string(c.Column));
    MainModel m = withBoard();
    for (const auto& k : c.Keys) EXPECT_FALSE(press(m, {k}));
    EXPECT_EQ(m.Board.SelectedColumn, c.Column);
    EXPECT_EQ(m.Board.SelectedTaskIndex, c.Index);
    EXPECT_TRUE((m.CurrentMode() == Mode::kBoard));
    EXPECT_EQ(m.Prompt.Input.Value(), "");
  }
}

TEST(BoardKeys, CloseKeysReturnToTheInputLine) {
  for (const std::string k : {"esc", "tab", "ctrl+k"}) {
    SCOPED_TRACE(k);
    MainModel m = withBoard();
    // These keys do other things in the chat, such as quitting or opening the debate view, and
    // must have no effect while the board is open.
    EXPECT_FALSE(press(m, {"q", "enter", "ctrl+q", "ctrl+d", "ctrl+c"}));
    EXPECT_TRUE((m.CurrentMode() == Mode::kBoard));
    EXPECT_FALSE((m.CurrentMode() == Mode::kDebate));
    press(m, {k});
    EXPECT_FALSE((m.CurrentMode() == Mode::kBoard));
    EXPECT_TRUE(m.Prompt.Input.Focused());
    // Having the focus is not enough, so a typed letter confirms that keys arrive in the input
    // line again.
    type(m, "z");
    EXPECT_EQ(m.Prompt.Input.Value(), "z");
  }
}

TEST(BoardKeys, OpeningResetsTheSelection) {
  MainModel m = withBoard();
  // Leaves the selection on the second column, so that a reset on opening can be seen.
  press(m, {"l", "j", "esc"});
  type(m, "/kanban ");
  EXPECT_EQ(kindOf(press(m, {"enter"})), "board");
  EXPECT_TRUE((m.CurrentMode() == Mode::kBoard));
  EXPECT_FALSE((m.CurrentMode() == Mode::kDebate));
  EXPECT_EQ(m.Board.SelectedColumn, 0);
  EXPECT_EQ(m.Board.SelectedTaskIndex, 0);
}

TEST(BoardKeys, NewCardDialog) {
  MainModel m = withBoard();
  press(m, {"j"});
  press(m, {"a"});
  EXPECT_TRUE(m.Board.KanbanAddingTask);
  EXPECT_TRUE(m.Board.KanbanInputTitle.Focused());
  // Every key but esc and enter is typed, tab and board keys included.
  press(m, {"j", "tab", "l", "x"});
  // Tab leaves no character in the title, but it must not close the board either.
  EXPECT_EQ(m.Board.KanbanInputTitle.Value(), "jlx");
  EXPECT_TRUE((m.CurrentMode() == Mode::kBoard));
  EXPECT_EQ(m.Prompt.Input.Value(), "");

  EXPECT_FALSE(press(m, {"esc"}));
  EXPECT_FALSE(m.Board.KanbanAddingTask);
  EXPECT_EQ(m.Board.KanbanInputTitle.Value(), "");
  EXPECT_TRUE((m.CurrentMode() == Mode::kBoard));
  // Cancelling keeps the card that was selected before the dialog opened.
  EXPECT_EQ(m.Board.SelectedTaskIndex, 1);

  // "n" opens the dialog just as "a" does, and the title of the cancelled card is not brought
  // back.
  press(m, {"n"});
  EXPECT_EQ(m.Board.KanbanInputTitle.Value(), "");
  EXPECT_FALSE(press(m, {"enter"}));  // an empty title sends nothing
  EXPECT_FALSE(m.Board.KanbanAddingTask);
  // Enter puts the selection back to the first card even when no title was given, unlike Esc.
  EXPECT_EQ(m.Board.SelectedTaskIndex, 0);
}

// ---- debate view ------------------------------------------------------------------

// Agents of an earlier run, found again from their metadata files, on a tmux
// server of this test's own.
class DebateKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old values are read before they are changed, so that TearDown can put them back for the
    // tests that follow in this process.
    saved_ = {{"TMUX_TMPDIR", get("TMUX_TMPDIR")}, {"TMUX", get("TMUX")}};
    fs::create_directories(dir_.Path() / "tmux");
    ::setenv("TMUX_TMPDIR", (dir_.Path() / "tmux").c_str(), 1);
    ::unsetenv("TMUX");
    root_ = dir_.Path() / "project";
    fs::create_directories(root_);
  }
  // The server is ended while the variables still point to this test's directory. If they were
  // restored first, the command would go to the tmux server of whoever runs the tests.
  void TearDown() override {
    (void)ghost::RunQuiet({"tmux", "kill-server"});
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  static std::optional<std::string> get(const char* name) {
    // Keeps an unset variable apart from an empty one, as TearDown has to remove the first and set
    // the second.
    const char* v = ::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }

  // Writes only the metadata file. Without a tmux session of its name, the agent counts as one
  // that has ended.
  void leaveAgent(int id) {
    std::ofstream(root_ / (".qv-ghost-" + std::to_string(id) + ".json"))
        << R"({"id":)" << id << R"(,"task":"tugas )" << id
        << R"(","started_at":"2026-01-01T00:00:00Z"})";
  }
  // Creates or looks up a session. The helper returns an error or nothing, so the negation makes
  // true mean success.
  bool session(const std::string& name, bool create = false) {
    if (create) return !ghost::RunQuiet({"tmux", "new-session", "-d", "-s", name});
    return !ghost::RunQuiet({"tmux", "has-session", "-t", name});
  }
  MainModel model() {
    return NewMainModel(nullptr, ghost::NewGhostManager(root_.string()), root_.string(), "",
                        json::object());
  }

  testsupport::TempDir dir_;
  fs::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(DebateKeys, LeftAndRightWalkTheAgentsInACircle) {
  for (int id : {1, 2, 3}) leaveAgent(id);
  struct Case {
    int64_t Start;  // 0: as opened
    std::vector<std::string> Keys;
    int64_t Selected;
  };
  // None runs: the view opens on the newest.
  const Case cases[] = {
      {0, {}, 3},
      {0, {"l"}, 1},
      {0, {"l", "right"}, 2},
      {3, {"l"}, 1},
      {1, {"h"}, 3},
      {2, {"left"}, 1},
      {7, {"l"}, 1},  // no longer listed: the first
      {7, {"h"}, 1},
      {0, {"x", "j", "enter", "ctrl+q", "ctrl+k"}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("from " + std::to_string(c.Start) + ", " + std::to_string(c.Keys.size()) +
                 " keys");
    MainModel m = model();
    // The command of this key has to be run, because the agents are listed there and not in the
    // update.
    pressAndRun(m, {"ctrl+d"});
    ASSERT_TRUE((m.CurrentMode() == Mode::kDebate));
    if (c.Start != 0) m.Debate.SelectedDebateAgentID = c.Start;
    pressAndRun(m, c.Keys);
    EXPECT_EQ(m.Debate.SelectedDebateAgentID, c.Selected);
    EXPECT_TRUE((m.CurrentMode() == Mode::kDebate));
    EXPECT_FALSE((m.CurrentMode() == Mode::kBoard));
    EXPECT_EQ(m.Prompt.Input.Value(), "");
  }
}

TEST_F(DebateKeys, WithoutAgentsNothingIsSelected) {
  MainModel m = model();
  type(m, "/debate ");
  pressAndRun(m, {"enter"});
  EXPECT_TRUE((m.CurrentMode() == Mode::kDebate));
  // 0 means that no agent is selected. The keys below must leave it so when there is nothing to
  // walk through.
  EXPECT_EQ(m.Debate.SelectedDebateAgentID, 0);
  pressAndRun(m, {"l", "h", "k"});
  EXPECT_EQ(m.Debate.SelectedDebateAgentID, 0);
}

TEST_F(DebateKeys, KillEndsTheSelectedAgentAndSelectsTheNextRunningOne) {
  for (int id : {1, 2, 3}) leaveAgent(id);
  // Belongs to no agent. It keeps the tmux server up however many agent sessions end, so later
  // lookups still reach one.
  ASSERT_TRUE(session("keep-alive", true));
  ASSERT_TRUE(session("qv-ghost-1", true));
  ASSERT_TRUE(session("qv-ghost-2", true));
  MainModel m = model();
  pressAndRun(m, {"ctrl+d"});
  ASSERT_EQ(m.Debate.SelectedDebateAgentID, 2);  // the newest running, not #3 that ended
  pressAndRun(m, {"k"});
  // Asking tmux itself shows that the session has really ended, and that the other agent's was
  // left alone.
  EXPECT_FALSE(session("qv-ghost-2"));
  EXPECT_TRUE(session("qv-ghost-1"));
  EXPECT_EQ(m.Debate.SelectedDebateAgentID, 1);
}

TEST_F(DebateKeys, KillWithNothingSelectedKillsNothing) {
  leaveAgent(1);
  ASSERT_TRUE(session("qv-ghost-1", true));
  MainModel m = model();
  pressAndRun(m, {"ctrl+d"});
  // Cleared by hand, since opening the view selects the running agent.
  m.Debate.SelectedDebateAgentID = 0;
  pressAndRun(m, {"k"});
  EXPECT_TRUE(session("qv-ghost-1"));
  EXPECT_EQ(m.Debate.SelectedDebateAgentID, 0);
}

TEST_F(DebateKeys, CloseKeysReturnToTheInputLine) {
  for (const std::string k : {"esc", "tab", "ctrl+d"}) {
    SCOPED_TRACE(k);
    MainModel m = model();
    press(m, {"ctrl+d"});
    press(m, {k});
    EXPECT_FALSE((m.CurrentMode() == Mode::kDebate));
    type(m, "q");
    EXPECT_EQ(m.Prompt.Input.Value(), "q");
  }
}

// ---- with the daemon: the calls each key makes ---------------------------------------

class KeysWithDaemon : public ::testing::Test {
 protected:
  explicit KeysWithDaemon(std::string scenario = "default") : daemon_(std::move(scenario)) {}
  void SetUp() override {
    // The environment has to be in place before the client starts, as that is how it gets to the
    // scripted daemon.
    daemon_.ExportShimEnv();
    client_ = ipc::NewClient(std::make_shared<ipc::IPCCallbacks>());
    // Start returns an error or nothing, so false means that the link is up.
    ASSERT_FALSE(client_->Start("/p", "", json::object()));
  }
  void TearDown() override { client_->Close(); }

  MainModel model() { return NewMainModel(client_, nullptr, "/p", "", json::object()); }

  // Runs `cmd` here (each command of a batch, timers left out) and returns
  // the daemon calls it made, as method and params; keeps what it yielded.
  std::vector<json> callsOf(const term::Cmd& cmd) {
    // Earlier requests, such as those from starting the link, are already recorded. Counting them
    // first keeps them out of the result.
    const size_t before = daemon_.Received().size();
    lastMsg_ = term::Msg();
    run(cmd);
    return since(before);
  }
  void run(const term::Cmd& cmd) {
    if (cmd.GetKind() == term::Cmd::Kind::kBatch) {
      // Batches may be nested, hence the recursion. A quit or a timer is neither of the two kinds
      // handled here and is passed over.
      for (const auto& child : cmd.Children()) run(child);
    } else if (cmd.GetKind() == term::Cmd::Kind::kRun) {
      // A command that yields nothing does not overwrite the message of an earlier one.
      if (term::Msg msg = cmd.Run()) lastMsg_ = msg;
    }
  }
  std::vector<json> since(size_t before) const {
    auto all = daemon_.Received();
    std::vector<json> out;
    for (size_t i = before; i < all.size(); ++i) {
      // Only the method and its parameters are copied, so the comparisons do not depend on the
      // rest of a request.
      out.push_back(json{{"method", all[i]["method"]}, {"params", all[i]["params"]}});
    }
    return out;
  }
  static json call(const char* method, json params = json::object()) {
    return json{{"method", method}, {"params", std::move(params)}};
  }

  testsupport::ScriptedDaemon daemon_;
  std::shared_ptr<ipc::Client> client_;
  term::Msg lastMsg_;  // what the last command run by callsOf yielded
};

TEST_F(KeysWithDaemon, SubmissionsCallTheirMethods) {
  struct Case {
    std::string Typed;
    std::vector<json> Calls;
  };
  // Inner spaces of a prompt reach the agent unchanged, while a model name is trimmed. "/mcp x" is
  // no form of the command and goes out as a prompt.
  const Case cases[] = {
      {"  fix the  parser ", {call("agent.run", {{"user_input", "fix the  parser"}})}},
      {"/Reset", {call("agent.run", {{"user_input", "/Reset"}})}},
      {"/model ", {call("agent.list_models")}},
      {"/model  m-2 ", {call("agent.switch_model", {{"model_id", "m-2"}})}},
      {"/models", {call("agent.switch_model", {{"model_id", "s"}})}},
      {"/compact ", {call("agent.compact")}},
      {"/reset ", {call("agent.reset")}},
      {"/board ", {call("agent.status")}},
      {"/resume", {call("agent.list_sessions")}},
      {"/resume 20261217-130501-3fa2",
       {call("agent.resume", {{"session_id", "20261217-130501-3fa2"}})}},
      {"/mcp", {call("agent.mcp_status")}},
      {"/mcp x", {call("agent.run", {{"user_input", "/mcp x"}})}},
  };
  // One model serves all the lines, so each round has to leave it idle and back in the chat.
  MainModel m = model();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Typed);
    type(m, c.Typed);
    const auto calls = callsOf(press(m, {"enter"}));
    // A failed switch stops before the status call; the scripted daemon knows no models.
    EXPECT_EQ(calls, c.Calls);
    m.Update(lastMsg_);  // the end of a turn, so that the next line is not queued
    press(m, {"esc"});   // leaves the board
  }
}

TEST_F(KeysWithDaemon, SelectorSwitchesToTheChosenModelID) {
  MainModel m = model();
  // Names and IDs differ here, so that sending the displayed name by mistake would show.
  m.Update(ModelsLoadedMsg{{{"a-id", "A", false}, {"b-id", "B", false}}});
  EXPECT_EQ(callsOf(press(m, {"down", "enter"})),
            (std::vector<json>{call("agent.switch_model", {{"model_id", "b-id"}})}));
}

TEST_F(KeysWithDaemon, TheSessionListResumesTheChosenSession) {
  MainModel m = model();
  m.Update(SessionsLoadedMsg{{{"20261217-130501-3fa2", "2026-12-17T13:05:01Z", "perbaiki tes", 3},
                              {"20261216-090000-0b1c", "", "halo", 1, true}}});
  ASSERT_TRUE((m.CurrentMode() == Mode::kModelSelector));
  EXPECT_EQ(m.Selector.Title, "📂 LANJUTKAN SESI:");
  // Only the end of the name is compared; the part in front of it comes from the session's time.
  EXPECT_TRUE(m.Selector.SelectorModels[0].Name.ends_with(" · 3 giliran · perbaiki tes"))
      << m.Selector.SelectorModels[0].Name;
  // Without a time the name begins with the turns. The mark for the current session is put before
  // its title.
  EXPECT_EQ(m.Selector.SelectorModels[1].Name, "1 giliran · (sesi ini) halo");
  EXPECT_EQ(callsOf(press(m, {"down", "enter"})),
            (std::vector<json>{call("agent.resume", {{"session_id", "20261216-090000-0b1c"}})}));
  // A file over the daemon's bound shows its size instead of turns it never
  // counted, and one from the checkout says so.
  m.Update(SessionsLoadedMsg{
      {{"20261215-080000-aaaa", "", "besar", 0, false, true, false, int64_t{65} << 20},
       {"20261214-080000-bbbb", "", "tertanam", 4, false, false, true}}});
  ASSERT_TRUE((m.CurrentMode() == Mode::kModelSelector));
  // 65 shifted left by 20 is 65 MiB in bytes, and the name shows it converted back.
  EXPECT_EQ(m.Selector.SelectorModels[0].Name, "terlalu besar (65 MiB) · besar");
  EXPECT_EQ(m.Selector.SelectorModels[1].Name, "4 giliran · (dari checkout) tertanam");
  press(m, {"esc"});
  // The model list, opened afterwards, switches models again.
  m.Update(ModelsLoadedMsg{{{"a-id", "A", false}}});
  // The selector is shared by models and sessions, so both its title and what Enter does must
  // change back.
  EXPECT_EQ(m.Selector.Title, SelectorModel::kModelTitle);
  EXPECT_EQ(callsOf(press(m, {"enter"})),
            (std::vector<json>{call("agent.switch_model", {{"model_id", "a-id"}})}));
}

TEST_F(KeysWithDaemon, BoardChangesAreFollowedByTheStatusCall) {
  struct Case {
    std::vector<std::string> Keys;
    std::vector<json> Calls;
  };
  // Columns are counted among their own cards: one "j" reaches #2 although it is third in the
  // list. Space moves a card to the next status. A title of two spaces is sent as it is, and only
  // an empty one sends nothing.
  const Case cases[] = {
      {{"j", "d"}, {call("kanban.delete", {{"id", 2}}), call("agent.status")}},
      {{"j", "j", "x"}, {call("kanban.delete", {{"id", 3}}), call("agent.status")}},
      {{" "}, {call("kanban.move", {{"id", 1}, {"status", "in_progress"}}), call("agent.status")}},
      {{"l", " "}, {call("kanban.move", {{"id", 4}, {"status", "done"}}), call("agent.status")}},
      {{"l", "l", "d"}, {}},  // empty column: nothing selected
      {{"a", " ", " ", "enter"},
       {call("kanban.add", {{"title", "  "}, {"status", "todo"}, {"priority", "medium"}}),
        call("agent.status")}},
      {{"a", "enter"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Keys.size()) + " keys ending in [" + c.Keys.back() + "]");
    MainModel m = withBoard(client_);
    std::vector<std::string> moves(c.Keys.begin(), c.Keys.end() - 1);
    press(m, moves);
    term::Cmd cmd = press(m, {c.Keys.back()});
    // The status call follows although this daemon refuses the change, so the board is brought up
    // to date either way.
    EXPECT_EQ(callsOf(cmd), c.Calls);
    EXPECT_EQ(m.Board.SelectedTaskIndex, 0);
    EXPECT_TRUE((m.CurrentMode() == Mode::kBoard));
    EXPECT_FALSE(m.Board.KanbanAddingTask);
    // Where nothing was called, no refresh may arrive either.
    EXPECT_EQ(lastMsg_.Is<BoardRefreshedMsg>(), !c.Calls.empty());
  }
}

// This daemon refuses the board's methods and the status call: the board
// keeps the cards it showed, and a note on it says why.
TEST_F(KeysWithDaemon, AFailingBoardChangeShowsANoteAndKeepsTheBoard) {
  MainModel m = withBoard(client_);
  m.Update(term::WindowSizeMsg{120, 30});
  m.Initialized = true;
  pressAndRun(m, {"j", "d"});
  EXPECT_EQ(m.Board.KanbanTasks, cards());
  // Both calls fail. The note names the change the user asked for and not the status call after
  // it.
  EXPECT_EQ(m.Board.Note,
            "Gagal memperbarui papan: daemon error (-32601): method not found: kanban.delete");
  const std::string frame = m.View();
  EXPECT_NE(frame.find("method not found: kanban.delete"), std::string::npos);
  EXPECT_NE(frame.find("dua"), std::string::npos);
  EXPECT_EQ(frame.find("<nil>"), std::string::npos);

  // A refresh that works clears the note.
  m.Update(BoardRefreshedMsg{{cards()[0]}, {}});
  EXPECT_EQ(m.Board.Note, "");
  EXPECT_EQ(m.Board.KanbanTasks.size(), 1u);
}

TEST_F(KeysWithDaemon, MovingCycles) {
  std::vector<KanbanTask> done = {{9, "selesai", "", "done", "", "", ""}};
  MainModel m = model();
  press(m, {"ctrl+k"});
  m.Update(BoardRefreshedMsg{done, {}});
  // From the first column one step left wraps to the done column, where the only card is.
  press(m, {"h"});
  // After the last status comes the first one again.
  EXPECT_EQ(callsOf(press(m, {" "})),
            (std::vector<json>{call("kanban.move", {{"id", 9}, {"status", "todo"}}),
                               call("agent.status")}));
  EXPECT_EQ(m.Board.SelectedColumn, 2);  // the column stays; the card leaves it
}

TEST_F(KeysWithDaemon, CtrlCWhileWorkingInterrupts) {
  MainModel m = model();
  m.Update(ipc::ModelStart{});
  const size_t before = daemon_.Received().size();
  term::Cmd interrupt = press(m, {"ctrl+c"});
  EXPECT_TRUE(m.AgentRunning);
  // The key press itself calls nothing: the interrupt is its command's.
  EXPECT_TRUE(since(before).empty());
  EXPECT_EQ(callsOf(interrupt), (std::vector<json>{call("agent.interrupt")}));
}

TEST_F(KeysWithDaemon, QuitKeysCloseTheClient) {
  struct Case {
    std::string Name;
    std::function<term::Cmd(MainModel&)> Act;
  };
  const Case cases[] = {
      {"ctrl+q", [](MainModel& m) { return press(m, {"ctrl+q"}); }},
      {"/quit",
       [](MainModel& m) {
         type(m, "/quit");
         return press(m, {"enter"});
       }},
      {"/q from the pop-up",
       [](MainModel& m) {
         type(m, "/");
         // The highlight starts on the first row, so one step up wraps to the last, which is /q.
         return press(m, {"up", "enter"});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each round closes its link, so it starts a client of its own and leaves the fixture's alone.
    auto client = ipc::NewClient(std::make_shared<ipc::IPCCallbacks>());
    ASSERT_FALSE(client->Start("/p", "", json::object()));
    MainModel m = NewMainModel(client, nullptr, "/p", "", json::object());
    term::Cmd cmd = c.Act(m);
    // The program ends, and the link is closed by a command beside it.
    EXPECT_FALSE(client->IsClosed());  // Update itself does nothing
    // Telling the kind of the command also runs its parts, and that is what closes the link
    // checked next.
    EXPECT_EQ(kindOf(cmd), "quit");
    EXPECT_TRUE(client->IsClosed());
  }
}

// ---- permission modes, session grants and trust ----------------------------

// Grants a tool for the session as the user does: "a" in its question box.
void grant(MainModel& m, const std::string& tool) {
  Question q(tool);
  m.Update(q.Req);
  ASSERT_TRUE(m.Permission.has_value());
  m.Permission->Armed = true;  // as it is once shown for a moment
  press(m, {"a"});
  ASSERT_TRUE(q.answeredTrue());
}

// Runs a typed line as submitted.
term::Cmd submitLine(MainModel& m, const std::string& line) {
  // Where the line matches a pop-up row, Enter picks that row instead of submitting. The lines
  // used with this helper take effect in a single Enter either way.
  type(m, line);
  return press(m, {"enter"});
}

std::string lastNote(const MainModel& m) {
  return m.Chat.Messages().empty() ? std::string() : m.Chat.Messages().back().Content;
}

// Whether a question for `tool` opens the box (rather than being answered by a grant).
bool asks(MainModel& m, const std::string& tool) {
  Question q(tool);
  m.Update(q.Req);
  const bool asked = m.Permission.has_value();
  // The question is refused at once, so that the next call finds no open box. A refusal grants
  // nothing and does not disturb the grants under test.
  if (asked) {
    m.Permission->Armed = true;
    press(m, {"n"});
  }
  return asked;
}

TEST(Permissions, ListedThenRevokedOneByOneOrAll) {
  MainModel m = fresh();
  grant(m, "write_file");
  grant(m, "run_command");
  // Listed by name and not in the order in which they were granted.
  EXPECT_EQ(m.Sidebar.Grants, (std::vector<std::string>{"run_command", "write_file"}));

  EXPECT_FALSE(submitLine(m, "/permissions"));
  EXPECT_EQ(lastNote(m),
            "Mode izin: ask — setiap perubahan berkas dan perintah ditanyakan.\n"
            "Izin sesi ini:\n  ✓ run_command\n  ✓ write_file\n"
            "/permissions revoke <tool> mencabut satu, /permissions revoke all semuanya; "
            "Shift+Tab atau /permissions mode <ask|auto-edit|plan> mengganti mode.");

  submitLine(m, "/permissions revoke write_file");
  EXPECT_EQ(lastNote(m), "Izin dicabut: write_file ditanyakan lagi.");
  EXPECT_EQ(m.Sidebar.Grants, (std::vector<std::string>{"run_command"}));
  EXPECT_TRUE(asks(m, "write_file"));
  // Revoking one tool must leave the other's grant alone, so both are tried.
  EXPECT_FALSE(asks(m, "run_command"));

  submitLine(m, "/permissions revoke nothing_here");
  EXPECT_EQ(lastNote(m), "Tidak ada izin untuk nothing_here.");
  EXPECT_FALSE(asks(m, "run_command"));

  // Every tool: one revoke of a single tool leaves it allowed, and says so.
  Question any("bash");
  m.Update(any.Req);
  m.Permission->Armed = true;
  press(m, {"t"});
  // The grant for all tools is kept beside the single ones and does not absorb them, so each can
  // be revoked by itself.
  EXPECT_EQ(m.Sidebar.Grants, (std::vector<std::string>{"semua tool", "run_command"}));
  submitLine(m, "/permissions revoke run_command");
  EXPECT_EQ(lastNote(m),
            "Izin dicabut: run_command ditanyakan lagi. Semua tool masih diizinkan; "
            "/permissions revoke all mencabutnya.");
  EXPECT_FALSE(asks(m, "run_command"));
  submitLine(m, "/permissions revoke all");
  EXPECT_EQ(lastNote(m), "Semua izin sesi ini dicabut: setiap tool ditanyakan lagi.");
  EXPECT_TRUE(m.Sidebar.Grants.empty());
  EXPECT_FALSE(m.AllowAllTools);
  // The outcome is checked by asking again, and not only by looking at the stored grants.
  for (const char* tool : {"run_command", "write_file", "bash"}) EXPECT_TRUE(asks(m, tool)) << tool;

  submitLine(m, "/permissions");
  EXPECT_NE(lastNote(m).find("Izin sesi ini: belum ada."), std::string::npos) << lastNote(m);
}

// A reset starts a new session: what was granted for the old one is gone. A
// reset that failed leaves the session, and its grants, as they were.
TEST(Permissions, AResetClearsTheGrants) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failed reset" : "reset");
    MainModel m = fresh();
    // One grant of each sort is given, since both must go with a reset that worked and both must
    // stay after one that failed.
    grant(m, "write_file");
    Question all("bash");
    m.Update(all.Req);
    m.Permission->Armed = true;
    press(m, {"t"});
    submitLine(m, "/reset");
    // The reset takes effect when its result arrives, so the grants are checked only after this
    // message.
    m.Update(ActionFinishedMsg{"reset", "", fails ? qv::MaybeError(qv::Error("x")) : std::nullopt});
    EXPECT_EQ(m.AllowAllTools, fails);
    EXPECT_EQ(m.AlwaysAllow.contains("write_file"), fails);
    EXPECT_EQ(m.Sidebar.Grants.empty(), !fails);
    EXPECT_EQ(asks(m, "write_file"), !fails);
  }
}

// Shift+Tab switches the mode at once and asks the daemon; a refusal puts
// the mode back. With the pop-up open, it moves in the pop-up instead.
TEST(Modes, ShiftTabSwitchesAndARefusalPutsTheModeBack) {
  MainModel m = fresh();
  // The mode changes before any answer: from "ask" to "auto-edit" in the model, the prompt and the
  // sidebar together.
  term::Cmd cmd = press(m, {"shift+tab"});
  EXPECT_EQ(m.PermissionMode, "auto-edit");
  EXPECT_EQ(m.Prompt.Mode, "auto-edit");
  EXPECT_EQ(m.Sidebar.Mode, "auto-edit");
  ASSERT_TRUE(cmd);
  term::Msg answer = cmd.Run();  // no daemon: the switch fails
  ASSERT_TRUE(answer.Is<ModeSetMsg>());
  // The failure comes back as a message, and only handling it restores the former mode.
  m.Update(answer);
  EXPECT_EQ(m.PermissionMode, "ask");
  EXPECT_EQ(m.Prompt.Mode, "ask");
  EXPECT_EQ(lastNote(m), "Mode tidak diganti: ipc client closed");

  type(m, "/");
  ASSERT_TRUE(m.Prompt.ShowAutocomplete);
  press(m, {"shift+tab"});
  EXPECT_EQ(m.PermissionMode, "ask");
  // Moving back from the first row wraps to the last one, and the mode stays as it was.
  EXPECT_EQ(m.Prompt.SelectedCommand, static_cast<int>(m.Prompt.FilteredCmds.size()) - 1);
}

TEST(Trust, InATrustedFolderItSaysSoAndDoesNothing) {
  MainModel m = fresh();
  bool called = false;
  // Records whether it was called; a folder that is trusted already must not be recorded a second
  // time.
  m.TrustFolder = [&called] {
    called = true;
    return FolderTrustOutcome{};
  };
  EXPECT_FALSE(submitLine(m, "/trust"));
  EXPECT_EQ(lastNote(m), "Folder ini sudah dipercaya.");
  EXPECT_FALSE(called);
  EXPECT_FALSE(m.AgentRunning);
}

// The scripted daemon that knows the interface's methods, modes among them.
class ModesWithDaemon : public KeysWithDaemon {
 protected:
  ModesWithDaemon() : KeysWithDaemon("interactive") {}
};

TEST_F(ModesWithDaemon, ShiftTabWalksTheModesThroughTheDaemonWhichHasTheLastWord) {
  MainModel m = model();
  // Starting at "ask", three steps go round the circle and the fourth begins it again.
  for (const char* want : {"auto-edit", "plan", "ask", "auto-edit"}) {
    SCOPED_TRACE(want);
    EXPECT_EQ(callsOf(press(m, {"shift+tab"})),
              (std::vector<json>{call("agent.set_mode", {{"mode", want}})}));
    // The daemon's answer is handed in before the next key, as the event loop would do it.
    m.Update(lastMsg_);
    EXPECT_EQ(m.PermissionMode, want);
  }
  EXPECT_EQ(callsOf(submitLine(m, "/permissions mode plan")),
            (std::vector<json>{call("agent.set_mode", {{"mode", "plan"}})}));
  m.Update(lastMsg_);
  EXPECT_EQ(m.PermissionMode, "plan");
  // An unknown name is turned away in the interface, so the daemon gets no call.
  EXPECT_TRUE(callsOf(submitLine(m, "/permissions mode sembarang")).empty());
  EXPECT_EQ(lastNote(m), "Mode tidak dikenal. Pilih salah satu: ask, auto-edit, plan.");

  // What the daemon reports wins over what the interface shows.
  m.PermissionMode = "ask";
  qv::Map st;
  ASSERT_FALSE(ipc::AgentStatus(*client_, &st));
  m.Update(parseStatusReply(st, "/p"));
  EXPECT_EQ(m.PermissionMode, "plan");
  EXPECT_EQ(m.Sidebar.Mode, "plan");
}

// "/trust" in safe mode: the folder is recorded, the daemon of safe mode
// ends and a new one starts, trusted, on a new link, in the session's mode.
TEST_F(ModesWithDaemon, TrustStartsTheDaemonAnewOnANewLink) {
  for (const bool recorded : {true, false}) {
    SCOPED_TRACE(recorded ? "recorded" : "store not writable");
    // The test closes or replaces this link, so it does not use the fixture's client.
    auto first = ipc::NewClient(std::make_shared<ipc::IPCCallbacks>());
    ASSERT_FALSE(first->Start("/p", "", json::object()));
    MainModel m = NewMainModel(first, nullptr, "/p", "", json::object());
    m.SafeMode = true;
    // The mode and the grant set here tell the two apart later: the mode goes over to the new
    // daemon, the grant does not.
    m.PermissionMode = "plan";
    grant(m, "write_file");
    // Stands in for the trust store: it gives either a digest or an error, which decides whether
    // the restart happens at all.
    m.TrustFolder = [recorded] {
      return recorded ? FolderTrustOutcome{std::nullopt, "abc"}
                      : FolderTrustOutcome{qv::Error("gagal menulis"), std::nullopt};
    };
    // Background agents: a manager for the trusted folder, given the digest.
    const auto safeGhosts = ghost::NewGhostManager("/p");
    const auto trustedGhosts = ghost::NewGhostManager("/p", "abc");
    m.GhostMgr = safeGhosts;
    std::vector<std::optional<std::string>> digests;
    m.TrustedGhosts = [&](std::optional<std::string> digest) {
      digests.push_back(std::move(digest));
      return trustedGhosts;
    };
    std::shared_ptr<ipc::Client> made;
    // Keeps the new client within reach of the test, and stays null when none was asked for.
    m.NewTrustedClient = [&made] {
      made = ipc::NewClient(std::make_shared<ipc::IPCCallbacks>());
      return made;
    };
    term::Cmd cmd = submitLine(m, "/trust");
    EXPECT_TRUE(m.AgentRunning);  // prompts wait for the new daemon
    EXPECT_EQ(lastNote(m), "Mempercayai folder ini dan memulai ulang agen...");
    // The recording and the restart happen in this command. The model itself takes over the new
    // link only when it gets the message below.
    const auto calls = callsOf(cmd);
    ASSERT_TRUE(lastMsg_.Is<FolderTrustedMsg>());
    m.Update(lastMsg_);
    EXPECT_FALSE(m.AgentRunning);
    // If the folder could not be recorded, nothing may have changed: no call, no new client, the
    // old link open, and safe mode and its manager still in place.
    if (!recorded) {
      EXPECT_TRUE(calls.empty());
      EXPECT_FALSE(first->IsClosed());
      EXPECT_EQ(made, nullptr);
      EXPECT_TRUE(m.SafeMode);
      EXPECT_EQ(m.IPCClient, first);
      EXPECT_EQ(lastNote(m), "Folder tidak dipercaya: gagal menulis");
      EXPECT_TRUE(digests.empty());
      EXPECT_EQ(m.GhostMgr, safeGhosts);
      first->Close();
      continue;
    }
    ASSERT_EQ(calls.size(), 2u);
    // The first call opens the session on the new link and passes on the mode; the second asks
    // what the new daemon reports.
    EXPECT_EQ(calls[0]["method"], "agent.init");
    EXPECT_EQ(calls[0]["params"]["mode"], "plan");
    EXPECT_FALSE(calls[0]["params"].contains("trusted"));  // said only of a folder not trusted
    EXPECT_EQ(calls[1], call("agent.status"));
    EXPECT_TRUE(first->IsClosed());
    ASSERT_NE(made, nullptr);
    EXPECT_FALSE(made->IsClosed());
    EXPECT_EQ(m.IPCClient, made);
    EXPECT_FALSE(m.SafeMode);
    EXPECT_TRUE(m.AlwaysAllow.empty());  // a new session
    // The digest from the store reaches the new manager, and it is asked for just once.
    EXPECT_EQ(digests, (std::vector<std::optional<std::string>>{"abc"}));
    EXPECT_EQ(m.GhostMgr, trustedGhosts);
    EXPECT_EQ(m.PermissionMode, "plan");  // as the new daemon says
    EXPECT_NE(lastNote(m).find("Folder ini sekarang dipercaya"), std::string::npos);
    // Later calls go to the new daemon.
    EXPECT_EQ(callsOf(press(m, {"shift+tab"})),
              (std::vector<json>{call("agent.set_mode", {{"mode", "ask"}})}));
    // Safe mode has ended, so the same command now only says that there is nothing to do.
    submitLine(m, "/trust");
    EXPECT_EQ(lastNote(m), "Folder ini sudah dipercaya.");
    made->Close();
  }
}

}  // namespace
}  // namespace ui
