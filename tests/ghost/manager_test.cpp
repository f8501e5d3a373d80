#include "ghost/manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/sha256.h"
#include "ghost/format.h"
#include "sandbox.h"

namespace {

using ghost::GhostAgentInfo;
using ghosttest::Sandbox;
using ghosttest::Shell;
using ghosttest::WaitUntil;
using std::chrono::system_clock;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

constexpr const char* kLimitText = "maksimal 3 ghost agent aktif";

GhostAgentInfo mustSpawn(ghost::GhostManager& mgr, const std::string& task) {
  auto result = mgr.Spawn(task);
  if (auto* err = std::get_if<qv::Error>(&result)) {
    ADD_FAILURE() << "spawn of \"" << task << "\" failed: " << err->Text();
    return {};
  }
  return std::get<GhostAgentInfo>(result);
}

std::string spawnError(ghost::GhostManager& mgr, const std::string& task) {
  auto result = mgr.Spawn(task);
  if (auto* err = std::get_if<qv::Error>(&result)) return err->Text();
  return "(spawned agent " + std::to_string(std::get<GhostAgentInfo>(result).ID) + ")";
}

std::vector<int64_t> ids(const std::vector<GhostAgentInfo>& agents) {
  std::vector<int64_t> out;
  for (const auto& a : agents) out.push_back(a.ID);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(GhostManagerTest, AgentRunsTheCommandLineAndItsLogFillsThroughTee) {
  Sandbox sb;
  sb.Hold();
  auto mgr = ghost::NewGhostManager(sb.Root());
  auto before = system_clock::now();
  GhostAgentInfo info = mustSpawn(*mgr, "fix the login bug");
  auto after = system_clock::now();
  EXPECT_EQ(info.ID, 1);
  EXPECT_EQ(info.Task, "fix the login bug");
  EXPECT_EQ(info.Status, "running");
  EXPECT_EQ(info.LogFile, sb.AgentFile(1, ".log").string());
  EXPECT_GE(info.StartedAt, before);
  EXPECT_LE(info.StartedAt, after);

  ASSERT_TRUE(WaitUntil([&] { return sb.StubCalls().size() == 1; }));
  ghosttest::StubCall call = sb.StubCalls()[0];
  EXPECT_EQ(call.Argv,
            (Strings{sb.StubPath().string(), "--non-interactive", "--task", "fix the login bug"}));
  // Standard error joins standard output before tee.
  std::string firstLines = "agent " + call.Pid + " starts\nagent " + call.Pid + " complains\n";
  ASSERT_TRUE(WaitUntil([&] { return mgr->GetOutput(1) == firstLines; })) << mgr->GetOutput(1);
  EXPECT_EQ(mgr->CheckStatus(1), "running");

  sb.Release();
  ASSERT_TRUE(WaitUntil([&] { return mgr->CheckStatus(1) == "completed"; }));
  EXPECT_EQ(mgr->GetOutput(1), firstLines + "agent " + call.Pid + " ends\n\n[selesai: status 0]\n");
  std::vector<GhostAgentInfo> listed = mgr->List();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].Status, "completed");
  EXPECT_EQ(listed[0].Runtime(), 0);
}

class AgentEndTest : public ::testing::TestWithParam<Shell> {};

// The session, and so the agent, ends with its program, whichever shell the
// session runs, and the log ends with the program's exit status on a line of
// its own.
TEST_P(AgentEndTest, SessionEndsWithTheProgramAndTheLogEndsWithItsStatus) {
  struct Case {
    std::string Task;
    std::string Tail;  // after the stand-in's first two lines
  };
  const std::vector<Case> cases = {
      {"exit 3", "\n[selesai: status 3]\n"},
      {"exit 0", "\n[selesai: status 0]\n"},
      {"partial", "tanpa akhir baris\n[selesai: status 0]\n"},
  };
  Sandbox sb(GetParam());
  auto mgr = ghost::NewGhostManager(sb.Root());
  for (const Case& c : cases) mustSpawn(*mgr, c.Task);
  ASSERT_TRUE(WaitUntil([&] { return sb.StubCalls().size() == cases.size(); }));
  std::map<std::string, std::string> pidOfTask;
  for (const auto& call : sb.StubCalls()) pidOfTask[call.Argv.back()] = call.Pid;

  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.Task);
    const int64_t id = static_cast<int64_t>(i) + 1;
    ASSERT_TRUE(WaitUntil([&] { return mgr->CheckStatus(id) == "completed"; }));
    EXPECT_FALSE(sb.SessionExists("qv-ghost-" + std::to_string(id)));
    const std::string& pid = pidOfTask[c.Task];
    EXPECT_EQ(mgr->GetOutput(id),
              "agent " + pid + " starts\nagent " + pid + " complains\n" + c.Tail);
  }
}

INSTANTIATE_TEST_SUITE_P(Shells, AgentEndTest,
                         ::testing::Values(Shell::kBashOnce, Shell::kDashStays),
                         [](const auto& info) {
                           return info.param == Shell::kBashOnce ? "Bash" : "DashThatStays";
                         });

