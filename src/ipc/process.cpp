#include "ipc/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "common/look_path.h"

namespace ipc {
namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

bool hasName(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.substr(0, name.size()) == name &&
         entry[name.size()] == '=';
}

}  // namespace

std::string FindInterpreter(const std::string& projectRoot,
                            const std::function<const char*(const char*)>& getenv) {
  if (const char* explicitPath = getenv("QUOVARINE_PYTHON_PATH");
      explicitPath != nullptr && *explicitPath != '\0') {
    return explicitPath;  // taken as given; a bad path fails at launch
  }
  for (const char* rel : {".venv/bin/python3", ".venv/Scripts/python.exe"}) {
    std::string candidate = joinPath(projectRoot, rel);
    if (exists(candidate)) return candidate;
  }
  const char* path = getenv("PATH");
  std::string_view searchPath = path ? path : "";
  for (const char* name : {"python3", "python"}) {
    if (std::string found = qv::LookPath(name, searchPath); !found.empty()) return found;
  }
  return {};
}

std::vector<std::string> DaemonEnvironment(const char* const* environ) {
  static constexpr std::string_view kPythonPath = "PYTHONPATH";
  static constexpr std::string_view kUnbuffered = "PYTHONUNBUFFERED";
  std::vector<std::string> env;
  for (const char* const* e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    // Dropped rather than shadowed: C's getenv returns the first match, so an
    // inherited value would otherwise win over ours.
    if (hasName(entry, kPythonPath) || hasName(entry, kUnbuffered)) continue;
    env.emplace_back(entry);
  }
  env.emplace_back("PYTHONPATH=.");
  env.emplace_back("PYTHONUNBUFFERED=1");
  return env;
}

std::variant<std::unique_ptr<ChildProcess>, qv::Error> ChildProcess::Spawn(
    const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdinFd,
    int stdoutFd) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
  posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // The child starts with default signal handling, whatever we ignore or block.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return qv::Error("exec " + argv[0] + ": " + std::strerror(rc));
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid));
}

ChildProcess::ChildProcess(pid_t pid) : pid_(pid) {
  reaper_ = std::thread([this] { reap(); });
}

ChildProcess::~ChildProcess() {
  Kill();
  if (reaper_.joinable()) reaper_.join();
}

void ChildProcess::reap() {
  // Wait for the exit without reaping, so that the pid cannot be reused while
  // Kill may still signal it; reap under the lock.
  siginfo_t info{};
  while (::waitid(P_PID, pid_, &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  std::lock_guard lock(mu_);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

void ChildProcess::Kill() {
  std::lock_guard lock(mu_);
  if (!reaped_) ::kill(pid_, SIGKILL);
}

void ChildProcess::Wait() {
  if (reaper_.joinable()) reaper_.join();
}

}  // namespace ipc
