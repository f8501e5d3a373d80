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
  TempDir tmp;
  std::string project() const { return (tmp.Path() / "project").string(); }
  std::string bin(const char* name) const { return (tmp.Path() / name).string(); }
  void add(const std::string& path) { WriteFile(path, "#!/bin/sh\n", true); }
};

TEST(FindInterpreter, FirstMatchWins) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // relative to the temp dir
    const char* envPath;             // QUOVARINE_PYTHON_PATH, or null
    std::vector<std::string> path;   // PATH entries, relative to the temp dir
    std::string want;                // relative to the temp dir; "" for none
  };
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
    SCOPED_TRACE(c.name);
    Layout l;
    for (const auto& f : c.files) l.add(l.bin(f.c_str()));
    std::string path;
    for (const auto& p : c.path) path += (path.empty() ? "" : ":") + l.bin(p.c_str());
    std::map<std::string, std::string> env{{"PATH", path}};
    if (c.envPath) env["QUOVARINE_PYTHON_PATH"] = c.envPath;
    std::string got = FindInterpreter(l.project(), [&](const char* name) -> const char* {
      auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    });
    std::string want = c.want.empty() || c.want[0] == '/' ? c.want : l.bin(c.want.c_str());
    EXPECT_EQ(got, want);
  }
}

TEST(FindInterpreter, EmptyVariableIsIgnored) {
  Layout l;
  l.add(l.bin("a/python3"));
  std::string path = l.bin("a");
  std::string got = FindInterpreter(l.project(), [&](const char* name) -> const char* {
    if (std::string(name) == "QUOVARINE_PYTHON_PATH") return "";
    if (std::string(name) == "PATH") return path.c_str();
    return nullptr;
  });
  EXPECT_EQ(got, l.bin("a/python3"));
}

TEST(LookPath, SkipsFilesThatAreNotExecutable) {
  Layout l;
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
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(l.bin("cwd"));
  const struct {
    std::string searchPath;
    std::string want;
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
    EXPECT_EQ(qv::LookPath("python3", c.searchPath), c.want) << '"' << c.searchPath << '"';
  }
  EXPECT_EQ(qv::LookPath("./python3", ""), "./python3");  // a path, given on purpose
  std::filesystem::current_path(old);
}

TEST(DaemonEnvironment, AppendsPythonSettingsThatWinOverInheritedOnes) {
  const char* inherited[] = {"HOME=/root",         "PYTHONPATH=/elsewhere", "PATH=/bin",
                             "PYTHONUNBUFFERED=0", "PYTHONPATHX=kept",      nullptr};
  EXPECT_EQ(DaemonEnvironment(inherited),
            (std::vector<std::string>{"HOME=/root", "PATH=/bin", "PYTHONPATHX=kept", "PYTHONPATH=.",
                                      "PYTHONUNBUFFERED=1"}));
  const char* empty[] = {nullptr};
  EXPECT_EQ(DaemonEnvironment(empty),
            (std::vector<std::string>{"PYTHONPATH=.", "PYTHONUNBUFFERED=1"}));
}

}  // namespace
}  // namespace ipc