TEST(GhostManagerTest, MetadataFileIsOneLineWithTheStartInUTC) {
  Sandbox sb;
  auto mgr = ghost::NewGhostManager(sb.Root());
  auto before = std::chrono::floor<std::chrono::seconds>(system_clock::now());
  mustSpawn(*mgr, "say \"hi\" \\ now\n\t✅");
  auto after = system_clock::now();

  fs::path file = sb.AgentFile(1, ".json");
  std::string text = ghosttest::ReadFile(file).value_or("");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      text, m,
      std::regex(
          R"re(\{"id":1,"task":"say \\"hi\\" \\\\ now\\n\\t✅","started_at":"([-0-9T:]+Z)"\})re")))
      << text;
  auto startedAt = ghost::ParseRFC3339(m[1].str());
  ASSERT_TRUE(startedAt.has_value()) << m[1];
  EXPECT_GE(*startedAt, before);
  EXPECT_LE(*startedAt, after);
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(GhostManagerTest, TmuxIsCalledWithTheFourArgumentLists) {
  Sandbox sb;
  sb.Hold();
  auto mgr = ghost::NewGhostManager(sb.Root());
  std::string task = "it's $HOME";
  GhostAgentInfo info = mustSpawn(*mgr, task);
  mgr->CheckStatus(1);
  mgr->Kill(1);
  std::string session = "qv-ghost-1";
  EXPECT_EQ(
      sb.TmuxCalls(),
      (std::vector<Strings>{
          {"new-session", "-d", "-s", session, "-c", sb.Root().string()},
          {"send-keys", "-t", "=" + session + ":",
           "{ quovarine --non-interactive --task 'it'\\''s $HOME'; printf '\\n[selesai: status "
           "%d]\\n' \"$?\"; } 2>&1 | tee -a '" +
               info.LogFile + "'; exit",
           "Enter"},
          {"has-session", "-t", "=" + session},
          {"kill-session", "-t", "=" + session},
      }));
}

// tmux would take "qv-ghost-1" as a prefix of another session's name when no
// session has exactly that name; agent 1 must neither read as running nor
// take the other session down.
TEST(GhostManagerTest, AnotherSessionWhoseNameExtendsTheAgentsIsLeftAlone) {
  Sandbox sb;
  sb.Hold();
  auto mgr = ghost::NewGhostManager(sb.Root());
  mustSpawn(*mgr, "pendek");
  sb.NewSession("qv-ghost-12");
  sb.KillSession("qv-ghost-1");
  EXPECT_EQ(mgr->CheckStatus(1), "completed");
  EXPECT_TRUE(mgr->Kill(1));
  EXPECT_TRUE(sb.SessionExists("qv-ghost-12"));
  sb.Release();
}

TEST(GhostManagerTest, KilledAgentReadsKilledUntilItsSessionIsGone) {
  Sandbox sb;
  sb.Hold();
  auto mgr = ghost::NewGhostManager(sb.Root());
  mustSpawn(*mgr, "long job");
  ASSERT_TRUE(WaitUntil([&] { return sb.StubCalls().size() == 1; }));

  // A kill that tmux refuses still marks the agent, and the session lives on.
  sb.FailTmux("kill-session");
  EXPECT_TRUE(mgr->Kill(1));
  EXPECT_EQ(mgr->CheckStatus(1), "killed");
  std::vector<GhostAgentInfo> listed = mgr->List();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].Status, "killed");
  EXPECT_EQ(listed[0].Runtime(), 0);

  sb.FailTmux("");
  EXPECT_TRUE(mgr->Kill(1));
  EXPECT_FALSE(sb.SessionExists("qv-ghost-1"));
  EXPECT_EQ(mgr->CheckStatus(1), "completed");
  // Killing a completed agent marks it again; it stays in the table.
  EXPECT_TRUE(mgr->Kill(1));
  EXPECT_EQ(ids(mgr->List()), (std::vector<int64_t>{1}));
}

TEST(GhostManagerTest, UnknownIdsChangeNothing) {
  Sandbox sb;
  sb.Hold();
  auto mgr = ghost::NewGhostManager(sb.Root());
  for (int64_t id : {0, 1, -1}) {
    EXPECT_EQ(mgr->CheckStatus(id), "unknown") << id;
    EXPECT_FALSE(mgr->Kill(id)) << id;
    EXPECT_EQ(mgr->GetOutput(id), "") << id;
  }
  EXPECT_TRUE(mgr->List().empty());
  mustSpawn(*mgr, "one");
  EXPECT_EQ(mgr->CheckStatus(2), "unknown");
  EXPECT_FALSE(mgr->Kill(2));
  EXPECT_EQ(ids(mgr->List()), (std::vector<int64_t>{1}));
  EXPECT_EQ(sb.TmuxCalls().size(), 3u);  // the spawn's two and the list's has-session
}

