// "/ghost" submitted through Update, against a real ghost manager on a tmux
// server of the test's own.

#include <stdlib.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "ghost/process.h"
#include "support/scripted_daemon.h"
#include "ui/codepoints.h"
#include "ui/debate/debate_view.h"
#include "ui/layout/model.h"

namespace ui {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kHelp =
    "Perintah Ghost Agent:\n"
    "  /ghost <task>  : spawn background agent baru\n"
    "  /ghost list    : lihat daftar agent aktif\n"
    "  /ghost show <id>: tampilkan output log agent\n"
    "  /ghost kill <id>: matikan agent";
constexpr const char* kInvalid = "ID agent tidak valid.";

// A project root, a private tmux server (TMUX_TMPDIR) and a stand-in
// "quovarine" first on PATH. Changes this process's environment until destroyed.
class GhostWorld {
 public:
  GhostWorld() {
    const fs::path& d = dir_.Path();
    root_ = d / "project";
    bin_ = d / "bin";
    fs::create_directories(root_);
    fs::create_directories(d / "tmux");
    // Each argument in brackets, so that where one ends is seen.
    testsupport::WriteFile(bin_ / "quovarine",
                           "#!/bin/sh\nprintf 'agent:'; printf ' [%s]' \"$@\"; echo\n", true);
    const char* path = ::getenv("PATH");
    fullPath_ = bin_.string() + ":" + (path ? path : "/usr/bin:/bin");
    set("TMUX_TMPDIR", (d / "tmux").string());
    set("TMUX", std::nullopt);  // inside tmux, commands would go to that server
    // tmux starts a login shell, whose profile may reset PATH; a script in
    // between is not one.
    testsupport::WriteFile(d / "shell", "#!/bin/sh\nunset ENV\nexec /bin/sh -i\n", true);
    set("SHELL", (d / "shell").string());
    set("PATH", fullPath_);
  }
  ~GhostWorld() {
    ::setenv("PATH", fullPath_.c_str(), 1);
    (void)ghost::RunQuiet({"tmux", "kill-server"});
    for (const auto& [name, value] : saved_) put(name, value);
  }
  GhostWorld(const GhostWorld&) = delete;
  GhostWorld& operator=(const GhostWorld&) = delete;

  const fs::path& Root() const { return root_; }

  // Metadata of an agent from an earlier run, started `age` ago.
  void LeaveAgent(int id, const std::string& task,
                  std::chrono::seconds age = std::chrono::seconds(0)) const {
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - age);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
    testsupport::WriteFile(root_ / (".qv-ghost-" + std::to_string(id) + ".json"),
                           json{{"id", id}, {"task", task}, {"started_at", when}}.dump());
  }
  void WriteLog(int id, const std::string& text) const {
    testsupport::WriteFile(root_ / (".qv-ghost-" + std::to_string(id) + ".log"), text);
  }
  bool Session(const std::string& name) const {
    return !ghost::RunQuiet({"tmux", "has-session", "-t", name});
  }
  void NewSession(const std::string& name) const {
    ASSERT_FALSE(ghost::RunQuiet({"tmux", "new-session", "-d", "-s", name}));
  }
  // PATH with only the stand-in agent, so tmux cannot be found.
  void HideTmux() const { ::setenv("PATH", bin_.c_str(), 1); }

 private:
  void set(const std::string& name, std::optional<std::string> value) {
    const char* old = ::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    put(name, value);
  }
  static void put(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

  testsupport::TempDir dir_;
  fs::path root_, bin_;
  std::string fullPath_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// Polls `cond` until it holds or half a minute passes.
bool ghostWait(const std::function<bool()>& cond) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class GhostCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    mgr_ = ghost::NewGhostManager(world_.Root().string());
    m_ = NewMainModel(nullptr, mgr_, world_.Root().string(), "", json::object());
  }

  // Picks up the agents of earlier runs, as the periodic poll does.
  void poll() { (void)mgr_->List(); }

  // Submits "/ghost" followed by `rest` and returns the one note it added.
  std::string ghost(const std::string& rest) {
    const std::string text = "/ghost" + rest;
    for (auto cp : SplitCodePoints(text)) m_.Update(term::Runes(std::string(cp)));
    const size_t before = m_.Chat.Messages().size();
    // The command runs here, as the event loop would run it on a task.
    term::Settle(m_, m_.Update(term::Key(term::KeyType::kEnter)));
    const auto& msgs = m_.Chat.Messages();
    EXPECT_EQ(msgs.size(), before + 2) << "/ghost" << rest;
    if (msgs.size() != before + 2) return "";
    EXPECT_EQ(msgs[before].Role, "user");
    EXPECT_EQ(msgs[before + 1].Role, "system");
    return msgs[before + 1].Content;
  }

