// A whole session on a private tmux server: the interface (this build, with
// the real daemon) in a trusted folder, started with a backend, a model, a
// settings file and a mode, switches model, then starts a background agent.
// The agent's process runs with the session's flags as they are then, its
// files are in the state folder, and git sees nothing of ours.

#include <stdlib.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "ghost/process.h"
#include "sandbox.h"
#include "support/subprocess.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

testsupport::RunResult run(const Strings& argv, const fs::path& cwd = {}) {
  testsupport::RunOptions opts;
  opts.Argv = argv;
  opts.Cwd = cwd.string();
  opts.TimeoutSeconds = 30;
  return testsupport::Run(opts);
}

// What the pane of tmux session `name` shows now.
std::string pane(const std::string& name) {
  return run({ghost::FindOnPath("tmux"), "capture-pane", "-p", "-t", "=" + name + ":"}).Out;
}

Strings cmdline(const std::string& pid) {
  return ghosttest::SplitNul(ghosttest::ReadFile("/proc/" + pid + "/cmdline").value_or(""));
}

// The parent of process `pid`, from /proc (the field after the parenthesised name).
std::string parentOf(const std::string& pid) {
  std::string stat = ghosttest::ReadFile("/proc/" + pid + "/stat").value_or("");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream rest(stat.substr(close + 1));
  std::string state, ppid;
  rest >> state >> ppid;
  return ppid;
}

bool descendsFrom(std::string pid, const std::string& ancestor) {
  for (int depth = 0; depth < 16 && !pid.empty() && pid != "0"; ++depth) {
    if (pid == ancestor) return true;
    pid = parentOf(pid);
  }
  return false;
}

class Environment {
 public:
  void Set(const std::string& name, const std::string& value) {
    const char* old = ::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~Environment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(GhostSessionTest, AnAgentRunsAsTheTrustedSessionDoesAndGitSeesNothingOfOurs) {
  testsupport::TempDir home;
  Environment env;
  // The tmux server, the interface and the agent all start from here: the
  // trust store and the daemon's interpreter are the test's own.
  env.Set("XDG_CONFIG_HOME", (home.Path() / "config").string());
  env.Set("QUOVARINE_PYTHON_PATH", QV_TEST_PYTHON);
  ghosttest::Sandbox sb(ghosttest::Shell::kDashStays);
  sb.Hold();  // the agent stays in the process table until released
  const fs::path& root = sb.Root();
  const fs::path settings = home.Path() / "pengaturan.yaml";
  testsupport::WriteFile(settings,
                         "agy:\n  base_url: http://127.0.0.1:9/v1\n  models: [agy-satu, agy-dua]\n"
                         "  api_key_env: \"\"\n");
  const fs::path git = ghost::FindOnPath("git");
  if (git.empty()) GTEST_SKIP() << "git is not installed";
  testsupport::WriteFile(root / "app.py", "print(1)\n");
  for (const Strings& step :
       {Strings{"init", "-q"}, Strings{"add", "app.py"}, Strings{"commit", "-qm", "awal"}}) {
    Strings argv{git.string(), "-c", "user.name=t", "-c", "user.email=t@localhost"};
    argv.insert(argv.end(), step.begin(), step.end());
    ASSERT_EQ(run(argv, root).ExitCode, 0);
  }

  const std::string tmux = ghost::FindOnPath("tmux");
  ASSERT_EQ(run({tmux,
                 "new-session",
                 "-d",
                 "-s",
                 "main",
                 "-x",
                 "80",
                 "-y",
                 "24",
                 "-c",
                 root.string(),
                 "--",
                 QV_BINARY,
                 "--trust",
                 "--agy",
                 "-m",
                 "agy-satu",
                 "--config",
                 settings.string(),
                 "--mode",
                 "plan"})
                .ExitCode,
            0);
  auto shows = [](const std::string& text) {
    return ghosttest::WaitUntil([&] { return pane("main").find(text) != std::string::npos; });
  };
  ASSERT_TRUE(shows("agy-satu")) << pane("main");
  auto type = [&](const std::string& line) {
    ASSERT_EQ(run({tmux, "send-keys", "-t", "=main:", "-l", line}).ExitCode, 0);
    ASSERT_EQ(run({tmux, "send-keys", "-t", "=main:", "Enter"}).ExitCode, 0);
  };
  type("/model agy-dua");
  ASSERT_TRUE(shows("agy-dua")) << pane("main");
  type("/ghost cek tes");
  ASSERT_TRUE(ghosttest::WaitUntil([&] { return sb.StubCalls().size() == 1; })) << pane("main");

  // The agent's process, read from the process table: under the pane of its
  // tmux session, with the session's flags as they are now.
  const std::string pid = sb.StubCalls()[0].Pid;
  const std::string panePid =
      run({tmux, "list-panes", "-t", "=qv-ghost-1:", "-F", "#{pane_pid}"}).Out;
  EXPECT_TRUE(descendsFrom(pid, panePid.substr(0, panePid.find('\n'))));
  const Strings args = cmdline(pid);
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ(
      Strings(args.begin() + 1, args.end()),
      (Strings{sb.StubPath().string(), "--non-interactive", "--agy", "-m", "agy-dua", "--config",
               settings.string(), "--trust", "--mode", "plan", "--task", "cek tes"}));
  EXPECT_TRUE(fs::is_regular_file(sb.AgentFile(1, ".json")));
  EXPECT_TRUE(fs::is_regular_file(sb.AgentFile(1, ".log")));
  for (const auto& e : fs::directory_iterator(root)) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".qv-ghost")) << e.path();
  }

  sb.Release();
  ASSERT_TRUE(ghosttest::WaitUntil([&] { return !sb.SessionExists("qv-ghost-1"); }));
  ASSERT_EQ(run({tmux, "send-keys", "-t", "=main:", "C-q"}).ExitCode, 0);
  ASSERT_TRUE(ghosttest::WaitUntil([&] { return !sb.SessionExists("main"); }));
  // The state folder holds the session, the daemon's settings (the model
  // switched in a trusted folder is remembered), the prompt history and the
  // agent's files; git sees none of them, and "git add -A" adds nothing.
  EXPECT_TRUE(fs::is_directory(root / ".quovarine" / "ghosts"));
  EXPECT_EQ(run({git.string(), "status", "--porcelain", "--untracked-files=all"}, root).Out, "");
  ASSERT_EQ(run({git.string(), "add", "-A"}, root).ExitCode, 0);
  EXPECT_EQ(run({git.string(), "diff", "--cached", "--name-only"}, root).Out, "");
}

}  // namespace
