// The quovarine binary in console mode, against the scripted daemon.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/scripted_daemon.h"
#include "support/subprocess.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::ScriptedDaemon;

RunResult quovarine(const ScriptedDaemon& d, std::vector<std::string> args,
                    std::map<std::string, std::string> extraEnv = {},
                    std::optional<std::string> input = std::nullopt, std::string cwd = "") {
  RunOptions opts;
  // The console's own behaviour, in a folder the user trusts.
  opts.Argv = {QV_BINARY, "--trust"};
  opts.Argv.insert(opts.Argv.end(), args.begin(), args.end());
  opts.SetEnv = d.ShimEnv();
  for (auto& [k, v] : extraEnv) opts.SetEnv[k] = v;
  opts.StdinText = std::move(input);
  opts.Cwd = cwd.empty() ? d.Dir().string() : cwd;
  return testsupport::Run(opts);
}

// Output through a pipe: the colour tags are dropped, their text stays, and
// each item starts a line.
const std::string kToolStart = "  ⏺ memanggil tool ";
// The scripted daemon numbers its questions in an argument, shown under the
// description.
std::string prompt(int n) {
  return "  ⚡ run_command — jalankan ls\n    n: " + std::to_string(n) +
         "\n  r = tolak dan beri arahan\n  Izinkan? [Y/n]: ";
}

// Kept output is the answer, tool lines and questions, nothing more: no
// leading blank line, no activity word, one line feed at the end.
TEST(OneShot, PrintsTheConsoleStreamAndExitsZero) {
  ScriptedDaemon d("console");
  auto r = quovarine(d, {"--task", "sapa"}, {{"QV_PERMISSIONS", "2"}}, "y\nno\n");
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "Halo, dunia\n" +                                   //
                       kToolStart + "run_command...\n  │ a.txt ✓\n" +  //
                       kToolStart + "read_file... ✗ (tidak ada)\n" +   //
                       kToolStart + "write_file... ✗\n" +              //
                       kToolStart + "list_files... ✓\n" +              //
                       prompt(0) + "\n" + prompt(1) + "\n\nanswers=[true, false]\n");
  EXPECT_EQ(r.Err, "Error: kuota hampir habis\n");
}

TEST(OneShot, PermissionAnswers) {
  // Answers from a pipe or a file: nobody is there to take the default.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"\n", false},    {std::nullopt, false}, {"y\n", true},  {"Y\n", true},   {"y n\n", false},
      {"yes\n", false}, {"n\n", false},        {"N\n", false}, {"no\n", false},
  };
  for (const auto& [input, allowed] : cases) {
    SCOPED_TRACE(input ? *input : "<end of input>");
    ScriptedDaemon d("console");
    auto r = quovarine(d, {"sapa"}, {{"QV_PERMISSIONS", "1"}}, input);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    std::string tail = prompt(0) + (input ? "" : "tidak ada input: ditolak") + "\n\nanswers=[" +
                       (allowed ? "true" : "false") + "]\n";
    ASSERT_GE(r.Out.size(), tail.size());
    EXPECT_EQ(r.Out.substr(r.Out.size() - tail.size()), tail);
  }
}

