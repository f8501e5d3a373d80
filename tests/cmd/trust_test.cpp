// Folder trust: what a folder nobody trusted yet may and may not run, and how
// the answer is asked for and remembered.
#include "cmd/trust.h"

#include <sys/stat.h>
#include <unistd.h>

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

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(TrustStore, RemembersEachFolderAndNeverWritesThroughALink) {
  TempDir tmp;
  const fs::path file = tmp.Path() / "config" / "quovarine" / "trusted-folders.json";
  cmd::TrustStore store(file.string());
  EXPECT_EQ(store.Lookup("/a"), std::nullopt);
  ASSERT_FALSE(store.Remember("/a", true));
  ASSERT_FALSE(store.Remember("/b", false));
  EXPECT_EQ(store.Lookup("/a"), true);
  EXPECT_EQ(store.Lookup("/b"), false);
  EXPECT_EQ(store.Lookup("/a/sub"), std::nullopt);  // a folder's answer is its own
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A store that cannot be read remembers nothing and is written anew.
  WriteFile(file, "{not json");
  EXPECT_EQ(store.Lookup("/a"), std::nullopt);
  ASSERT_FALSE(store.Remember("/c", true));
  EXPECT_EQ(store.Lookup("/c"), true);

  // A link at the store's name is replaced, its target left alone.
  const fs::path outside = tmp.Path() / "outside.txt";
  WriteFile(outside, "tetap");
  fs::remove(file);
  fs::create_symlink(outside, file);
  ASSERT_FALSE(store.Remember("/d", true));
  EXPECT_EQ(readFile(outside), "tetap");
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(store.Lookup("/d"), true);
}

TEST(TrustStore, DefaultPathFollowsTheConfigDirectory) {
  auto env = [](std::map<std::string, std::string> vars) {
    return [vars](const char* name) -> const char* {
      auto it = vars.find(name);
      return it == vars.end() ? nullptr : it->second.c_str();
    };
  };
  EXPECT_EQ(cmd::TrustStore::DefaultPath(env({{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}})),
            "/c/quovarine/trusted-folders.json");
  EXPECT_EQ(cmd::TrustStore::DefaultPath(env({{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/h"}})),
            "/h/.config/quovarine/trusted-folders.json");
  EXPECT_EQ(cmd::TrustStore::DefaultPath(env({})), "");
}

// A checkout that plants a module, a virtual environment and a package of its
// own: until the folder is trusted, none of it runs.
class UntrustedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    project_ = tmp_.Path() / "checkout";
    config_ = tmp_.Path() / "config";
    marks_ = tmp_.Path() / "marks";
    fs::create_directories(marks_);
    const std::string mark = "open('" + marks_.string() + "/' + __name__, 'w').close()\n";
    WriteFile(project_ / "json.py", mark);
    WriteFile(project_ / "quovarine" / "__init__.py", mark);
    WriteFile(project_ / "quovarine" / "daemon.py", mark);
    WriteFile(project_ / ".venv" / "bin" / "python3",
              "#!/bin/sh\ntouch '" + marks_.string() + "/venv'\nexec '" +
                  testsupport::TestPython() + "' \"$@\"\n",
              true);
  }

  testsupport::RunResult run(std::vector<std::string> flags) {
    testsupport::RunOptions opts;
    opts.Argv = {QV_BINARY};
    opts.Argv.insert(opts.Argv.end(), flags.begin(), flags.end());
    opts.Argv.insert(opts.Argv.end(), {"--task", "bantuan"});
    opts.SetEnv = {{"QUOVARINE_PYTHON_PATH", ""}, {"XDG_CONFIG_HOME", config_.string()}};
    opts.UnsetEnv = {"CLOUDFLARE_ACCOUNT_ID", "CLOUDFLARE_API_TOKEN", "GEMINI_API_KEY",
                     "QUOVARINE_BACKEND"};
    opts.Cwd = project_.string();
    return testsupport::Run(opts);
  }

  std::vector<std::string> marksLeft() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(marks_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir tmp_;
  fs::path project_, config_, marks_;
};

TEST_F(UntrustedFolder, OneShotRunsNothingFromTheFolderAndSaysSo) {
  auto r = run({});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_NE(r.Err.find("Folder belum dipercaya: mode aman"), std::string::npos) << r.Err;
  EXPECT_NE(r.Out.find("tulis"), std::string::npos) << r.Out;  // the real daemon's help
  EXPECT_EQ(marksLeft(), std::vector<std::string>{});
  // Nothing was asked, so nothing is remembered: the next run is as safe.
  EXPECT_FALSE(fs::exists(config_ / "quovarine" / "trusted-folders.json"));
}

TEST_F(UntrustedFolder, TrustFlagRunsTheProjectsInterpreterAndIsRemembered) {
  auto r = run({"--trust"});
  EXPECT_EQ(r.Err.find("mode aman"), std::string::npos) << r.Err;
  const auto left = marksLeft();
  EXPECT_NE(std::find(left.begin(), left.end(), "venv"), left.end());
  // Remembered: the next run without the flag trusts the folder too.
  fs::remove_all(marks_);
  fs::create_directories(marks_);
  r = run({});
  EXPECT_EQ(r.Err.find("mode aman"), std::string::npos) << r.Err;
  const auto again = marksLeft();
  EXPECT_NE(std::find(again.begin(), again.end(), "venv"), again.end());
}

TEST(InteractiveTrust, TheFirstStartAsksAndTheAnswerIsRemembered) {
  for (const bool yes : {true, false}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    testsupport::ScriptedDaemon daemon("interactive");
    TempDir config;
    auto start = [&] {
      testsupport::PtyProgram::Options opts;
      opts.Argv = {QV_BINARY};
      opts.SetEnv = daemon.ShimEnv();
      opts.SetEnv["XDG_CONFIG_HOME"] = config.Path().string();
      opts.Cwd = daemon.Dir().string();
      opts.Rows = 40;
      opts.Cols = 120;
      return std::make_unique<testsupport::PtyProgram>(opts);
    };
    auto program = start();
    ASSERT_TRUE(program->WaitForText("Percayai folder ini? [y/N]:")) << program->Screen().Text();
    program->Type(yes ? "y" : "n");
    program->Key(VTERM_KEY_ENTER);
    if (yes) {
      ASSERT_TRUE(program->WaitForText("❯")) << program->Screen().Text();
      EXPECT_FALSE(program->Screen().Contains("Mode aman"));
    } else {
      ASSERT_TRUE(program->WaitForText("Mode aman")) << program->Screen().Text();
    }
    program->Char('q', VTERM_MOD_CTRL);
    EXPECT_EQ(program->WaitExit(), 0);

    // The second start does not ask again.
    program = start();
    ASSERT_TRUE(program->WaitForText("❯")) << program->Screen().Text();
    EXPECT_FALSE(program->Screen().Contains("Percayai folder ini?"));
    EXPECT_EQ(program->Screen().Contains("Mode aman"), !yes);
    program->Char('q', VTERM_MOD_CTRL);
    EXPECT_EQ(program->WaitExit(), 0);
  }
}

}  // namespace
