// Which files of a project a start runs or imports, how they are compared
// with what trust recorded, and the bounds on the work.
#include "cmd/start_files.h"

#include "cmd/start_file_list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/sha256.h"
#include "support/scripted_daemon.h"

namespace {

namespace fs = std::filesystem;
using cmd::StartFileChange;
using cmd::StartFiles;
using testsupport::TempDir;
using testsupport::WriteFile;
using Strings = std::vector<std::string>;

Strings keys(const StartFiles& files) {
  Strings out;
  for (const auto& [path, file] : files.Files) out.push_back(path);
  return out;
}

// "baru json.py"-like words for a list of changes.
Strings described(const std::vector<StartFileChange>& changes) {
  Strings out;
  for (const auto& c : changes) {
    const char* word = c.Type == StartFileChange::Kind::Changed   ? "berubah "
                       : c.Type == StartFileChange::Kind::Added   ? "baru "
                       : c.Type == StartFileChange::Kind::Removed ? "hilang "
                                                                  : "tak terperiksa ";
    out.push_back(word + c.Path);
  }
  return out;
}

TEST(StartFiles, WhatAStartRunsOrImportsAndNothingElse) {
  TempDir tmp;
  const fs::path root = tmp.Path() / "project";
  const fs::path interpreter = tmp.Path() / "usr" / "python3.11";
  WriteFile(interpreter, "#!/bin/sh\n", true);
  fs::create_directories(root / ".venv" / "bin");
  fs::create_symlink(interpreter, root / ".venv" / "bin" / "python3");
  WriteFile(root / ".venv" / "pyvenv.cfg", "home = /usr/bin\n");
  const fs::path site = root / ".venv" / "lib" / "python3.11" / "site-packages";
  // A .pth file's "import" lines run at start, with what they import from
  // site-packages; its other lines are folders to add.
  WriteFile(site / "a.pth", "other\nimport _virtualenv\n#import commented\n");
  WriteFile(site / "distutils-precedence.pth",
            "import os; enabled = 1; enabled and __import__('_distutils_hack').add_shim();\n");
  WriteFile(site / "_virtualenv.py", "");
  WriteFile(site / "_distutils_hack" / "__init__.py", "");
  WriteFile(site / "_distutils_hack" / "override.py", "");
  WriteFile(site / "commented.py", "");
  WriteFile(site / "sitecustomize.py", "");
  WriteFile(site / "requests" / "__init__.py", "");  // imported by nobody at start
  WriteFile(site / "other.py", "");
  fs::create_directory_symlink("lib", root / ".venv" / "lib64");  // the same folder twice
  WriteFile(root / "quovarine-cli", "#!/bin/sh\n", true);
  // The daemon never imports from the project: its modules, a "quovarine"
  // package among them, are no start files.
  WriteFile(root / "json.py", "");
  WriteFile(root / "email" / "__init__.py", "");
  WriteFile(root / "quovarine" / "daemon.py", "");
  // A linked package in site-packages is imported through the link.
  WriteFile(tmp.Path() / "vendored" / "__init__.py", "");
  WriteFile(site / "vend.pth", "import vend\n");
  fs::create_directory_symlink(tmp.Path() / "vendored", site / "vend");
  // A FIFO would block a reader.
  ASSERT_EQ(::mkfifo((site / "usercustomize.py").c_str(), 0600), 0);

  const StartFiles files = cmd::ReadStartFiles(root.string());
  EXPECT_EQ(keys(files), (Strings{".venv/bin/python3",
                                  ".venv/lib/python3.11/site-packages/_distutils_hack/__init__.py",
                                  ".venv/lib/python3.11/site-packages/_distutils_hack/override.py",
                                  ".venv/lib/python3.11/site-packages/_virtualenv.py",
                                  ".venv/lib/python3.11/site-packages/a.pth",
                                  ".venv/lib/python3.11/site-packages/distutils-precedence.pth",
                                  ".venv/lib/python3.11/site-packages/sitecustomize.py",
                                  ".venv/lib/python3.11/site-packages/usercustomize.py",
                                  ".venv/lib/python3.11/site-packages/vend.pth",
                                  ".venv/lib/python3.11/site-packages/vend/__init__.py",
                                  ".venv/pyvenv.cfg", "quovarine-cli"}));
  EXPECT_EQ(files.Unchecked, Strings{});
  const auto& venv = files.Files.at(".venv/bin/python3");
  EXPECT_EQ(venv.Target, fs::canonical(interpreter).string());
  EXPECT_EQ(venv.Sha256, qv::Sha256Hex("#!/bin/sh\n"));
  EXPECT_EQ(files.Files.at("quovarine-cli").Target, "");
  // There, but not a file.
  EXPECT_EQ(files.Files.at(".venv/lib/python3.11/site-packages/usercustomize.py").Sha256, "");
  EXPECT_EQ(files.Files.at(".venv/lib/python3.11/site-packages/vend/__init__.py").Target,
            fs::canonical(tmp.Path() / "vendored" / "__init__.py").string());
}

// A .venv that is a link to a folder can be pointed at another one holding
// the same bytes with other neighbours: where each file is counts too.
TEST(StartFiles, ALinkedFolderOnTheWayIsPartOfTheRecord) {
  TempDir tmp;
  const fs::path root = tmp.Path() / "project";
  for (const char* venv : {"a", "b"}) {
    WriteFile(root / "venvs" / venv / "bin" / "python3", "#!/bin/sh\n", true);
  }
  fs::create_directory_symlink(root / "venvs" / "a", root / ".venv");
  const StartFiles before = cmd::ReadStartFiles(root.string());
  EXPECT_EQ(before.Files.at(".venv/bin/python3").Target,
            fs::canonical(root / "venvs" / "a" / "bin" / "python3").string());
  fs::remove(root / ".venv");
  fs::create_directory_symlink(root / "venvs" / "b", root / ".venv");
  EXPECT_EQ(described(cmd::CompareStartFiles(before, cmd::ReadStartFiles(root.string()))),
            Strings{"berubah .venv/bin/python3"});
}

// Past a bound, the fingerprint says what it could not check instead of
// passing it over: a start then asks, whatever was recorded.
TEST(StartFiles, WhatIsPastTheBoundsIsUncheckedNeverPassedOver) {
  TempDir tmp;
  const fs::path root = tmp.Path() / "project";
  const fs::path site = root / ".venv" / "lib" / "python3.11" / "site-packages";
  for (const char* name : {"a.pth", "b.pth", "c.pth", "d.pth"}) WriteFile(site / name, "12345");
  const StartFiles all = cmd::ReadStartFiles(root.string());
  ASSERT_EQ(all.Files.size(), 4u);
  EXPECT_TRUE(cmd::CompareStartFiles(all, all).empty());

  struct Case {
    std::string Name;
    cmd::StartFileLimits Limits;
    Strings Changes;
  };
  cmd::StartFileLimits folder, entries, files, bytes;
  folder.MaxFolderEntries = 2;
  entries.MaxEntries = 3;
  files.MaxFiles = 3;
  bytes.MaxBytes = 12;
  const std::string where = "tak terperiksa .venv/lib/python3.11/site-packages/";
  for (const Case& c :
       {Case{"entries in one folder", folder, {where}}, Case{"entries in all", entries, {where}},
        Case{"files", files, {where + "d.pth"}},
        Case{"bytes", bytes, {where + "c.pth", where + "d.pth"}}}) {
    SCOPED_TRACE(c.Name);
    const StartFiles bounded = cmd::ReadStartFiles(root.string(), c.Limits);
    // What was not looked at is not reported gone.
    EXPECT_EQ(described(cmd::CompareStartFiles(all, bounded)), c.Changes);
  }
}

// A file this process cannot read may still be run by it (an executable
// without read permission), and a site folder it cannot list still has its
// .pth files run: both are unchecked. Root reads them anyway.
TEST(StartFiles, WhatCannotBeReadIsUnchecked) {
  TempDir tmp;
  WriteFile(tmp.Path() / "quovarine-cli", "#!/bin/sh\n", true);
  fs::permissions(tmp.Path() / "quovarine-cli", fs::perms::owner_exec);
  const fs::path site = tmp.Path() / ".venv" / "lib" / "python3.11" / "site-packages";
  WriteFile(site / "a.pth", "");
  fs::permissions(site, fs::perms::owner_exec | fs::perms::owner_write);
  const StartFiles files = cmd::ReadStartFiles(tmp.Path().string());
  fs::permissions(site, fs::perms::owner_all);  // for the clean-up
  if (::geteuid() == 0) {
    EXPECT_EQ(keys(files), (Strings{".venv/lib/python3.11/site-packages/a.pth", "quovarine-cli"}));
    EXPECT_EQ(files.Unchecked, Strings{});
  } else {
    EXPECT_EQ(files.Unchecked, (Strings{".venv/lib/python3.11/site-packages/", "quovarine-cli"}));
    EXPECT_EQ(keys(files), Strings{});
  }
}

TEST(StartFiles, ChangesAreNamedByKind) {
  StartFiles recorded;
  recorded.Files = {{"json.py", {"aa", "", ""}},
                    {"quovarine-cli", {"bb", "", ""}},
                    {".venv/bin/python3", {"cc", "/usr/bin/python3.11", ""}},
                    {"same.py", {"dd", "", ""}}};
  StartFiles now = recorded;
  now.Files["json.py"].Sha256 = "ee";
  now.Files.erase("quovarine-cli");
  now.Files[".venv/bin/python3"].Target = "/usr/bin/python3.12";  // same bytes elsewhere
  now.Files["ssl.py"] = {"ff", "", ""};
  EXPECT_EQ(described(cmd::CompareStartFiles(recorded, now)),
            (Strings{"berubah .venv/bin/python3", "berubah json.py", "hilang quovarine-cli",
                     "baru ssl.py"}));
  EXPECT_EQ(cmd::CompareStartFiles(recorded, now)[0].Target, "/usr/bin/python3.12");
}

TEST(StartFiles, TheRecordReadsBackAndAMalformedOneIsNothingRecorded) {
  StartFiles files;
  files.Files = {{"json.py", {"aa", "", ""}},
                 {".venv/bin/python3", {"cc", "/usr/bin/python3", "1:2:3:4.5:6.7"}}};
  const auto back = cmd::StartFilesFromJson(cmd::StartFilesToJson(files));
  ASSERT_TRUE(back);
  EXPECT_TRUE(cmd::CompareStartFiles(files, *back).empty());
  EXPECT_EQ(back->Files, files.Files);

  for (const char* text :
       {R"([])", R"({"a.py": "aa"})", R"({"a.py": {}})", R"({"a.py": {"sha256": 1}})",
        R"({"a.py": {"sha256": "aa", "target": false}})"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(cmd::StartFilesFromJson(nlohmann::json::parse(text)));
  }
}

// A file whose identity has not changed is not read again: the digest it had
// stands. Anything written to it changes its status-change time, which no
// call sets back, so a rewrite that keeps its size and modification time is
// read again all the same; a file changed moments ago is always read.
TEST(StartFiles, AnUnchangedFileIsNotReadAgainButARewriteIs) {
  TempDir tmp;
  const fs::path module = tmp.Path() / "quovarine-cli";
  WriteFile(module, "a = 1\n");
  const StartFiles fresh = cmd::ReadStartFiles(tmp.Path().string());
  EXPECT_EQ(fresh.Files.at("quovarine-cli").Stat, "");  // changed moments ago

  cmd::StartFileLimits now;
  now.StableAfterSeconds = 0;
  StartFiles known = cmd::ReadStartFiles(tmp.Path().string(), now);
  ASSERT_NE(known.Files.at("quovarine-cli").Stat, "");
  // Shows whether the file was read: a digest it cannot have.
  known.Files["quovarine-cli"].Sha256 = "recorded";
  EXPECT_EQ(cmd::ReadStartFiles(tmp.Path().string(), now, &known).Files.at("quovarine-cli").Sha256,
            "recorded");

  const auto written = fs::last_write_time(module);
  // Past the clock tick of the first write.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  WriteFile(module, "b = 2\n");
  fs::last_write_time(module, written);
  EXPECT_EQ(cmd::ReadStartFiles(tmp.Path().string(), now, &known).Files.at("quovarine-cli").Sha256,
            qv::Sha256Hex("b = 2\n"));
}

// Names and link targets come from the folder: drawn inert, one row each,
// and a long list stops short of pushing the question off the screen.
TEST(StartFileChangeList, NamesAreInertAndTheListIsShort) {
  std::vector<StartFileChange> changes = {
      {StartFileChange::Kind::Changed, ".venv/bin/python3", "/x/\x1b]0;judul\x07\npy"},
      {StartFileChange::Kind::Added, "ab\u202ecd.py", ""},
      {StartFileChange::Kind::Removed, "quovarine-cli", ""},
      {StartFileChange::Kind::Unchecked, "./", ""}};
  const std::string text = cmd::StartFileChangeList(changes, true, term::Profile::kNoColor);
  EXPECT_EQ(text,
            "  berubah        .venv/bin/python3 → /x/␛]0;judul␇ py\n"
            "  baru           ab<U+202E>cd.py\n"
            "  hilang         quovarine-cli\n"
            "  tak terperiksa ./\n");
  // Nothing recorded before: the files are listed without a word of change.
  EXPECT_EQ(cmd::StartFileChangeList({changes[1]}, false, term::Profile::kNoColor),
            "  ab<U+202E>cd.py\n");

  std::vector<StartFileChange> many(25, {StartFileChange::Kind::Added, "m.py", ""});
  const std::string list = cmd::StartFileChangeList(many, true, term::Profile::kNoColor);
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 21);
  EXPECT_NE(list.find("… dan 5 lainnya"), std::string::npos) << list;
}

}  // namespace
