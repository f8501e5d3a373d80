// Folder trust: what a folder nobody trusted yet may and may not run, and how
// the answer is asked for and remembered.
#include "cmd/trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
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

// Trust given with the start files as they were holds while they are; a
// change since (the agent rewrote ./quovarine-cli) ends it, as does no record.
TEST(TrustStore, TrustHoldsOnlyWhileTheStartFilesAreAsRecorded) {
  TempDir tmp;
  const fs::path root = tmp.Path() / "proj";
  WriteFile(root / "quovarine-cli", "#!/bin/sh\necho satu\n");
  const std::string folder = cmd::TrustKey(root.string());
  cmd::TrustStore store((tmp.Path() / "trusted-folders.json").string());
  EXPECT_FALSE(cmd::TrustStillHolds(store, root.string()));
  ASSERT_FALSE(store.Remember(folder, true));
  EXPECT_FALSE(cmd::TrustStillHolds(store, root.string())) << "trusted before files were recorded";
  ASSERT_FALSE(cmd::TrustFolderNow(store, root.string()).Err);
  EXPECT_TRUE(cmd::TrustStillHolds(store, root.string()));
  WriteFile(root / "quovarine-cli", "#!/bin/sh\necho dua\n");
  EXPECT_FALSE(cmd::TrustStillHolds(store, root.string()));
  ASSERT_FALSE(store.Remember(folder, false));
  EXPECT_FALSE(cmd::TrustStillHolds(store, root.string()));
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
  // Its interpreter, and nothing imported from it.
  EXPECT_EQ(marksLeft(), std::vector<std::string>{"venv"});
  // Remembered: the next run without the flag trusts the folder too.
  fs::remove_all(marks_);
  fs::create_directories(marks_);
  r = run({});
  EXPECT_EQ(r.Err.find("mode aman"), std::string::npos) << r.Err;
  const auto again = marksLeft();
  EXPECT_NE(std::find(again.begin(), again.end(), "venv"), again.end());
}

