/*
 * Checks how the daemon's launch is prepared and how its output is made fit to show: the choice of
 * Python interpreter, the search of a PATH string, the environment and package folder for the
 * daemon, and the cleaning of one output line. The lookups run against real files that Layout puts
 * below a temp directory, and results are compared as full path strings. FindInterpreter reads its
 * variables through a callback, so its tests leave the process environment alone. The cleaning
 * test needs no files and compares strings only.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "common/look_path.h"
#include "ipc/process.h"
#include "support/scripted_daemon.h"

namespace ipc {
namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

// Builds a fake filesystem layout: a project, and bin directories for PATH.
struct Layout {
  TempDir Tmp;
  std::string project() const { return (Tmp.Path() / "project").string(); }
  // Joins any relative path to the temp dir, not just a directory name: "a/python3" works as well
  // as "a".
  std::string bin(const char* name) const { return (Tmp.Path() / name).string(); }
  // The last argument makes the file executable; LookPath passes over a file without that
  // permission.
  void add(const std::string& path) { WriteFile(path, "#!/bin/sh\n", true); }
};

TEST(FindInterpreter, FirstMatchWins) {
  struct Case {
    const char* Name;
    std::vector<std::string> Files;  // relative to the temp dir
    const char* EnvPath;             // QUOVARINE_PYTHON_PATH, or null
    std::vector<std::string> Path;   // PATH entries, relative to the temp dir
    std::string Want;                // relative to the temp dir; "" for none
  };
  // The cases walk down the order of preference and leave lower-ranked candidates in place, so a
  // wrong order shows up. The name outranks the directory: with a/python and b/python3 on the path
  // a:b, b/python3 wins although a is searched first.
  const Case cases[] = {
      {"explicit variable, even if missing",
       {"bin/python3"},
       "/does/not/exist",
       {"bin"},
       "/does/not/exist"},
      {"venv bin before PATH",
       {"project/.venv/bin/python3", "project/.venv/Scripts/python.exe", "bin/python3"},
       nullptr,
       {"bin"},
       "project/.venv/bin/python3"},
      {"venv Scripts when there is no venv bin",
       {"project/.venv/Scripts/python.exe", "bin/python3"},
       nullptr,
       {"bin"},
       "project/.venv/Scripts/python.exe"},
      {"python3 on PATH, first directory wins",
       {"a/python3", "b/python3", "b/python"},
       nullptr,
       {"a", "b"},
       "a/python3"},
      {"python3 anywhere on PATH before python",
       {"a/python", "b/python3"},
       nullptr,
       {"a", "b"},
       "b/python3"},
      {"python when there is no python3", {"a/python"}, nullptr, {"a"}, "a/python"},
      {"nothing", {}, nullptr, {"a"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Layout l;
    for (const auto& f : c.Files) l.add(l.bin(f.c_str()));
    std::string path;
    for (const auto& p : c.Path) path += (path.empty() ? "" : ":") + l.bin(p.c_str());
    // Holds the values for the whole call, because the callback hands out pointers into these
    // strings.
    std::map<std::string, std::string> env{{"PATH", path}};
    // A null EnvPath leaves the name out of the map, so the callback returns null, as getenv does
    // for an unset variable.
    if (c.EnvPath) env["QUOVARINE_PYTHON_PATH"] = c.EnvPath;
    std::string got = FindInterpreter(l.project(), [&](const char* name) -> const char* {
      auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    });
    // An empty expectation must stay empty: joined to the temp dir it would become that directory
    // with a trailing slash, not the "" that means nothing was found.
    std::string want = c.Want.empty() || c.Want[0] == '/' ? c.Want : l.bin(c.Want.c_str());
    EXPECT_EQ(got, want);
  }
}

TEST(FindInterpreter, EmptyVariableIsIgnored) {
  Layout l;
  l.add(l.bin("a/python3"));
  std::string path = l.bin("a");
  std::string got = FindInterpreter(l.project(), [&](const char* name) -> const char* {
    // Set but empty, which is not the same as the null of an unset variable; the search must still
    // go on to PATH.
    if (std::string(name) == "QUOVARINE_PYTHON_PATH") return "";
    if (std::string(name) == "PATH") return path.c_str();
    return nullptr;
  });
  EXPECT_EQ(got, l.bin("a/python3"));
}

TEST(LookPath, SkipsFilesThatAreNotExecutable) {
  Layout l;
  // Right name, first directory, but no execute permission: the search has to move on to b rather
  // than stop at the first name that matches.
  WriteFile(l.bin("a/python3"), "not executable");
  l.add(l.bin("b/python3"));
  EXPECT_EQ(qv::LookPath("python3", l.bin("a") + ":" + l.bin("b")), l.bin("b/python3"));
  EXPECT_EQ(qv::LookPath("python3", l.bin("a")), "");
}

// An interpreter planted in the working directory must not be run because the
// search path has an empty or relative entry.
TEST(LookPath, NeverSearchesTheWorkingDirectory) {
  Layout l;
  l.add(l.bin("cwd/python3"));
  l.add(l.bin("b/python3"));
  // The working directory belongs to the whole process, so it is put back at the end. The checks
  // in between use EXPECT, not ASSERT, because a failed ASSERT would return early and leave later
  // tests in this folder.
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(l.bin("cwd"));
  // The first five paths lead to the planted file only by way of the working directory; "../cwd"
  // does so by leaving it and coming back. The last two show that an empty entry is skipped
  // without ending the search, and that a trailing slash on an entry is not doubled in the result.
  const struct {
    std::string SearchPath;
    std::string Want;
  } cases[] = {
      {"", ""},
      {":", ""},
      {".", ""},
      {"./", ""},
      {"../cwd", ""},
      {":" + l.bin("b"), l.bin("b/python3")},
      {l.bin("b") + "/", l.bin("b/python3")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qv::LookPath("python3", c.SearchPath), c.Want) << '"' << c.SearchPath << '"';
  }
  EXPECT_EQ(qv::LookPath("./python3", ""), "./python3");  // a path, given on purpose
  std::filesystem::current_path(old);
}

TEST(DaemonEnvironment, AppendsPythonSettingsThatWinOverInheritedOnes) {
  // The null at the end marks the length, as in environ. PYTHONPATHX shares its beginning with a
  // dropped name, so names must be compared up to the equals sign, not by prefix.
  const char* inherited[] = {"HOME=/root",         "PYTHONPATH=/elsewhere", "PATH=/bin",
                             "PYTHONUNBUFFERED=0", "PYTHONPATHX=kept",      nullptr};
  // With an empty package folder the inherited PYTHONPATH still goes and none is put in its place.
  EXPECT_EQ(DaemonEnvironment(inherited, ""),
            (std::vector<std::string>{"HOME=/root", "PATH=/bin", "PYTHONPATHX=kept",
                                      "PYTHONUNBUFFERED=1"}));
  const char* empty[] = {nullptr};
  EXPECT_EQ(DaemonEnvironment(empty, ""), (std::vector<std::string>{"PYTHONUNBUFFERED=1"}));
}

// The package folder alone: never the working directory, whose modules would
// run in place of the standard library's.
TEST(DaemonEnvironment, NamesThePackageFolderAlone) {
  const char* inherited[] = {"PYTHONPATH=/elsewhere", "HOME=/root", nullptr};
  EXPECT_EQ(DaemonEnvironment(inherited, "/opt/qv/share/quovarine/python"),
            (std::vector<std::string>{"HOME=/root", "PYTHONPATH=/opt/qv/share/quovarine/python",
                                      "PYTHONUNBUFFERED=1"}));
}

TEST(FindDaemonPackage, InstalledFolderThenSourceTree) {
  struct Case {
    const char* Name;
    std::vector<std::string> Files;  // relative to the temp dir
    std::string Want;                // relative to the temp dir; "" for none
  };
  // Reached from the binary's own path: prefix/bin/quovarine leads to
  // prefix/share/quovarine/python.
  const std::string installed = "prefix/share/quovarine/python";
  const Case cases[] = {
      {"installed beside bin wins over the source tree",
       {installed + "/quovarine/daemon.py", "src/daemon/quovarine/daemon.py"},
       installed},
      {"source tree when nothing is installed", {"src/daemon/quovarine/daemon.py"}, "src/daemon"},
      {"an installed folder without the daemon does not count",
       {installed + "/quovarine/__init__.py", "src/daemon/quovarine/daemon.py"},
       "src/daemon"},
      {"nothing", {"src/daemon/quovarine/__init__.py"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Layout l;
    l.add(l.bin("prefix/bin/quovarine"));
    // Empty files are enough, since the presence of quovarine/daemon.py is what makes a folder
    // count. The source tree must pass the same test: with only __init__.py in it, the result is
    // "".
    for (const auto& f : c.Files) WriteFile(l.bin(f.c_str()), "");
    EXPECT_EQ(FindDaemonPackage(l.bin("prefix/bin/quovarine"), l.bin("src/daemon")),
              c.Want.empty() ? "" : l.bin(c.Want.c_str()));
  }
}

// A binary in the build tree has nothing installed beside it: it uses the
// package of the source tree it was built from.
TEST(FindDaemonPackage, ABuildTreeBinaryUsesTheSourceTree) {
  // Goes up two levels and down into "daemon", so a/b/c becomes a/daemon. The paths are compared
  // as text, hence the normalising.
  const auto sourceDaemon =
      (std::filesystem::path(QV_TEST_DAEMON_DIR).parent_path().parent_path() / "daemon")
          .lexically_normal();
  EXPECT_EQ(DaemonPackageDir(), sourceDaemon.string());
}

TEST(CleanOutputLine, KeepsTextAndDropsWhatDrivesTheTerminal) {
  // Some literals are split because a hex escape takes in every hex digit that follows: "\x9b" and
  // "31mb" written as one would read as the single escape \x9b31.
  const struct {
    const char* Name;
    // A std::string, because one case holds a NUL byte and is built with its length; a plain C
    // string would end there.
    std::string Raw;
    // Invalid UTF-8 gives one U+FFFD for each bad byte, not one for each sequence: ED A0 80
    // becomes three.
    std::string Want;
  } cases[] = {
      {"plain text", "ModuleNotFoundError: No module named 'x'",
       "ModuleNotFoundError: No module named 'x'"},
      {"UTF-8 kept", "gagal: berkas “ä” 🐍", "gagal: berkas “ä” 🐍"},
      {"colour codes", "\x1b[1;31mError\x1b[0m: x", "Error: x"},
      {"cursor movement and clearing", "a\x1b[2J\x1b[Hb\x1b[?1049h", "ab"},
      {"window title, ended by BEL or ST",
       "\x1b]0;pwned\x07"
       "a\x1b]2;t\x1b\\b",
       "ab"},
      {"device control string", "a\x1bPq#0;2;0;0;0\x1b\\b", "ab"},
      {"two-byte escapes",
       "a\x1b"
       "7b\x1b(Bc",
       "abc"},
      {"eight-bit CSI",
       "a\xc2\x9b"
       "31mb",
       "ab"},
      {"other C1 controls",
       "a\xc2\x85"
       "b",
       "ab"},
      {"C0 controls, DEL and carriage return", "a\x01\x07\x08\x7f\rb", "ab"},
      {"tab becomes a space, trailing blanks go", "\tx\t \t", " x"},
      {"text direction overrides", "a\u202eb\u2066c", "abc"},
      {"invalid UTF-8 replaced", "a\xff\xc3(b\xed\xa0\x80", "a\uFFFD\uFFFD(b\uFFFD\uFFFD\uFFFD"},
      {"cut sequence at the end", "abc\xe2\x80", "abc\uFFFD\uFFFD"},
      {"unfinished escape at the end", "abc\x1b[31", "abc"},
      // Decoded before anything goes: a dropped byte never joins its
      // neighbours into a new character (C2 9B is an eight-bit CSI).
      {"NUL between C2 and 9B", std::string("\xc2\x00\x9b\x32\x4a", 5), "\uFFFD\uFFFD2J"},
      {"BEL inside U+202E", "a\xe2\x80\x07\xae", "a\uFFFD\uFFFD\uFFFD"},
      {"clearing between C2 and 9B", "\xc2\x1b[2J\x9b", "\uFFFD\uFFFD"},
      {"ESC before an eight-bit CSI",
       "\x1b\xc2\x9b"
       "2Jb",
       "b"},
  };
  // In the NUL case, C2 and 9B are each invalid alone and become U+FFFD, the NUL goes, and "2J"
  // stays as text. Had the NUL gone first, C2 9B would have formed a CSI and swallowed the "2J".
  for (const auto& c : cases) {
    EXPECT_EQ(CleanOutputLine(c.Raw), c.Want) << c.Name;
  }
}

}  // namespace
}  // namespace ipc