  GhostWorld world_;
  std::shared_ptr<ghost::GhostManager> mgr_;
  MainModel m_;
};

TEST_F(GhostCommand, HelpOnlyForNothingOrExactlyHelp) {
  EXPECT_EQ(ghost(" "), kHelp);
  EXPECT_EQ(ghost(" help"), kHelp);
  EXPECT_EQ(ghost("   help   "), kHelp);
  EXPECT_EQ(ghost("\u3000help"), kHelp);  // any white space ends the command's name
  EXPECT_TRUE(mgr_->List().empty());
}

// Only "/ghost" as a word of its own is the command: a longer word is an
// ordinary prompt for the agent, as an unknown slash word is.
TEST_F(GhostCommand, LongerWordsStartingWithGhostArePrompts) {
  for (const std::string text : {"/ghosthelp", "/ghosts", "/ghostX fix it", "/ghostlist",
                                 "/ghost-kill 1", "/ghost_show 1", "/ghost\u00e9 tugas"}) {
    SCOPED_TRACE(text);
    MainModel m = NewMainModel(nullptr, mgr_, world_.Root().string(), "", json::object());
    for (auto cp : SplitCodePoints(text)) m.Update(term::Runes(std::string(cp)));
    term::Cmd cmd = m.Update(term::Key(term::KeyType::kEnter));
    ASSERT_EQ(m.Chat.Messages().size(), 1u);
    EXPECT_EQ(m.Chat.Messages()[0].Role, "user");
    EXPECT_EQ(m.Chat.Messages()[0].Content, text);
    EXPECT_TRUE(m.AgentRunning);
    EXPECT_EQ(m.Sidebar.CurrentTask, text);
    ASSERT_EQ(cmd.GetKind(), term::Cmd::Kind::kBatch);  // the run, and the spinner with it
    // The prompt goes to the agent; this model has no connection to one.
    std::optional<term::Msg> done;
    for (const auto& child : cmd.Children()) {
      if (child.GetKind() == term::Cmd::Kind::kRun) done = child.Run();
    }
    ASSERT_TRUE(done && done->Is<ActionFinishedMsg>());
    EXPECT_EQ(done->As<ActionFinishedMsg>()->Action, "run");
  }
  EXPECT_TRUE(mgr_->List().empty());
  EXPECT_FALSE(fs::exists(fs::symlink_status(world_.Root() / ".qv-ghost-1.json")));
}

TEST_F(GhostCommand, ListShowsEveryAgentWithItsStateAndRunTime) {
  EXPECT_EQ(ghost(" list"), "Tidak ada background ghost agent yang aktif.");

  world_.LeaveAgent(2, "selesai sudah");
  world_.LeaveAgent(1, "masih jalan", std::chrono::hours(1));
  world_.NewSession("qv-ghost-1");
  const std::string text = ghost(" list");
  const std::string head = "Daftar Ghost Agent Aktif:\n  #1 [running] masih jalan (run ";
  const std::string tail = "s)\n  #2 [completed] selesai sudah (run 0s)\n";
  ASSERT_TRUE(text.starts_with(head) && text.ends_with(tail)) << text;
  const std::string runtime = text.substr(head.size(), text.size() - head.size() - tail.size());
  ASSERT_FALSE(runtime.empty());
  ASSERT_EQ(runtime.find_first_not_of("0123456789"), std::string::npos) << runtime;
  // Started an hour ago, to the second as the metadata records it.
  const int seconds = std::stoi(runtime);
  EXPECT_GE(seconds, 3600);
  EXPECT_LE(seconds, 3600 + 60);
}

TEST_F(GhostCommand, ShowPrintsTheLogAndKeepsTheLast2000Bytes) {
  std::string big;
  for (int i = 0; big.size() < 5000; ++i) big += "baris " + std::to_string(i) + "\n";
  big.resize(5000);
  const std::string exact(2000, 'x');
  // The cut at 2000 bytes from the end falls inside the first "é".
  std::string accented = "ab";
  for (int i = 0; i < 1000; ++i) accented += "é";
  accented += "c";

  const int ids[] = {1, 2, 3, 4, 5};
  for (int id : ids) world_.LeaveAgent(id, "tugas");
  world_.WriteLog(1, big);
  world_.WriteLog(2, "");
  world_.WriteLog(3, exact);
  world_.WriteLog(5, accented);
  poll();

  const std::string truncated = "\n... truncated (2000 chars limit)";
  std::string accentedTail;
  for (int i = 0; i < 999; ++i) accentedTail += "é";
  struct Case {
    std::string Args;
    std::string Note;
  };
  const Case cases[] = {
      {" show 1", "Log Output Ghost Agent #1:\n" + big.substr(3000) + truncated},
      {" show 3", "Log Output Ghost Agent #3:\n" + exact},
      {" show +3", "Log Output Ghost Agent #3:\n" + exact},
      {" show 5", "Log Output Ghost Agent #5:\n" + accentedTail + "c" + truncated},
      {" show 2", "Tidak ada output log untuk Ghost Agent #2."},
      {" show 4", "Tidak ada output log untuk Ghost Agent #4."},  // no log file
      {" show 9", "Tidak ada output log untuk Ghost Agent #9."},  // not in the table
      {" show -0", "Tidak ada output log untuk Ghost Agent #0."},
      {" show x", kInvalid},
      {" show  3", kInvalid},
      {" show 3x", kInvalid},
      {" show +-3", kInvalid},
      {" show -", kInvalid},
      {" show 9223372036854775808", kInvalid},
      {" show \uFF13", kInvalid},  // a full-width digit
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ghost(c.Args), c.Note) << "/ghost" << c.Args;
  }
}