// A yes is remembered; a no lasts for the run: the next start asks again, so
// the "y" typed for the question it expects is never sent to the model. A no
// an earlier build remembered asks again too.
TEST(InteractiveTrust, AYesIsRememberedANoAsksAgainNextTime) {
  enum class Before { kNothing, kRememberedNo };
  struct Case {
    const char* Name;
    Before Stored;
    bool Yes;
  };
  const Case cases[] = {
      {"yes", Before::kNothing, true},
      {"no", Before::kNothing, false},
      {"no, after a no an earlier build remembered", Before::kRememberedNo, false},
      {"yes, after a no an earlier build remembered", Before::kRememberedNo, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    testsupport::ScriptedDaemon daemon("interactive");
    TempDir config;
    const fs::path store = config.Path() / "quovarine" / "trusted-folders.json";
    const std::string folder = fs::canonical(daemon.Dir()).string();
    if (c.Stored == Before::kRememberedNo) {
      WriteFile(store, nlohmann::json{{"folders", {{folder, false}}}}.dump());
    }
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
    program->Type(c.Yes ? "y" : "n");
    program->Key(VTERM_KEY_ENTER);
    if (c.Yes) {
      ASSERT_TRUE(program->WaitForText("❯")) << program->Screen().Text();
      EXPECT_FALSE(program->Screen().Contains("Mode aman"));
    } else {
      ASSERT_TRUE(program->WaitForText("Mode aman")) << program->Screen().Text();
    }
    program->Char('q', VTERM_MOD_CTRL);
    EXPECT_EQ(program->WaitExit(), 0);
    // Only a yes is written; a no leaves nothing that would keep the question away.
    EXPECT_EQ(
        cmd::TrustStore(store.string()).Lookup(folder),
        c.Yes ? std::optional<bool>(true)
              : (c.Stored == Before::kRememberedNo ? std::optional<bool>(false) : std::nullopt));

    program = start();
    if (c.Yes) {
      ASSERT_TRUE(program->WaitForText("❯")) << program->Screen().Text();
      EXPECT_FALSE(program->Screen().Contains("Percayai folder ini?"));
      EXPECT_FALSE(program->Screen().Contains("Mode aman"));
    } else {
      // Asked again: the answer typed for it answers it, and reaches no model.
      ASSERT_TRUE(program->WaitForText("Percayai folder ini? [y/N]:")) << program->Screen().Text();
      program->Type("y");
      program->Key(VTERM_KEY_ENTER);
      ASSERT_TRUE(program->WaitForText("❯")) << program->Screen().Text();
      EXPECT_FALSE(program->Screen().Contains("Mode aman"));
    }
    program->Char('q', VTERM_MOD_CTRL);
    EXPECT_EQ(program->WaitExit(), 0);
    for (const auto& line : daemon.Received()) {
      EXPECT_NE(line.value("method", ""), "agent.run") << line.dump();
    }
  }
}

// "/trust" in safe mode, with the real daemon: the folder is recorded with its
// start files, and the daemon starts anew through the folder's own
// interpreter, outside safe mode. Asked again, it says the folder already is.
TEST_F(UntrustedFolder, TrustFromTheInterfaceStartsTheDaemonAnewOutOfSafeMode) {
  testsupport::PtyProgram::Options opts;
  opts.Argv = {QV_BINARY};
  opts.SetEnv = {{"QUOVARINE_PYTHON_PATH", ""}, {"XDG_CONFIG_HOME", config_.string()}};
  opts.UnsetEnv = {"CLOUDFLARE_ACCOUNT_ID", "CLOUDFLARE_API_TOKEN", "GEMINI_API_KEY",
                   "QUOVARINE_BACKEND"};
  opts.Cwd = project_.string();
  opts.Rows = 40;
  opts.Cols = 120;
  testsupport::PtyProgram program(opts);
  ASSERT_TRUE(program.WaitForText("Percayai folder ini? [y/N]:")) << program.Screen().Text();
  program.Type("n");
  program.Key(VTERM_KEY_ENTER);
  ASSERT_TRUE(program.WaitForText("Mode aman")) << program.Screen().Text();
  EXPECT_EQ(marksLeft(), std::vector<std::string>{});

  program.Type("/trust");
  program.Key(VTERM_KEY_ENTER);
  ASSERT_TRUE(program.WaitForText("Folder ini sekarang dipercaya")) << program.Screen().Text();
  // The new daemon runs on the folder's interpreter, importing nothing of it.
  EXPECT_EQ(marksLeft(), std::vector<std::string>{"venv"});
  const std::string folder = fs::canonical(project_).string();
  const cmd::TrustStore store((config_ / "quovarine" / "trusted-folders.json").string());
  const auto entry = store.Find(folder);
  ASSERT_TRUE(entry.has_value());
  EXPECT_TRUE(entry->Trusted);
  ASSERT_TRUE(entry->Files.has_value());
  EXPECT_TRUE(entry->Files->Files.contains(".venv/bin/python3")) << readFile(store.Path());

  // The new daemon answers: the status it reports reaches the sidebar.
  ASSERT_TRUE(program.WaitFor([&] { return program.Screen().Contains("mode ask"); }))
      << program.Screen().Text();
  program.Type("/trust");
  program.Key(VTERM_KEY_ENTER);
  ASSERT_TRUE(program.WaitForText("Folder ini sudah dipercaya.")) << program.Screen().Text();
  program.Char('q', VTERM_MOD_CTRL);
  EXPECT_EQ(program.WaitExit(), 0);
}

// A folder trusted with --trust, its start files recorded; the tests change
// them afterwards, as a sandboxed command may, and start again. The
// interpreter planted in .venv leaves a mark when it runs.
class TrustedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    project_ = tmp_.Path() / "checkout";
    config_ = tmp_.Path() / "config";
    marks_ = tmp_.Path() / "marks";
    fs::create_directories(marks_);
    plantInterpreter(project_ / ".venv" / "bin" / "python3", "venv");
    WriteFile(project_ / ".venv" / "pyvenv.cfg", "home = /usr/bin\n");
    WriteFile(project_ / "quovarine-cli", "#!/bin/sh\nexit 0\n", true);
    WriteFile(project_ / kSite / "a.pth", "import os\n");
  }

  // Where the .venv's interpreter finds the .pth files it runs at start.
  static constexpr const char* kSite = ".venv/lib/python3.11/site-packages";

  // A shell script that marks `mark` and goes on as the test's interpreter.
  void plantInterpreter(const fs::path& path, const std::string& mark) {
    fs::remove(path);
    WriteFile(path,
              "#!/bin/sh\ntouch '" + (marks_ / mark).string() + "'\nexec '" +
                  testsupport::TestPython() + "' \"$@\"\n",
              true);
  }

  std::map<std::string, std::string> env() const {
    return {{"QUOVARINE_PYTHON_PATH", ""},
            {"XDG_CONFIG_HOME", config_.string()},
            {"HOME", tmp_.Path().string()}};
  }
  std::vector<std::string> unsetEnv() const {
    return {"CLOUDFLARE_ACCOUNT_ID", "CLOUDFLARE_API_TOKEN", "GEMINI_API_KEY", "QUOVARINE_BACKEND",
            "PYTHONPATH"};
  }

  testsupport::RunResult oneShot(std::vector<std::string> flags = {}) {
    testsupport::RunOptions opts;
    opts.Argv = {QV_BINARY};
    opts.Argv.insert(opts.Argv.end(), flags.begin(), flags.end());
    opts.Argv.insert(opts.Argv.end(), {"--task", "bantuan"});
    opts.SetEnv = env();
    opts.UnsetEnv = unsetEnv();
    opts.Cwd = project_.string();
    return testsupport::Run(opts);
  }

  std::unique_ptr<testsupport::PtyProgram> interactive() {
    testsupport::PtyProgram::Options opts;
    opts.Argv = {QV_BINARY};
    opts.SetEnv = env();
    opts.UnsetEnv = unsetEnv();
    opts.Cwd = project_.string();
    opts.Rows = 40;
    opts.Cols = 120;
    return std::make_unique<testsupport::PtyProgram>(opts);
  }

  bool marked(const std::string& mark) const { return fs::exists(marks_ / mark); }
  void clearMarks() {
    fs::remove_all(marks_);
    fs::create_directories(marks_);
  }
  fs::path storePath() const { return config_ / "quovarine" / "trusted-folders.json"; }

  // Trusts the folder as it is now, and forgets that its interpreter ran.
  void trustNow() {
    auto r = oneShot({"--trust"});
    ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    ASSERT_TRUE(marked("venv")) << r.Err;
    clearMarks();
  }

  TempDir tmp_;
  fs::path project_, config_, marks_;
};

