#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace testsupport {

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes `text` to `path`, creating parent directories; `executable` sets mode 0755.
void WriteFile(const std::filesystem::path& path, const std::string& text, bool executable = false);

// The version of the daemon in the source tree, which the build carries too.
std::string SourceVersion();

// The scripted daemon: its scenario, its record file, and the ways to launch it.
class ScriptedDaemon {
 public:
  explicit ScriptedDaemon(std::string scenario = "default");

  // Environment for a front end that should launch the scripted daemon through
  // the interpreter shim (QUOVARINE_PYTHON_PATH).
  std::map<std::string, std::string> ShimEnv() const;
  // Environment that selects the scenario and the record, for any launch path.
  std::map<std::string, std::string> ScenarioEnv() const;
  // Sets ShimEnv() in this process (for in-process clients).
  void ExportShimEnv() const;

  // The launch record and every line the daemon received, in order.
  nlohmann::json Launch() const;
  std::vector<nlohmann::json> Received() const;

  const std::filesystem::path& Dir() const { return dir_.Path(); }

 private:
  std::vector<nlohmann::json> records() const;

  std::string scenario_;
  TempDir dir_;
  std::filesystem::path record_;
};

// The interpreter the scripted daemon runs on.
std::string TestPython();

}  // namespace testsupport