// A link in place of an agent's log, perhaps from a cloned repository, is
// shown nowhere: neither by "/ghost show" nor in the debate view.
TEST_F(GhostCommand, ALinkInPlaceOfTheLogIsNotShown) {
  const fs::path outside = world_.Root().parent_path() / "secret";
  testsupport::WriteFile(outside, "rahasia\n");
  world_.LeaveAgent(1, "tugas");
  const fs::path log = world_.Root() / ".qv-ghost-1.log";
  fs::create_symlink(outside, log);
  poll();
  EXPECT_EQ(ghost(" show 1"), "Tidak ada output log untuk Ghost Agent #1.");
  EXPECT_EQ(readLogTail(log.string(), 5), std::nullopt);
  EXPECT_EQ(readLogTail(outside.string(), 5), "rahasia\n");
}

TEST_F(GhostCommand, KillEndsSessionsAndReportsUnknownIDs) {
  EXPECT_EQ(ghost(" kill all"), "Semua background agent dimatikan.");

  for (int id : {1, 2, 3}) {
    world_.LeaveAgent(id, "tugas");
    world_.NewSession("qv-ghost-" + std::to_string(id));
  }
  world_.NewSession("keep-alive");
  poll();

  EXPECT_EQ(ghost(" kill +2"), "Ghost Agent #2 dimatikan.");
  EXPECT_FALSE(world_.Session("qv-ghost-2"));
  EXPECT_TRUE(world_.Session("qv-ghost-1"));
  EXPECT_EQ(ghost(" kill 9"), "Ghost Agent #9 tidak ditemukan.");
  EXPECT_EQ(ghost(" kill -1"), "Ghost Agent #-1 tidak ditemukan.");
  EXPECT_EQ(ghost(" kill one"), kInvalid);
  EXPECT_EQ(ghost(" kill  1"), kInvalid);
  EXPECT_EQ(ghost(" kill 99999999999999999999"), kInvalid);
  EXPECT_TRUE(world_.Session("qv-ghost-1"));

  EXPECT_EQ(ghost(" kill all"), "Semua background agent dimatikan.");
  EXPECT_FALSE(world_.Session("qv-ghost-1"));
  EXPECT_FALSE(world_.Session("qv-ghost-3"));
  EXPECT_TRUE(world_.Session("keep-alive"));
}

TEST_F(GhostCommand, AnythingElseIsATaskForANewAgent) {
  const std::string note = ghost("  fix tests ");
  EXPECT_EQ(note,
            "👻 Ghost Agent #1 didelegasikan: fix tests\n"
            "Ketik `/ghost list` atau `/ghost show 1` untuk memantau.");
  // The agent ran with the task; its session ends with it. Its log is in the
  // state folder, and nothing of it in the project root.
  const fs::path log = world_.Root() / ".quovarine" / "ghosts" / "qv-ghost-1.log";
  ASSERT_TRUE(ghostWait([&] {
    std::ifstream in(log);
    std::string first;
    return std::getline(in, first) &&
           first == "agent: [--non-interactive] [--trust] [--task] [fix tests]";
  })) << mgr_->GetOutput(1);
  auto agents = mgr_->List();
  ASSERT_EQ(agents.size(), 1u);
  EXPECT_EQ(agents[0].Task, "fix tests");
  EXPECT_EQ(agents[0].LogFile, log.string());
  for (const auto& e : fs::directory_iterator(world_.Root())) {
    EXPECT_EQ(e.path().filename(), ".quovarine");
  }
}