// The limit counts running agents only, however the others ended; an agent
// whose program ended reads "running" until asked about, which the limit does.
TEST(GhostManagerTest, FourthSpawnWaitsUntilOneOfTheThreeEnds) {
  struct Case {
    std::string Name;
    std::function<void(Sandbox&, ghost::GhostManager&)> EndOne;
  };
  std::vector<Case> cases = {
      {"killed", [](Sandbox&, ghost::GhostManager& mgr) { EXPECT_TRUE(mgr.Kill(2)); }},
      {"killed and checked",
       [](Sandbox&, ghost::GhostManager& mgr) {
         mgr.Kill(2);
         EXPECT_EQ(mgr.CheckStatus(2), "completed");
       }},
      {"session ended unseen",
       [](Sandbox& sb, ghost::GhostManager&) {
         sb.KillSession("qv-ghost-2");
         ASSERT_FALSE(sb.SessionExists("qv-ghost-2"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Sandbox sb;
    sb.Hold();
    auto mgr = ghost::NewGhostManager(sb.Root());
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(mustSpawn(*mgr, "task " + std::to_string(i)).ID, i);
    EXPECT_EQ(spawnError(*mgr, "fourth"), kLimitText);
    for (int64_t id = 1; id <= 3; ++id) EXPECT_EQ(mgr->CheckStatus(id), "running");

    c.EndOne(sb, *mgr);
    EXPECT_EQ(mustSpawn(*mgr, "fourth").ID, 4);
    EXPECT_EQ(spawnError(*mgr, "fifth"), kLimitText);
    EXPECT_TRUE(sb.SessionExists("qv-ghost-4"));
    // The ended agent stays listed with its log.
    EXPECT_EQ(ids(mgr->List()), (std::vector<int64_t>{1, 2, 3, 4}));
    sb.Release();
  }
}

// Agents of an earlier run that have ended no longer count, and a new agent
// takes a number above all of theirs, leaving their files alone.
TEST(GhostManagerTest, AfterThreeAgentsEndedANewRunStartsAFourthWithANewNumber) {
  Sandbox sb(Shell::kDashStays);
  {
    auto first = ghost::NewGhostManager(sb.Root());
    for (int i = 1; i <= 3; ++i) mustSpawn(*first, "exit " + std::to_string(i));
    ASSERT_TRUE(WaitUntil([&] {
      for (int64_t id = 1; id <= 3; ++id) {
        if (first->CheckStatus(id) != "completed") return false;
      }
      return true;
    }));
  }
  std::string oldLog = ghosttest::ReadFile(sb.AgentFile(1, ".log")).value_or("");
  ASSERT_TRUE(oldLog.ends_with("\n[selesai: status 1]\n")) << oldLog;

  sb.Hold();
  auto second = ghost::NewGhostManager(sb.Root());  // never listed before the spawn
  GhostAgentInfo info = mustSpawn(*second, "baru");
  EXPECT_EQ(info.ID, 4);
  EXPECT_EQ(info.LogFile, sb.AgentFile(4, ".log").string());
  ASSERT_TRUE(WaitUntil([&] { return sb.StubCalls().size() == 4; }));
  EXPECT_EQ(ghosttest::ReadFile(sb.AgentFile(1, ".log")), oldLog);
  EXPECT_NE(ghosttest::ReadFile(sb.AgentFile(1, ".json")).value_or("").find("exit 1"),
            std::string::npos);
  EXPECT_EQ(ids(second->List()), (std::vector<int64_t>{1, 2, 3, 4}));
  sb.Release();
}

TEST(GhostManagerTest, AgentsOfAnEarlierRunThatStillRunCountTowardsTheLimit) {
  Sandbox sb;
  for (int id : {4, 5, 6}) {
    testsupport::WriteFile(sb.Root() / (".qv-ghost-" + std::to_string(id) + ".json"),
                           R"({"task":"lama"})");
    sb.NewSession("qv-ghost-" + std::to_string(id));
  }
  auto mgr = ghost::NewGhostManager(sb.Root());
  EXPECT_EQ(spawnError(*mgr, "satu lagi"), kLimitText);
  sb.KillSession("qv-ghost-5");
  sb.Hold();
  EXPECT_EQ(mustSpawn(*mgr, "satu lagi").ID, 7);
  sb.Release();
}

TEST(GhostManagerTest, FilesOfAnEarlierRunAreFoundByTheFirstList) {
  Sandbox sb;
  const fs::path& root = sb.Root();
  testsupport::WriteFile(root / ".qv-ghost-7.json",
                         R"({"id":9,"task":"seven","started_at":"2026-01-02T03:04:05Z"})");
  testsupport::WriteFile(root / ".qv-ghost-2.json",
                         R"({"id":2,"task":"two","started_at":"yesterday"})");
  testsupport::WriteFile(root / ".qv-ghost-03.json",
                         R"({"id":3,"task":"three","started_at":"2026-01-02T10:04:05.5+07:00"})");
  // None of these is an agent's file.
  testsupport::WriteFile(root / ".qv-ghost-4.json", "{not json");
  testsupport::WriteFile(root / ".qv-ghost-5.json", R"({"id":"5","task":"five"})");
  testsupport::WriteFile(root / ".qv-ghost-x.json", R"({"id":1,"task":"x"})");
  testsupport::WriteFile(root / ".qv-ghost-8.json.bak", R"({"id":8,"task":"bak"})");
  fs::create_directory(root / ".qv-ghost-6.json");
  testsupport::WriteFile(root / ".qv-ghost-7.log", "seven's log");
  sb.NewSession("qv-ghost-3");

  auto mgr = ghost::NewGhostManager(root);
  std::vector<GhostAgentInfo> listed = mgr->List();
  ASSERT_EQ(ids(listed), (std::vector<int64_t>{2, 3, 7}));
  std::map<int64_t, GhostAgentInfo> byID;
  for (const auto& a : listed) byID[a.ID] = a;

  EXPECT_EQ(byID[7].Task, "seven");
  EXPECT_EQ(byID[7].Status, "completed");
  EXPECT_EQ(byID[7].LogFile, (root / ".qv-ghost-7.log").string());
  EXPECT_EQ(byID[7].StartedAt, ghost::ParseRFC3339("2026-01-02T03:04:05Z"));
  EXPECT_EQ(mgr->GetOutput(7), "seven's log");
  EXPECT_EQ(byID[2].StartedAt, system_clock::time_point{});
  EXPECT_EQ(byID[2].Task, "two");
  EXPECT_EQ(byID[2].LogFile, (root / ".qv-ghost-2.log").string());
  EXPECT_EQ(mgr->GetOutput(2), "");      // no log yet
  EXPECT_EQ(byID[3].Status, "running");  // its session exists
  EXPECT_EQ(byID[3].StartedAt, ghost::ParseRFC3339("2026-01-02T03:04:05.5Z"));

  // Only agent 3 runs; the new agent's number is above agent 7's.
  sb.Hold();
  EXPECT_EQ(mustSpawn(*mgr, "one more").ID, 8);
  sb.Release();
  testsupport::WriteFile(root / ".qv-ghost-2.log", "now there is one");
  EXPECT_EQ(mgr->GetOutput(2), "now there is one");
}

TEST(GhostManagerTest, AFileOfAKnownAgentIsNotReadAgain) {
  Sandbox sb;
  sb.Hold();
  auto mgr = ghost::NewGhostManager(sb.Root());
  mustSpawn(*mgr, "fresh");
  testsupport::WriteFile(sb.Root() / ".qv-ghost-1.json", R"({"id":1,"task":"stale"})");
  std::vector<GhostAgentInfo> listed = mgr->List();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].Task, "fresh");
}

// A question is answered by typing into the agent's terminal, once, and only
// while the agent runs and its log ends with the question.
TEST(GhostManagerTest, AQuestionIsAnsweredOnceAndOnlyWhileOpen) {
  Sandbox sb(Shell::kDashStays);
  sb.Hold();  // the stand-in waits after reading each answer
  auto mgr = ghost::NewGhostManager(sb.Root());
  mustSpawn(*mgr, "ask 2");
  mustSpawn(*mgr, "ask 1");
  EXPECT_FALSE(mgr->AwaitingAnswer(3));
  EXPECT_FALSE(mgr->Answer(3, true));
  ASSERT_TRUE(WaitUntil([&] { return mgr->AwaitingAnswer(1) && mgr->AwaitingAnswer(2); }));

  // A killed agent is asked nothing, whatever its log ends with.
  EXPECT_TRUE(mgr->Kill(2));
  EXPECT_FALSE(mgr->AwaitingAnswer(2));
  EXPECT_FALSE(mgr->Answer(2, true));

  const size_t calls = sb.TmuxCalls().size();
  EXPECT_TRUE(mgr->Answer(1, false));
  EXPECT_FALSE(mgr->AwaitingAnswer(1));
  EXPECT_FALSE(mgr->Answer(1, true));  // the same question, still at the log's end
  std::vector<Strings> after = sb.TmuxCalls();
  ASSERT_EQ(after.size(), calls + 1);
  EXPECT_EQ(after.back(), (Strings{"send-keys", "-t", "=qv-ghost-1:", "n", "Enter"}));

  // The next question, after more output, is a new one.
  sb.Release();
  ASSERT_TRUE(WaitUntil([&] { return mgr->AwaitingAnswer(1); })) << mgr->GetOutput(1);
  EXPECT_TRUE(mgr->Answer(1, true));
  ASSERT_TRUE(WaitUntil([&] { return mgr->CheckStatus(1) == "completed"; }));
  EXPECT_FALSE(mgr->AwaitingAnswer(1));
  std::string pid;
  for (const auto& call : sb.StubCalls()) {
    if (call.Argv.back() == "ask 2") pid = call.Pid;
  }
  const std::string prompt = "  " + std::string(ghost::kPermissionPrompt);
  EXPECT_EQ(mgr->GetOutput(1), "agent " + pid + " starts\nagent " + pid + " complains\n" + prompt +
                                   "jawaban: n\n" + prompt + "jawaban: y\nagent " + pid +
                                   " ends\n\n[selesai: status 0]\n");
}

// Only the end of the log counts, however long the log; a running agent of an
// earlier run is asked too.
TEST(GhostManagerTest, AwaitingAnswerReadsTheEndOfTheLog) {
  const std::string prompt = "  Izinkan? [Y/n]: ";
  struct Case {
    std::string Name;
    std::optional<std::string> Log;  // nullopt: no log file
    bool Awaits;
  };
  const std::vector<Case> cases = {
      {"the prompt", "agent starts\n" + prompt, true},
      {"the prompt and more spaces", "x\n" + prompt + "   ", true},
      {"only the prompt", "Izinkan? [Y/n]: ", true},
      {"a long log", std::string(300000, 'x') + "\n" + prompt, true},
      {"answered and going on", "x\n" + prompt + "jawaban: y\n", false},
      {"a line feed after it", "x\n" + prompt + "\n", false},
      {"another question", "Lanjutkan? [Y/n]: ", false},
      {"the prompt long ago", prompt + std::string(300000, 'x'), false},
      {"empty", "", false},
      {"no log", std::nullopt, false},
  };
  Sandbox sb;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    testsupport::WriteFile(sb.Root() / (".qv-ghost-" + n + ".json"), R"({"task":"lama"})");
    if (cases[i].Log) {
      testsupport::WriteFile(sb.Root() / (".qv-ghost-" + n + ".log"), *cases[i].Log);
    }
    sb.NewSession("qv-ghost-" + n);
  }
  auto mgr = ghost::NewGhostManager(sb.Root());
  ASSERT_EQ(mgr->List().size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(mgr->AwaitingAnswer(static_cast<int64_t>(i) + 1), cases[i].Awaits) << cases[i].Name;
  }
}

// A failed spawn uses up its number and leaves nothing in the table.
TEST(GhostManagerTest, SpawnFailuresReportTheirCause) {
  struct Case {
    std::string Name;
    std::function<void(Sandbox&)> BreakIt;
    std::function<void(Sandbox&)> Repair;
    std::string Text;
    bool MetadataWritten;
  };
  std::vector<Case> cases = {
      {"no tmux", [](Sandbox& sb) { sb.HideTmux(true); }, [](Sandbox& sb) { sb.HideTmux(false); },
       "tmux tidak ditemukan di sistem. Harap pasang tmux terlebih dahulu", false},
      {"session exists", [](Sandbox& sb) { sb.NewSession("qv-ghost-1"); }, [](Sandbox&) {},
       "gagal membuat tmux session: exit status 1", true},
      {"typing fails", [](Sandbox& sb) { sb.FailTmux("send-keys"); },
       [](Sandbox& sb) { sb.FailTmux(""); }, "gagal mengirimkan perintah ke tmux: exit status 3",
       true},
      // Neither a link nor a file: not removed, and no log of the agent's own.
      {"a folder at the log's name",
       [](Sandbox& sb) { fs::create_directories(sb.AgentFile(1, ".log")); }, [](Sandbox&) {},
       "gagal membuat log ghost agent: File exists", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Sandbox sb;
    sb.Hold();
    auto mgr = ghost::NewGhostManager(sb.Root());
    c.BreakIt(sb);
    EXPECT_EQ(spawnError(*mgr, "doomed"), c.Text);
    c.Repair(sb);
    EXPECT_EQ(mgr->CheckStatus(1), "unknown");
    EXPECT_EQ(fs::exists(sb.AgentFile(1, ".json")), c.MetadataWritten);
    EXPECT_EQ(mustSpawn(*mgr, "next").ID, 2);
  }
}

TEST(GhostManagerTest, FailedTypingEndsTheNewSession) {
  Sandbox sb;
  auto mgr = ghost::NewGhostManager(sb.Root());
  sb.FailTmux("send-keys");
  EXPECT_EQ(spawnError(*mgr, "doomed"), "gagal mengirimkan perintah ke tmux: exit status 3");
  std::vector<Strings> calls = sb.TmuxCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2], (Strings{"kill-session", "-t", "=qv-ghost-1"}));
  EXPECT_FALSE(sb.SessionExists("qv-ghost-1"));
}