// Exit status 0 only for a completed turn; 1 when it failed, was stopped
// or interrupted, or could not start; 2 for a command line refused.
// Reports go to standard error: standard output is the answer alone.
TEST(OneShot, ExitStatusSaysHowTheRunEnded) {
  struct Case {
    const char* Name;
    const char* Scenario;
    std::vector<std::string> Args;
    std::map<std::string, std::string> Env;
    int Code;
    std::string Out;
    std::string ErrContains;
  };
  const Case cases[] = {
      {"completed", "default", {"--task", "x"}, {}, 0, "ok: x\n", ""},
      {"unknown flag",
       "default",
       {"--bogus"},
       {},
       2,
       "",
       "Error: The following argument was not expected: --bogus"},
      {"bad flag value", "default", {"--task"}, {}, 2, "", "Usage:\n  quovarine [prompt]"},
      {"two positionals",
       "default",
       {"a", "b"},
       {},
       2,
       "",
       "Error: accepts at most 1 arg(s), received 2"},
      {"non-interactive without task",
       "default",
       {"--non-interactive"},
       {},
       2,
       "",
       "Error: Task/Prompt kosong.\n"},
      {"interpreter cannot start",
       "default",
       {"--task", "x"},
       {{"QUOVARINE_PYTHON_PATH", "/does/not/exist"}},
       1,
       "",
       "Error: gagal menjalankan daemon: exec /does/not/exist: No such file or directory\n"},
      {"init rejected",
       "init_error",
       {"--task", "x"},
       {},
       1,
       "",
       "Error: gagal inisialisasi agen: daemon error (-32001): config rusak\n"},
      {"init answers an object",
       "init_object",
       {"--task", "x"},
       {},
       1,
       "",
       "Error: gagal inisialisasi agen: cannot decode object result into string\n"},
      {"run rejected",
       "run_error",
       {"--task", "x"},
       {},
       1,
       "",
       "Error: saat eksekusi: daemon error (-32000): model gagal\n"},
      {"daemon dies during the run",
       "run_exit",
       {"--task", "x"},
       {},
       1,
       "partial\n",
       "Error: saat eksekusi: daemon process exited or disconnected\n"},
      {"turn failed", "default", {"--task", "x"}, {{"QV_RUN_STATUS", "failed"}}, 1, "ok: x\n", ""},
      {"turn stopped at its step limit",
       "default",
       {"--task", "x"},
       {{"QV_RUN_STATUS", "stopped"}},
       1,
       "ok: x\n",
       ""},
      {"turn interrupted",
       "default",
       {"--task", "x"},
       {{"QV_RUN_STATUS", "interrupted"}},
       1,
       "ok: x\n",
       "Error: dihentikan: task tidak selesai\n"},
      {"an answer without a status",
       "default",
       {"--task", "x"},
       {{"QV_RUN_STATUS", ""}},
       1,
       "ok: x\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptedDaemon d(c.Scenario);
    auto r = quovarine(d, c.Args, c.Env);
    EXPECT_EQ(r.ExitCode, c.Code) << r.Err;
    EXPECT_EQ(r.Out, c.Out);
    EXPECT_NE(r.Err.find(c.ErrContains), std::string::npos) << r.Err;
    // A report is printed once.
    if (!c.ErrContains.empty()) {
      EXPECT_EQ(r.Err.find(c.ErrContains), r.Err.rfind(c.ErrContains)) << r.Err;
    }
  }
}

TEST(OneShot, HelpExitsZero) {
  ScriptedDaemon d;
  auto r = quovarine(d, {"--help"});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_NE(r.Out.find("Usage:\n  quovarine [prompt]"), std::string::npos) << r.Out;
}

TEST(OneShot, VersionPrintsTheVersion) {
  ScriptedDaemon d;
  auto r = quovarine(d, {"--version"}, {{"QUOVARINE_VERSION", "1.2.3"}});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Out, "quovarine v1.2.3\n");
  EXPECT_EQ(r.Err, "");
  EXPECT_TRUE(d.Received().empty());  // no daemon is started for it
  // Built from the daemon's version: the two cannot drift apart.
  const std::string version = testsupport::SourceVersion();
  ASSERT_FALSE(version.empty());
  r = quovarine(d, {"--version"}, {{"QUOVARINE_VERSION", ""}});
  EXPECT_EQ(r.Out, "quovarine v" + version + "\n");
}

TEST(OneShot, TaskFlagWinsOverThePositionalAndFlagsBecomeInitOptions) {
  ScriptedDaemon d;
  auto r = quovarine(d, {"positional", "--task", "dari flag", "--aistudio", "--plan", "-w", "."});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  auto received = d.Received();
  ASSERT_EQ(received.size(), 2u);
  // A one-shot run asks for a strict start: what it asks for is had or the
  // run fails.
  EXPECT_EQ(received[0]["params"], (json{{"project_root", fs::canonical(d.Dir()).string()},
                                         {"aistudio", true},
                                         {"plan", true},
                                         {"strict", true}}));
  EXPECT_EQ(received[1]["method"], "agent.run");
  EXPECT_EQ(received[1]["params"], (json{{"user_input", "dari flag"}}));
  EXPECT_EQ(r.Out, "ok: dari flag\n");
}