// "/ghost" starts the agent as the session runs now: the backends and the
// settings file it started with, the model the daemon last named (after
// /model too, by its ID), the permission mode and the trust as they are.
TEST_F(GhostCommand, TheAgentRunsAsTheSessionDoesNow) {
  struct Case {
    std::string Name;
    bool SafeMode;
    std::string ModelID;  // as the daemon's status named it; empty: not yet
    std::string Mode;
    std::string Args;  // what the agent got, bracketed
    // Whether the start files are still as trusted; a change since runs the
    // agent in safe mode, as --trust would record them.
    bool TrustHolds = true;
  };
  const std::vector<Case> cases = {
      {"before the first status", false, "", "ask",
       "[--non-interactive] [--agy] [-m] [awal] [--config] [/etc/q w.yaml] [--trust] [--task] "
       "[tugas]"},
      {"after /model, in plan mode", false, "gemini-2.5-pro", "plan",
       "[--non-interactive] [--agy] [-m] [gemini-2.5-pro] [--config] [/etc/q w.yaml] [--trust] "
       "[--mode] [plan] [--task] [tugas]"},
      {"safe mode", true, "gemini-2.5-pro", "auto-edit",
       "[--non-interactive] [--agy] [-m] [gemini-2.5-pro] [--config] [/etc/q w.yaml] [--mode] "
       "[auto-edit] [--task] [tugas]"},
      {"start files changed since trust", false, "gemini-2.5-pro", "ask",
       "[--non-interactive] [--agy] [-m] [gemini-2.5-pro] [--config] [/etc/q w.yaml] [--task] "
       "[tugas]",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    GhostWorld world;
    auto mgr = ghost::NewGhostManager(world.Root().string());
    mgr->SetRunFlags(ghost::RunFlagsFor(json{{"agy", true}, {"model", "awal"}, {"mode", "plan"}},
                                        "/etc/q w.yaml", true));
    MainModel m = NewMainModel(nullptr, mgr, world.Root().string(), "", json::object());
    m.SafeMode = c.SafeMode;
    m.TrustHolds = [holds = c.TrustHolds] { return holds; };
    if (!c.ModelID.empty()) {
      // The status names the model by ID; one that names none keeps it.
      for (const std::string& named : {c.ModelID, std::string("?")}) {
        StatusUpdateMsg status;
        status.ModelName = named;
        m.Update(status);
      }
      ASSERT_EQ(m.ModelID, c.ModelID);
    }
    m.PermissionMode = c.Mode;
    term::Settle(m, m.ghostCommandCmd("tugas"));
    EXPECT_EQ(m.Chat.Messages().back().Content.find("mode aman") != std::string::npos,
              !c.TrustHolds);
    const fs::path log = world.Root() / ".quovarine" / "ghosts" / "qv-ghost-1.log";
    ASSERT_TRUE(ghostWait([&] {
      std::ifstream in(log);
      std::string first;
      return std::getline(in, first) && first == "agent: " + c.Args;
    })) << mgr->GetOutput(1);
  }
}

// Words that look like sub-commands but do not match one exactly are tasks.
TEST_F(GhostCommand, NearMissesOfSubCommandsAreTasks) {
  for (const std::string task : {"HELP", "show", "kill"}) {
    SCOPED_TRACE(task);
    GhostWorld world;  // each agent in a world of its own, so each is agent 1
    auto mgr = ghost::NewGhostManager(world.Root().string());
    MainModel m = NewMainModel(nullptr, mgr, world.Root().string(), "", json::object());
    term::Settle(m, m.ghostCommandCmd(task));
    ASSERT_EQ(m.Chat.Messages().size(), 1u);
    EXPECT_EQ(m.Chat.Messages()[0].Content,
              "👻 Ghost Agent #1 didelegasikan: " + task +
                  "\nKetik `/ghost list` atau `/ghost show 1` untuk memantau.");
    auto agents = mgr->List();
    ASSERT_EQ(agents.size(), 1u);
    EXPECT_EQ(agents[0].Task, task);
  }
}

TEST_F(GhostCommand, SpawnFailuresAreReported) {
  for (int id : {1, 2, 3}) {
    world_.LeaveAgent(id, "lama");
    world_.NewSession("qv-ghost-" + std::to_string(id));  // still running
  }
  poll();
  EXPECT_EQ(ghost(" satu lagi"), "Gagal spawn Ghost Agent: maksimal 3 ghost agent aktif");

  GhostWorld bare;
  auto mgr = ghost::NewGhostManager(bare.Root().string());
  MainModel m = NewMainModel(nullptr, mgr, bare.Root().string(), "", json::object());
  bare.HideTmux();
  term::Settle(m, m.ghostCommandCmd("tanpa tmux"));
  ASSERT_EQ(m.Chat.Messages().size(), 1u);
  EXPECT_EQ(m.Chat.Messages()[0].Content,
            "Gagal spawn Ghost Agent: tmux tidak ditemukan di sistem. Harap pasang tmux "
            "terlebih dahulu");
}

}  // namespace
}  // namespace ui
