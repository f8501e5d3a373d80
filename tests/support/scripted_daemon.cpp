/*
 * Test fixtures that launch a scripted daemon and read back what it saw. The scenario name and the
 * record path reach the daemon through environment variables, and the record file lies in a
 * temporary directory owned by the fixture. Each query reads that file afresh as one JSON value
 * per line, so its answer covers what has been written by then.
 */
#include "support/scripted_daemon.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp fills in the six X's in place, so the string must be writable and holds the real name
  // afterwards.
  std::string pattern = (fs::temp_directory_path() / "qvtest-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code, a failed removal is dropped rather than thrown out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void WriteFile(const fs::path& path, const std::string& text, bool executable) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  if (executable) chmod(path.c_str(), 0755);
}

std::string TestPython() {
  return QV_TEST_PYTHON;
}

std::string SourceVersion() {
  std::ifstream in(std::filesystem::path(QV_TEST_DAEMON_DIR) / ".." / ".." / "daemon" /
                   "quovarine" / "__init__.py");
  const std::string mark = "__version__ = \"";
  for (std::string line; std::getline(in, line);) {
    // Matches only at the start of the line: `__version__ = "1.2.3"` has its closing quote at 20,
    // and 20 - 15 gives the five characters 1.2.3.
    if (line.rfind(mark, 0) == 0)
      return line.substr(mark.size(), line.find('"', mark.size()) - mark.size());
  }
  return {};
}

// dir_ is declared before record_, so the directory exists when the record path is built from it.
ScriptedDaemon::ScriptedDaemon(std::string scenario)
    : scenario_(std::move(scenario)), record_(dir_.Path() / "record.jsonl") {}

std::map<std::string, std::string> ScriptedDaemon::ScenarioEnv() const {
  return {{"QV_SCENARIO", scenario_},
          {"QV_RECORD", record_.string()},
          {"QV_TEST_PYTHON", QV_TEST_PYTHON}};
}

std::map<std::string, std::string> ScriptedDaemon::ShimEnv() const {
  auto env = ScenarioEnv();
  env["QUOVARINE_PYTHON_PATH"] = std::string(QV_TEST_DAEMON_DIR) + "/python_shim.sh";
  return env;
}

void ScriptedDaemon::ExportShimEnv() const {
  for (const auto& [k, v] : ShimEnv()) setenv(k.c_str(), v.c_str(), 1);
}

std::vector<nlohmann::json> ScriptedDaemon::records() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(record_);
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

nlohmann::json ScriptedDaemon::Launch() const {
  for (auto& r : records()) {
    if (r.contains("argv")) return r;
  }
  // Becomes a JSON null when no record has an "argv" key.
  return nullptr;
}

std::vector<nlohmann::json> ScriptedDaemon::Received() const {
  std::vector<nlohmann::json> out;
  for (auto& r : records()) {
    // The value is itself JSON text held in a string, hence the second parse.
    if (r.contains("received"))
      out.push_back(nlohmann::json::parse(r["received"].get<std::string>()));
  }
  return out;
}

}  // namespace testsupport