TEST(OneShot, AllFlagsReachTheDaemon) {
  ScriptedDaemon d;
  auto r =
      quovarine(d, {"tugas", "--config", "c.yaml", "-m", "model-x", "--agy", "--non-interactive"});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(d.Received().at(0)["params"], (json{{"project_root", fs::canonical(d.Dir()).string()},
                                                {"config_path", "c.yaml"},
                                                {"model", "model-x"},
                                                {"agy", true},
                                                {"strict", true}}));
  EXPECT_EQ(d.Received().at(1)["params"]["user_input"], "tugas");
}

TEST(OneShot, ATextFlagGivenTwiceTakesItsLastValue) {
  ScriptedDaemon d;
  auto r = quovarine(d, {"--task", "pertama", "-m", "a", "--model", "b", "--task", "kedua"});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(d.Received().at(0)["params"]["model"], "b");
  EXPECT_EQ(d.Received().at(1)["params"]["user_input"], "kedua");
}

TEST(OneShot, DaemonRunsInTheStartDirectoryWhateverTheProjectRoot) {
  ScriptedDaemon d;
  testsupport::TempDir other;
  auto r = quovarine(d, {"--task", "x", "-w", other.Path().string() + "/./sub/.."}, {},
                     std::nullopt, d.Dir().string());
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(d.Launch()["cwd"], fs::canonical(d.Dir()).string());
  EXPECT_EQ(d.Received().at(0)["params"]["project_root"], other.Path().string());
}

// The real launch path: no override, the interpreter found on PATH or in the
// project's virtual environment, run isolated with the package folder named.
TEST(OneShot, InterpreterDiscoveryAndModuleLaunch) {
  struct Case {
    const char* Name;
    std::vector<std::string> Interpreters;  // relative to the project; "bin/..." go on PATH
    std::string Via;                        // which one ran; "" when none may
    std::string Out;
  };
  const Case cases[] = {
      {"venv bin first", {".venv/bin/python3", "bin/python3"}, ".venv/bin/python3", ""},
      {"venv Scripts", {".venv/Scripts/python.exe", "bin/python3"}, ".venv/Scripts/python.exe", ""},
      {"python3 on PATH", {"bin/python3", "bin/python"}, "bin/python3", ""},
      {"only python on PATH", {"bin/python"}, "bin/python", ""},
      {"none", {}, "", "Error: interpreter python3 tidak ditemukan di PATH\n"},  // on stderr
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptedDaemon d;
    fs::path project = d.Dir() / "project";
    fs::create_directories(project);
    // Each stands in for an interpreter: it runs the scripted daemon, which
    // records the arguments meant for the real one.
    for (const auto& rel : c.Interpreters) {
      testsupport::WriteFile(project / rel,
                             "#!/bin/sh\nQV_VIA='" + rel + "' exec " + testsupport::TestPython() +
                                 " '" + QV_TEST_DAEMON_DIR + "/scripted_daemon.py' \"$@\"\n",
                             true);
    }
    RunOptions opts;
    opts.Argv = {QV_BINARY, "--trust", "--task", "x"};
    opts.SetEnv = d.ScenarioEnv();
    opts.SetEnv["PATH"] = (project / "bin").string();
    opts.UnsetEnv = {"QUOVARINE_PYTHON_PATH"};
    opts.Cwd = project.string();
    auto r = testsupport::Run(opts);
    if (c.Via.empty()) {
      EXPECT_EQ(r.ExitCode, 1);
      EXPECT_EQ(r.Out, "");
      EXPECT_EQ(r.Err, c.Out);
      continue;
    }
    ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    auto launch = d.Launch();
    EXPECT_EQ(launch["via"], c.Via);
    const std::string package =
        (fs::path(QV_TEST_DAEMON_DIR).parent_path().parent_path() / "daemon")
            .lexically_normal()
            .string();
    EXPECT_EQ(launch["argv"][1], "-I");
    EXPECT_EQ(launch["argv"].back(), package);
    EXPECT_EQ(launch["env"]["PYTHONPATH"], package);
    EXPECT_EQ(launch["cwd"], fs::canonical(project).string());
  }
}

}  // namespace