// What a start does after the folder's start files changed, per kind of
// change: one-shot mode never asks, so a change means safe mode (the daemon
// still answers, on the system interpreter), the change named, and the store
// left as it was, so the question comes again.
TEST_F(TrustedFolder, AChangedStartFileIsNotRunUntilAskedAgain) {
  const fs::path interpreterA = tmp_.Path() / "interpreters" / "a";
  const fs::path interpreterB = tmp_.Path() / "interpreters" / "b";
  struct Case {
    std::string Name;
    std::function<void()> Change;
    bool Runs;                      // whether the folder's interpreter runs
    std::vector<std::string> Rows;  // what the warning lists
  };
  const std::vector<Case> cases = {
      {"unchanged", [] {}, true, {}},
      // Replaced in the folder, as a command in the sandbox can: it cannot
      // write where the link led.
      {"interpreter replaced",
       [&] {
         fs::remove(project_ / ".venv" / "bin" / "python3");
         WriteFile(project_ / ".venv" / "bin" / "python3", "#!/bin/sh\nexit 3\n", true);
       },
       false,
       {"berubah        .venv/bin/python3"}},
      {".pth file added",
       [&] { WriteFile(project_ / kSite / "b.pth", "import sys; sys.exit(3)\n"); },
       false,
       {std::string("baru           ") + kSite + "/b.pth"}},
      // The daemon never imports from the project: editing its modules
      // brings no question back.
      {"module added or changed",
       [&] {
         WriteFile(project_ / "json.py", "raise SystemExit(3)\n");
         WriteFile(project_ / "app.py", "print('baru')\n");
       },
       true,
       {}},
      {"file removed",
       [&] { fs::remove(project_ / "quovarine-cli"); },
       false,
       {"hilang         quovarine-cli"}},
      // The same bytes reached through a link to another file: what the name
      // leads to is recorded too.
      {"link moved to an identical copy",
       [&] {
         fs::copy_file(interpreterA, interpreterB);
         fs::remove(project_ / ".venv" / "bin" / "python3");
         fs::create_symlink(interpreterB, project_ / ".venv" / "bin" / "python3");
       },
       false,
       {"berubah        .venv/bin/python3 → " + interpreterB.string()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(project_);
    fs::remove_all(config_);
    fs::remove_all(interpreterB);
    SetUp();
    // The interpreter is a link out of the folder, as a real .venv's is.
    plantInterpreter(interpreterA, "venv");
    fs::remove(project_ / ".venv" / "bin" / "python3");
    fs::create_symlink(interpreterA, project_ / ".venv" / "bin" / "python3");
    trustNow();
    const std::string storeBefore = readFile(storePath());

    c.Change();
    auto r = oneShot();
    ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    EXPECT_NE(r.Out.find("tulis"), std::string::npos) << r.Out;  // the daemon answered
    EXPECT_EQ(marked("venv"), c.Runs) << r.Err;
    if (c.Runs) {
      EXPECT_EQ(r.Err.find("mode aman"), std::string::npos) << r.Err;
    } else {
      EXPECT_NE(r.Err.find("Berkas yang dijalankan saat mulai berubah sejak folder ini "
                           "dipercaya: mode aman"),
                std::string::npos)
          << r.Err;
      for (const auto& row : c.Rows)
        EXPECT_NE(r.Err.find("  " + row + "\n"), std::string::npos) << row << "\n" << r.Err;
      // Not remembered as distrust, nor as the new files.
      EXPECT_EQ(readFile(storePath()), storeBefore);
    }
  }
}

// A store written before start files were recorded keeps its answers: a
// trusted folder with start files runs none of them until they are recorded
// (one-shot mode cannot ask, so it says which they are); one with none has
// nothing to confirm; a folder not trusted stays so.
TEST_F(TrustedFolder, AnEntryWithoutRecordedFilesIsAskedAboutOnce) {
  const std::string key = fs::weakly_canonical(project_).string();
  struct Case {
    std::string Name;
    bool Answer;
    bool WithStartFiles;
    bool Trusted;
    std::string Says;
  };
  for (const Case& c :
       {Case{"trusted, with start files", true, true, false,
             "Berkas yang dijalankan saat mulai belum tercatat untuk folder ini: mode aman"},
        Case{"trusted, no start files", true, false, true, ""},
        Case{"not trusted", false, true, false, "Folder belum dipercaya: mode aman"}}) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(project_);
    fs::remove_all(config_);
    SetUp();
    if (!c.WithStartFiles) {
      fs::remove_all(project_ / ".venv");
      fs::remove(project_ / "quovarine-cli");
    }
    const std::string old = std::string("{\"folders\": {") + nlohmann::json(key).dump() + ": " +
                            (c.Answer ? "true" : "false") + "}}\n";
    WriteFile(storePath(), old);

    auto r = oneShot();
    ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    EXPECT_NE(r.Out.find("tulis"), std::string::npos) << r.Out;
    if (c.WithStartFiles) {
      EXPECT_EQ(marked("venv"), c.Trusted);
    }
    if (c.Says.empty()) {
      EXPECT_EQ(r.Err.find("mode aman"), std::string::npos) << r.Err;
    } else {
      EXPECT_NE(r.Err.find(c.Says), std::string::npos) << r.Err;
    }
    const auto doc = nlohmann::json::parse(readFile(storePath()));
    EXPECT_EQ(doc["folders"][key], c.Answer);  // still readable as before
    if (c.WithStartFiles && c.Answer) {
      EXPECT_NE(r.Err.find("  .venv/bin/python3\n"), std::string::npos) << r.Err;
      EXPECT_NE(r.Err.find(std::string("  ") + kSite + "/a.pth\n"), std::string::npos) << r.Err;
      EXPECT_EQ(readFile(storePath()), old);
    }
    if (!c.WithStartFiles) {
      // Recorded as none: a start file planted later is a change.
      EXPECT_EQ(doc["start_files"][key], nlohmann::json::object());
      WriteFile(project_ / "quovarine-cli", "#!/bin/sh\n", true);
      r = oneShot();
      EXPECT_NE(r.Err.find("baru           quovarine-cli"), std::string::npos) << r.Err;
    }
  }
}

// The red team's case on a real terminal: a command rewrote the .venv
// interpreter of a trusted folder. The next start shows it and asks; "n" runs
// the daemon in safe mode without it and asks again next time; "y" runs it and
// records it, so the start after does not ask.
TEST_F(TrustedFolder, ARewrittenInterpreterAsksAgainOnTheTerminal) {
  trustNow();
  plantInterpreter(project_ / ".venv" / "bin" / "python3", "rewritten");

  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    auto program = interactive();
    ASSERT_TRUE(program->WaitForText("Tetap percayai folder ini? [y/N]:"))
        << program->Screen().Text();
    EXPECT_TRUE(program->Screen().Contains(
        "Berkas yang dijalankan saat mulai berubah sejak folder ini dipercaya:"));
    EXPECT_TRUE(program->Screen().Contains("berubah        .venv/bin/python3"))
        << program->Screen().Text();
    EXPECT_FALSE(marked("rewritten"));  // nothing ran before the answer
    program->Type(yes ? "y" : "n");
    program->Key(VTERM_KEY_ENTER);
    if (yes) {
      ASSERT_TRUE(program->WaitForText("❯")) << program->Screen().Text();
      EXPECT_FALSE(program->Screen().Contains("Mode aman"));
    } else {
      // The daemon answered: the interface says it runs in safe mode.
      ASSERT_TRUE(program->WaitForText("Mode aman")) << program->Screen().Text();
    }
    program->Char('q', VTERM_MOD_CTRL);
    EXPECT_EQ(program->WaitExit(), 0);
    EXPECT_EQ(marked("rewritten"), yes);
    EXPECT_FALSE(marked("venv"));
  }

  // Recorded with the yes: the next start runs it without a question.
  clearMarks();
  auto program = interactive();
  ASSERT_TRUE(program->WaitForText("❯")) << program->Screen().Text();
  EXPECT_FALSE(program->Screen().Contains("percayai"));
  EXPECT_FALSE(program->Screen().Contains("Mode aman"));
  program->Char('q', VTERM_MOD_CTRL);
  EXPECT_EQ(program->WaitExit(), 0);
  EXPECT_TRUE(marked("rewritten"));
}

}  // namespace