TEST(GhostManagerTest, UnwritableMetadataDoesNotStopTheAgent) {
  Sandbox sb;
  fs::create_directories(sb.AgentFile(1, ".json"));
  auto mgr = ghost::NewGhostManager(sb.Root());
  mustSpawn(*mgr, "still runs");
  ASSERT_TRUE(WaitUntil([&] { return sb.StubCalls().size() == 1; }));
}

TEST(GhostManagerTest, WithoutTmuxAgentsReadCompletedAndKillStillMarks) {
  Sandbox sb;
  sb.Hold();
  auto mgr = ghost::NewGhostManager(sb.Root());
  mustSpawn(*mgr, "one");
  mustSpawn(*mgr, "two");
  sb.HideTmux(true);
  EXPECT_EQ(mgr->CheckStatus(1), "completed");
  EXPECT_TRUE(mgr->Kill(2));
  EXPECT_TRUE(sb.SessionExists("qv-ghost-2"));
  sb.HideTmux(false);
  EXPECT_EQ(mgr->CheckStatus(2), "killed");
}

class WorkingDirectory {
 public:
  explicit WorkingDirectory(const fs::path& dir) : old_(fs::current_path()) {
    fs::current_path(dir);
  }
  ~WorkingDirectory() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// The digest trust records for a file.
std::string digestOf(const fs::path& path) {
  return qv::Sha256File(path.string(), 1u << 30).Sha256;
}

TEST(GhostManagerTest, LocalBuildInTheWorkingDirectoryIsPreferred) {
  Sandbox sb;
  sb.CopyStubTo(sb.Root() / "quovarine-cli");
  WorkingDirectory cwd(sb.Root());
  auto mgr = ghost::NewGhostManager(sb.Root(), digestOf(sb.Root() / "quovarine-cli"));
  mustSpawn(*mgr, "local");
  ASSERT_TRUE(WaitUntil([&] { return sb.StubCalls().size() == 1; }));
  EXPECT_EQ(sb.StubCalls()[0].Argv,
            (Strings{"./quovarine-cli", "--non-interactive", "--task", "local"}));
}

// A project run from the trusted folder may bring its own build, as it was
// when the folder was trusted; anything else runs only the installed program,
// whatever the folder holds now. An agent runs outside the sandbox, so a
// build a sandboxed command rewrote must not run.
TEST(GhostManagerTest, OnlyTheBuildTrustRecordedRuns) {
  enum class Record { Matching, None, Other };
  enum class After { Kept, Rewritten, Replaced, Removed };
  struct Case {
    const char* Name;
    Record Recorded;
    After Then;
    bool Local;  // whether the project's own build runs
  };
  for (const Case& c :
       {Case{"trusted, unchanged", Record::Matching, After::Kept, true},
        Case{"not trusted", Record::None, After::Kept, false},
        Case{"recorded for other content", Record::Other, After::Kept, false},
        Case{"rewritten after trust", Record::Matching, After::Rewritten, false},
        Case{"a link to another file now", Record::Matching, After::Replaced, false},
        Case{"removed after trust", Record::Matching, After::Removed, false}}) {
    SCOPED_TRACE(c.Name);
    Sandbox sb;
    const fs::path build = sb.Root() / "quovarine-cli";
    sb.CopyStubTo(build);
    WorkingDirectory cwd(sb.Root());
    std::optional<std::string> recorded;
    if (c.Recorded == Record::Matching) recorded = digestOf(build);
    if (c.Recorded == Record::Other) recorded = qv::Sha256Hex("another build");
    auto mgr = ghost::NewGhostManager(sb.Root(), recorded);
    if (c.Then == After::Rewritten) {
      // Still a working stand-in, one line longer.
      std::ofstream(build, std::ios::app) << "\n# rewritten\n";
    } else if (c.Then == After::Replaced) {
      const fs::path other = sb.Root() / "other-build";
      sb.CopyStubTo(other);
      std::ofstream(other, std::ios::app) << "\n# another\n";
      fs::remove(build);
      fs::create_symlink(other, build);
    } else if (c.Then == After::Removed) {
      fs::remove(build);
    }
    mustSpawn(*mgr, "build");
    ASSERT_TRUE(WaitUntil([&] { return sb.StubCalls().size() == 1; }));
    EXPECT_EQ(sb.StubCalls()[0].Argv[0],
              c.Local ? std::string("./quovarine-cli") : sb.StubPath().string());
  }
}

// The contents of each path, nullopt for none; links are not followed, so a
// dangling link reads as none.
std::map<fs::path, std::optional<std::string>> contents(const std::vector<fs::path>& paths) {
  std::map<fs::path, std::optional<std::string>> out;
  for (const auto& p : paths) {
    out[p] = fs::exists(fs::symlink_status(p)) ? ghosttest::ReadFile(p) : std::nullopt;
  }
  return out;
}

// A cloned repository may hold links under the names of an agent's files; the
// agent writes its own files in their place and nothing through them.
TEST(GhostManagerTest, LinksAtTheAgentsFileNamesAreReplacedNotWrittenThrough) {
  struct Case {
    std::string Name;
    bool LinkJson, LinkLog;
    bool TargetsExist;
    std::optional<std::string> StaleLog;  // a regular log of an earlier agent 1
  };
  const std::vector<Case> cases = {
      {"links to files", true, true, true, std::nullopt},
      {"dangling links", true, true, false, std::nullopt},
      {"a link at the log name only", false, true, true, std::nullopt},
      {"an earlier agent's log", false, false, true, "old agent's output\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Sandbox sb;
    const fs::path& root = sb.Root();
    const fs::path outJSON = root.parent_path() / "outside.json";
    const fs::path outLog = root.parent_path() / "outside.log";
    if (c.TargetsExist) {
      testsupport::WriteFile(outJSON, "export SECRET=1\n");
      testsupport::WriteFile(outLog, "alias ls='ls -la'\n");
    }
    fs::create_directories(sb.Ghosts());
    if (c.LinkJson) fs::create_symlink(outJSON, sb.AgentFile(1, ".json"));
    if (c.LinkLog) fs::create_symlink(outLog, sb.AgentFile(1, ".log"));
    if (c.StaleLog) testsupport::WriteFile(sb.AgentFile(1, ".log"), *c.StaleLog);
    const auto before = contents({outJSON, outLog});

    auto mgr = ghost::NewGhostManager(root);
    GhostAgentInfo info = mustSpawn(*mgr, "tetap jalan");
    ASSERT_EQ(info.ID, 1);
    ASSERT_TRUE(WaitUntil([&] { return mgr->CheckStatus(1) == "completed"; }));
    EXPECT_EQ(contents({outJSON, outLog}), before);

    for (const char* ext : {".json", ".log"}) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(sb.AgentFile(1, ext)))) << ext;
    }
    EXPECT_NE(ghosttest::ReadFile(sb.AgentFile(1, ".json")).value_or("").find("tetap jalan"),
              std::string::npos);
    ASSERT_EQ(sb.StubCalls().size(), 1u);
    const std::string pid = sb.StubCalls()[0].Pid;
    EXPECT_EQ(mgr->GetOutput(1), "agent " + pid + " starts\nagent " + pid + " complains\nagent " +
                                     pid + " ends\n\n[selesai: status 0]\n");
    struct stat st;
    ASSERT_EQ(::stat(sb.AgentFile(1, ".log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // No file of the agent's is left behind besides its two, and nothing of
    // it lands in the project root.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(sb.Ghosts())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Strings{"qv-ghost-1.json", "qv-ghost-1.log"}));
    names.clear();
    for (const auto& e : fs::directory_iterator(root)) names.push_back(e.path().filename());
    EXPECT_EQ(names, (Strings{".quovarine"}));
    EXPECT_EQ(ghosttest::ReadFile(root / ".quovarine" / ".gitignore"), "*\n");
  }
}

// The state folder or its ghosts folder may be a link or a file in a cloned
// repository: the agent is not started, nothing is written where the link
// leads, and its files go nowhere else either.
TEST(GhostManagerTest, AStateFolderThatIsALinkStopsTheSpawn) {
  struct Case {
    std::string Name;
    std::function<void(const fs::path& root, const fs::path& outside)> Plant;
  };
  const std::vector<Case> cases = {
      {".quovarine links to a folder",
       [](const fs::path& root, const fs::path& outside) {
         fs::create_symlink(outside, root / ".quovarine");
       }},
      {"ghosts links to a folder",
       [](const fs::path& root, const fs::path& outside) {
         fs::create_directories(root / ".quovarine");
         fs::create_symlink(outside, root / ".quovarine" / "ghosts");
       }},
      {"ghosts is a file",
       [](const fs::path& root, const fs::path&) {
         testsupport::WriteFile(root / ".quovarine" / "ghosts", "bukan folder\n");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Sandbox sb;
    const fs::path outside = sb.Root().parent_path() / "outside";
    fs::create_directories(outside);
    c.Plant(sb.Root(), outside);
    auto mgr = ghost::NewGhostManager(sb.Root());
    EXPECT_THAT(spawnError(*mgr, "tidak jalan"),
                ::testing::StartsWith("gagal membuat folder ghost agent .quovarine/ghosts: "));
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(sb.SessionExists("qv-ghost-1"));
    for (const auto& e : fs::directory_iterator(sb.Root())) {
      EXPECT_FALSE(e.path().filename().string().starts_with(".qv-ghost")) << e.path();
    }
    EXPECT_TRUE(mgr->List().empty());
  }
}

// Agents are found again in the state folder, and agents of earlier versions
// in the project root; a listing creates nothing, and a state folder that is
// a link is not read.
TEST(GhostManagerTest, AgentsAreFoundInTheStateFolderAndTheRoot) {
  Sandbox sb;
  const fs::path& root = sb.Root();
  auto mgr = ghost::NewGhostManager(root);
  EXPECT_TRUE(mgr->List().empty());
  EXPECT_FALSE(fs::exists(root / ".quovarine"));  // a listing writes nothing

  testsupport::WriteFile(sb.AgentFile(2, ".json"), R"({"id":2,"task":"baru"})");
  testsupport::WriteFile(sb.AgentFile(2, ".log"), "log baru\n");
  testsupport::WriteFile(root / ".qv-ghost-2.json", R"({"id":2,"task":"lama"})");
  testsupport::WriteFile(root / ".qv-ghost-1.json", R"({"id":1,"task":"versi lama"})");
  testsupport::WriteFile(root / ".qv-ghost-1.log", "log lama\n");
  // Only the names the manager writes count there.
  testsupport::WriteFile(sb.Ghosts() / "qv-ghost-03.json", R"({"task":"nol di depan"})");
  testsupport::WriteFile(sb.Ghosts() / ".qv-ghost-4.json", R"({"task":"bertitik"})");
  testsupport::WriteFile(root.parent_path() / "luar.json", R"({"task":"dari luar"})");
  fs::create_symlink(root.parent_path() / "luar.json", sb.AgentFile(5, ".json"));

  std::vector<GhostAgentInfo> agents = mgr->List();
  ASSERT_EQ(ids(agents), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(agents[0].Task, "versi lama");
  EXPECT_EQ(agents[0].LogFile, (root / ".qv-ghost-1.log").string());
  EXPECT_EQ(mgr->GetOutput(1), "log lama\n");
  EXPECT_EQ(agents[1].Task, "baru");
  EXPECT_EQ(agents[1].LogFile, sb.AgentFile(2, ".log").string());
  EXPECT_EQ(mgr->GetOutput(2), "log baru\n");
  // The next agent comes after both.
  EXPECT_EQ(mustSpawn(*mgr, "berikutnya").ID, 3);

  testsupport::TempDir linked;  // nothing found there asks tmux about it
  const fs::path elsewhere = linked.Path() / "elsewhere";
  testsupport::WriteFile(elsewhere / "ghosts" / "qv-ghost-1.json", R"({"task":"tertanam"})");
  fs::create_directories(linked.Path() / "project");
  fs::create_symlink(elsewhere, linked.Path() / "project" / ".quovarine");
  EXPECT_TRUE(ghost::NewGhostManager((linked.Path() / "project").string())->List().empty());
}

// The agent's program gets the session's flags, each value one argument as
// given: nothing in a model name or a path changes what the line does.
TEST(GhostManagerTest, TheAgentRunsWithTheSessionsFlags) {
  struct Case {
    std::string Name;
    ghost::RunFlags Flags;
    Strings Args;  // between --non-interactive and --task
  };
  const std::vector<Case> cases = {
      {"none", {}, {}},
      {"a trusted session on agy",
       {false, true, "gemini-2.5-pro", "/etc/q w/config.yaml", true, "plan"},
       {"--agy", "-m", "gemini-2.5-pro", "--config", "/etc/q w/config.yaml", "--trust", "--mode",
        "plan"}},
      {"both backends, auto-edit",
       {true, true, "", "", false, "auto-edit"},
       {"--aistudio", "--agy", "--mode", "auto-edit"}},
      {"ask is where every run starts", {false, false, "", "", false, "ask"}, {}},
      {"an unknown mode is left out", {false, false, "", "", false, "plan; touch pwned"}, {}},
      {"values that look like shell or flags",
       {false, false, "-m'; touch pwned #", "$(touch pwned)`touch pwned`\n--trust", false, ""},
       {"-m", "-m'; touch pwned #", "--config", "$(touch pwned)`touch pwned`\n--trust"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Sandbox sb;
    auto mgr = ghost::NewGhostManager(sb.Root());
    mgr->SetRunFlags(c.Flags);
    EXPECT_EQ(mgr->Flags(), c.Flags);
    mustSpawn(*mgr, "tugas");
    ASSERT_TRUE(WaitUntil([&] { return mgr->CheckStatus(1) == "completed"; }));
    ASSERT_EQ(sb.StubCalls().size(), 1u);
    Strings want{sb.StubPath().string(), "--non-interactive"};
    want.insert(want.end(), c.Args.begin(), c.Args.end());
    want.insert(want.end(), {"--task", "tugas"});
    EXPECT_EQ(sb.StubCalls()[0].Argv, want);
    EXPECT_FALSE(fs::exists(sb.Root() / "pwned"));
  }

  // Flags given with the spawn win over those set.
  Sandbox sb;
  auto mgr = ghost::NewGhostManager(sb.Root());
  mgr->SetRunFlags({false, true, "awal", "", false, ""});
  mustSpawn(*mgr, "lama");
  auto spawned = mgr->Spawn("baru", {false, true, "sesudah /model", "", false, ""});
  ASSERT_TRUE(std::holds_alternative<GhostAgentInfo>(spawned));
  ASSERT_TRUE(WaitUntil([&] { return sb.StubCalls().size() == 2; }));
  std::map<std::string, Strings> byTask;
  for (const auto& call : sb.StubCalls()) byTask[call.Argv.back()] = call.Argv;
  EXPECT_EQ(byTask["lama"], (Strings{sb.StubPath().string(), "--non-interactive", "--agy", "-m",
                                     "awal", "--task", "lama"}));
  EXPECT_EQ(byTask["baru"], (Strings{sb.StubPath().string(), "--non-interactive", "--agy", "-m",
                                     "sesudah /model", "--task", "baru"}));
}

// Links and FIFOs under the names of an agent's files read as no file: an
// agent's metadata is not picked up from elsewhere, nor its log shown or
// taken as a question.
TEST(GhostManagerTest, WhatIsNotARegularFileIsNeverRead) {
  Sandbox sb;
  const fs::path& root = sb.Root();
  const fs::path outside = root.parent_path();
  testsupport::WriteFile(outside / "meta.json", R"({"task":"dari luar"})");
  testsupport::WriteFile(outside / "log", "rahasia\n  Izinkan? [Y/n]: ");
  // 1: its metadata is a link; 2: its log is a link; 3: its metadata is a
  // FIFO; 4: its log is a FIFO.
  fs::create_symlink(outside / "meta.json", root / ".qv-ghost-1.json");
  testsupport::WriteFile(root / ".qv-ghost-1.log", "rahasia\n  Izinkan? [Y/n]: ");
  testsupport::WriteFile(root / ".qv-ghost-2.json", R"({"task":"dua"})");
  fs::create_symlink(outside / "log", root / ".qv-ghost-2.log");
  ASSERT_EQ(::mkfifo((root / ".qv-ghost-3.json").c_str(), 0644), 0);
  testsupport::WriteFile(root / ".qv-ghost-4.json", R"({"task":"empat"})");
  ASSERT_EQ(::mkfifo((root / ".qv-ghost-4.log").c_str(), 0644), 0);
  for (int id = 1; id <= 4; ++id) sb.NewSession("qv-ghost-" + std::to_string(id));

  auto mgr = ghost::NewGhostManager(root);
  EXPECT_EQ(ids(mgr->List()), (std::vector<int64_t>{2, 4}));
  for (int64_t id : {2, 4}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(mgr->GetOutput(id), "");
    EXPECT_FALSE(mgr->AwaitingAnswer(id));
    EXPECT_FALSE(mgr->Answer(id, true));
  }
}

// Spawns the tasks three at a time, each batch on a fresh manager, and
// returns the --task value that each stand-in agent received.
Strings deliveredTasks(Sandbox& sb, const Strings& tasks) {
  Strings received;
  size_t seen = 0;
  for (size_t start = 0; start < tasks.size(); start += 3) {
    auto mgr = ghost::NewGhostManager(sb.Root());
    size_t batch = std::min<size_t>(3, tasks.size() - start);
    std::vector<int64_t> spawned;
    for (size_t i = 0; i < batch; ++i) spawned.push_back(mustSpawn(*mgr, tasks[start + i]).ID);
    seen += batch;
    if (!WaitUntil([&] { return sb.StubCalls().size() >= seen; })) {
      ADD_FAILURE() << "only " << sb.StubCalls().size() << " of " << seen << " agents started";
      break;
    }
    // Ends the sessions now, rather than when their shells get round to it,
    // so that the next batch is not over the limit.
    for (int64_t id : spawned) mgr->Kill(id);
  }
  for (const auto& call : sb.StubCalls()) {
    if (call.Argv.size() == 4 && call.Argv[1] == "--non-interactive" && call.Argv[2] == "--task") {
      received.push_back(call.Argv[3]);
    } else {
      received.push_back("(unexpected arguments)");
    }
  }
  return received;
}

void expectSameTasks(Strings want, Strings got) {
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got.size(), want.size());
  auto [w, g] = std::mismatch(want.begin(), want.end(), got.begin(), got.end());
  if (w != want.end()) ADD_FAILURE() << "not delivered unchanged: " << ::testing::PrintToString(*w);
}

class TypedTaskTest : public ::testing::TestWithParam<Shell> {};

TEST_P(TypedTaskTest, AwkwardTasksArriveUnchanged) {
  Strings tasks = {
      "",
      "'",
      "''",
      "it's \"quoted\" and 'single'",
      "$HOME ${PATH} $(id) `id` $((1+1))",
      "back\\slash \\n \\\\ and a trailing \\",
      "ends a line with a backslash\\\nand goes on",
      "!! !$ !-1 ^a^b !#",
      "a line that starts with a caret:\n^old^new^\n!!",
      "-x --task",
      "--non-interactive",
      "* ? [a] ~ ~root #no comment",
      "; & | < > && || ( ) { }",
      "\n\nleading newlines",
      "trailing newlines\n\n",
      "tab\there, cr\rhere, esc\x1b[A, bell\a",
      "interrupt\x03 eof\x04 kill-line\x15 word\x17 next\x16 stop\x13 start\x11 erase\x7f",
      "not utf-8: \xff\xfe \xc3( \xe2\x82",
      "héllo wörld — 漢字 ✅ 🙂 e\xcc\x81 👨\u200d👩",
      std::string("nul\0inside", 10),
      std::string(3000, 'x') + "\n" + std::string(5000, 'y'),
      std::string(9000, 'q') + "'" + std::string(100, '\t'),
  };
  Sandbox sb(GetParam());
  Strings want;
  for (const auto& t : tasks) {
    std::string w = t;
    std::erase(w, '\0');  // no argument can hold a NUL byte
    want.push_back(w);
  }
  expectSameTasks(want, deliveredTasks(sb, tasks));
}

INSTANTIATE_TEST_SUITE_P(Shells, TypedTaskTest,
                         ::testing::Values(Shell::kBashOnce, Shell::kDashStays),
                         [](const auto& info) {
                           return info.param == Shell::kBashOnce ? "BashWithLineEditing"
                                                                 : "DashWithoutLineEditing";
                         });

TEST(GhostManagerTest, RandomTasksArriveUnchanged) {
  std::mt19937 rng(20261215);
  const std::string printable = [] {
    std::string s;
    for (char c = 0x20; c < 0x7f; ++c) s.push_back(c);
    return s;
  }();
  const Strings wide = {"é", "ß", "ж", "漢", "字", "✅", "🙂", "👻", "\u200d", "\u0301", "\u00a0"};
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  Strings tasks;
  for (int i = 0; i < 200; ++i) {
    std::string t;
    if (pick(8) == 0) t = "-";
    size_t len = pick(40);
    for (size_t k = 0; k < len; ++k) {
      size_t kind = pick(20);
      if (kind == 0) {
        t += '\n';
      } else if (kind <= 3) {
        t += wide[pick(wide.size())];
      } else if (kind <= 6) {
        t += "'\"$`\\!"[pick(6)];
      } else {
        t += printable[pick(printable.size())];
      }
    }
    tasks.push_back(t);
  }
  Sandbox sb(Shell::kBashOnce);
  expectSameTasks(tasks, deliveredTasks(sb, tasks));
}

}  // namespace
