#include "ghost/manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
  EXPECT_EQ(info.LogFile, (sb.Root() / ".qv-ghost-1.log").string());
  EXPECT_GE(info.StartedAt, before);
  EXPECT_LE(info.StartedAt, after);

  ASSERT_TRUE(WaitUntil([&] { return sb.StubCalls().size() == 1; }));
  ghosttest::StubCall call = sb.StubCalls()[0];
  EXPECT_EQ(call.argv,
            (Strings{sb.StubPath().string(), "--non-interactive", "--task", "fix the login bug"}));
  // Standard error joins standard output before tee.
  std::string firstLines = "agent " + call.pid + " starts\nagent " + call.pid + " complains\n";
  ASSERT_TRUE(WaitUntil([&] { return mgr->GetOutput(1) == firstLines; })) << mgr->GetOutput(1);
  EXPECT_EQ(mgr->CheckStatus(1), "running");

  sb.Release();
  ASSERT_TRUE(WaitUntil([&] { return mgr->CheckStatus(1) == "completed"; }));
  EXPECT_EQ(mgr->GetOutput(1), firstLines + "agent " + call.pid + " ends\n");
  std::vector<GhostAgentInfo> listed = mgr->List();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].Status, "completed");
  EXPECT_EQ(listed[0].Runtime(), 0);
}

TEST(GhostManagerTest, MetadataFileIsOneLineWithTheStartInUTC) {
  Sandbox sb;
  auto mgr = ghost::NewGhostManager(sb.Root());
  auto before = std::chrono::floor<std::chrono::seconds>(system_clock::now());
  mustSpawn(*mgr, "say \"hi\" \\ now\n\t✅");
  auto after = system_clock::now();

  fs::path file = sb.Root() / ".qv-ghost-1.json";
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
           "quovarine --non-interactive --task 'it'\\''s $HOME' 2>&1 | tee '" + info.LogFile + "'",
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

TEST(GhostManagerTest, FourthSpawnFailsWhateverTheStateOfTheThree) {
  Sandbox sb;
  sb.Hold();
  auto mgr = ghost::NewGhostManager(sb.Root());
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(mustSpawn(*mgr, "task " + std::to_string(i)).ID, i);
  EXPECT_EQ(spawnError(*mgr, "fourth"), kLimitText);

  for (int64_t id = 1; id <= 3; ++id) EXPECT_TRUE(mgr->Kill(id));
  EXPECT_EQ(spawnError(*mgr, "fourth"), kLimitText);
  for (int64_t id = 1; id <= 3; ++id) EXPECT_EQ(mgr->CheckStatus(id), "completed");
  EXPECT_EQ(spawnError(*mgr, "fourth"), kLimitText);
  EXPECT_EQ(ids(mgr->List()), (std::vector<int64_t>{1, 2, 3}));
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

  EXPECT_EQ(spawnError(*mgr, "one more"), kLimitText);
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

// A failed spawn uses up its number and leaves nothing in the table.
TEST(GhostManagerTest, SpawnFailuresReportTheirCause) {
  struct Case {
    std::string name;
    std::function<void(Sandbox&)> breakIt;
    std::function<void(Sandbox&)> repair;
    std::string text;
    bool metadataWritten;
  };
  std::vector<Case> cases = {
      {"no tmux", [](Sandbox& sb) { sb.HideTmux(true); }, [](Sandbox& sb) { sb.HideTmux(false); },
       "tmux tidak ditemukan di sistem. Harap pasang tmux terlebih dahulu", false},
      {"session exists", [](Sandbox& sb) { sb.NewSession("qv-ghost-1"); }, [](Sandbox&) {},
       "gagal membuat tmux session: exit status 1", true},
      {"typing fails", [](Sandbox& sb) { sb.FailTmux("send-keys"); },
       [](Sandbox& sb) { sb.FailTmux(""); }, "gagal mengirimkan perintah ke tmux: exit status 3",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    sb.Hold();
    auto mgr = ghost::NewGhostManager(sb.Root());
    c.breakIt(sb);
    EXPECT_EQ(spawnError(*mgr, "doomed"), c.text);
    c.repair(sb);
    EXPECT_EQ(mgr->CheckStatus(1), "unknown");
    EXPECT_EQ(fs::exists(sb.Root() / ".qv-ghost-1.json"), c.metadataWritten);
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
  fs::create_directory(sb.Root() / ".qv-ghost-1.json");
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

TEST(GhostManagerTest, LocalBuildInTheWorkingDirectoryIsPreferred) {
  Sandbox sb;
  sb.CopyStubTo(sb.Root() / "quovarine-cli");
  WorkingDirectory cwd(sb.Root());
  auto mgr = ghost::NewGhostManager(sb.Root());
  mustSpawn(*mgr, "local");
  ASSERT_TRUE(WaitUntil([&] { return sb.StubCalls().size() == 1; }));
  EXPECT_EQ(sb.StubCalls()[0].argv,
            (Strings{"./quovarine-cli", "--non-interactive", "--task", "local"}));
}

// Spawns the tasks three at a time, each batch on a fresh manager, and
// returns the --task value that each stand-in agent received.
Strings deliveredTasks(Sandbox& sb, const Strings& tasks) {
  Strings received;
  size_t seen = 0;
  for (size_t start = 0; start < tasks.size(); start += 3) {
    auto mgr = ghost::NewGhostManager(sb.Root());
    size_t batch = std::min<size_t>(3, tasks.size() - start);
    for (size_t i = 0; i < batch; ++i) mustSpawn(*mgr, tasks[start + i]);
    seen += batch;
    if (!WaitUntil([&] { return sb.StubCalls().size() >= seen; })) {
      ADD_FAILURE() << "only " << sb.StubCalls().size() << " of " << seen << " agents started";
      break;
    }
    // Ends the sessions (the shells that stay) so the next batch can reuse the names.
    for (int64_t id = 1; id <= static_cast<int64_t>(batch); ++id) mgr->Kill(id);
  }
  for (const auto& call : sb.StubCalls()) {
    if (call.argv.size() == 4 && call.argv[1] == "--non-interactive" && call.argv[2] == "--task") {
      received.push_back(call.argv[3]);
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
