// The real binary starting the real daemon with other interpreters than the one
// it was set up with, and a daemon that cannot start telling why.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/pty_program.h"
#include "support/scripted_daemon.h"
#include "support/subprocess.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteFile;

// Settings that would pick another interpreter, another package or a real
// model provider.
const std::vector<std::string> kOutsideSettings = {"QUOVARINE_PYTHON_PATH",
                                                   "PYTHONPATH",
                                                   "PYTHONHOME",
                                                   "PYTHONSTARTUP",
                                                   "CLOUDFLARE_ACCOUNT_ID",
                                                   "CLOUDFLARE_API_TOKEN",
                                                   "GEMINI_API_KEY",
                                                   "QUOVARINE_AGY_BASE_URL",
                                                   "QUOVARINE_AGY_MODEL",
                                                   "QUOVARINE_AGY_API_KEY_ENV"};

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

fs::path sourceDaemonDir() {
  return (fs::path(QV_TEST_DAEMON_DIR).parent_path().parent_path() / "daemon").lexically_normal();
}

// The project's own virtual environment comes first among the interpreters, and
// its site directory holds no daemon: the binary hands the package over itself.
TEST(DaemonStart, RunsTheDaemonWithTheProjectsVirtualEnvironment) {
  TempDir tmp;
  const fs::path project = tmp.Path() / "project";
  const fs::path loaded = tmp.Path() / "loaded";
  // -S leaves the interpreter's site directories out. Before running the
  // daemon, the script notes where the package is found from the daemon's
  // working directory with the daemon's environment.
  WriteFile(
      project / ".venv" / "bin" / "python3",
      "#!/bin/sh\n"
      "\"" +
          testsupport::TestPython() +
          "\" -S -c 'import sys, quovarine; open(sys.argv[1], \"w\").write(quovarine.__file__)' "
          "\"" +
          loaded.string() +
          "\"\n"
          "exec \"" +
          testsupport::TestPython() + "\" -S \"$@\"\n",
      true);
  testsupport::RunOptions opts;
  opts.Argv = {QV_BINARY, "--trust", "--task", "bantuan"};
  opts.UnsetEnv = kOutsideSettings;
  opts.SetEnv = {{"HOME", tmp.Path().string()}};
  opts.Cwd = project.string();
  auto r = testsupport::Run(opts);
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("agen offline quovarine"), std::string::npos) << r.Out;
  EXPECT_EQ(readFile(loaded), (sourceDaemonDir() / "quovarine" / "__init__.py").string());
}

// Modules in a trusted project are never imported in place of the standard
// library's or the daemon's own: the daemon does not look in its working
// directory, so they run nothing, and trusting the folder does not vouch for
// them (an approved command may have written them).
TEST(DaemonStart, ModulesOfATrustedProjectAreNeverImported) {
  TempDir tmp;
  const fs::path project = tmp.Path() / "project";
  const fs::path marks = tmp.Path() / "marks";
  fs::create_directories(marks);
  auto planted = [&](const char* name) {
    return "open(" + nlohmann::json((marks / name).string()).dump() + ", 'w').close()\n";
  };
  for (const char* module : {"json.py", "threading.py", "selectors.py"}) {
    WriteFile(project / module, planted(module));
  }
  WriteFile(project / "quovarine" / "__init__.py", planted("package"));
  WriteFile(project / "quovarine" / "daemon.py", planted("daemon"));
  testsupport::RunOptions opts;
  opts.Argv = {QV_BINARY, "--trust", "--task", "bantuan"};
  opts.UnsetEnv = kOutsideSettings;
  opts.SetEnv = {{"HOME", tmp.Path().string()},
                 {"XDG_CONFIG_HOME", (tmp.Path() / "config").string()}};
  opts.Cwd = project.string();
  auto r = testsupport::Run(opts);
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("agen offline quovarine"), std::string::npos) << r.Out;
  EXPECT_TRUE(fs::is_empty(marks));
}

// An interpreter that cannot run the daemon: two lines on standard error, then
// exit status 1.
class BrokenDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(python_,
              "#!/bin/sh\n"
              "echo 'Traceback (most recent call last):' >&2\n"
              "printf '\\033[1;31mModuleNotFoundError:\\033[0m No module named quovarine\\n' >&2\n"
              "exit 1\n",
              true);
  }
  TempDir tmp_;
  fs::path python_ = tmp_.Path() / "bin" / "python3";
};

constexpr const char* kFirstLine = "Traceback (most recent call last):";
constexpr const char* kSecondLine = "ModuleNotFoundError: No module named quovarine";
constexpr const char* kHint =
    "Petunjuk: atur QUOVARINE_PYTHON_PATH ke python3 (3.9+) yang bisa menjalankan daemon.";

TEST_F(BrokenDaemon, OneShotShowsItsLastLinesAndTheHint) {
  testsupport::RunOptions opts;
  opts.Argv = {QV_BINARY, "--task", "x"};
  opts.SetEnv = {{"QUOVARINE_PYTHON_PATH", python_.string()}};
  opts.Cwd = tmp_.Path().string();
  auto r = testsupport::Run(opts);
  EXPECT_EQ(r.ExitCode, 1);
  // The report is on standard error, the output stays the answer's alone.
  EXPECT_EQ(r.Out, "");
  const std::string report = std::string(
                                 "Error: gagal inisialisasi agen: daemon process exited or "
                                 "disconnected\nPesan terakhir daemon:\n  ") +
                             kFirstLine + "\n  " + kSecondLine + "\n" + kHint + "\n";
  EXPECT_TRUE(r.Err.ends_with(report)) << r.Err;
  // The daemon's own output is not passed through as well: the lines are there once.
  EXPECT_EQ(r.Err.find("Traceback"), r.Err.rfind("Traceback")) << r.Err;
}

TEST_F(BrokenDaemon, TheFailureScreenShowsItsLastLinesAndTheHint) {
  testsupport::PtyProgram::Options opts;
  opts.Argv = {QV_BINARY, "--trust"};
  opts.SetEnv = {{"QUOVARINE_PYTHON_PATH", python_.string()}};
  opts.Cwd = tmp_.Path().string();
  opts.Rows = 30;
  opts.Cols = 160;  // wide enough for the hint on one line
  testsupport::PtyProgram program(opts);
  auto& screen = program.Screen();
  ASSERT_TRUE(program.WaitForText("GAGAL MENYAMBUNG KE AGEN")) << screen.Text();
  for (const char* text : {kFirstLine, kSecondLine, kHint}) {
    EXPECT_TRUE(program.WaitForText(text)) << text << "\n" << screen.Text();
  }
  // Only text reached the screen: the colour codes were taken out.
  EXPECT_FALSE(screen.Contains("[1;31m")) << screen.Text();
  program.Char('c', VTERM_MOD_CTRL);
  EXPECT_EQ(program.WaitExit(), 0);
}

}  // namespace
