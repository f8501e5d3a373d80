#include "ghost/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/look_path.h"

extern char** environ;

namespace ghost {

namespace {

std::string errnoText(int err) {
  char buf[256];
  // The GNU variant returns the text, which may or may not live in buf.
  return ::strerror_r(err, buf, sizeof buf);
}

// Owns the spawn attributes and file actions for the lifetime of one call.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&Actions);
    ::posix_spawnattr_init(&Attr);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&Actions);
    ::posix_spawnattr_destroy(&Attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t Actions;
  posix_spawnattr_t Attr;
};

}  // namespace

std::string FindOnPath(std::string_view name) {
  const char* path = ::getenv("PATH");
  return qv::LookPath(name, path != nullptr ? path : "");
}

qv::MaybeError RunQuiet(const std::vector<std::string>& argv) {
  if (argv.empty()) return qv::Error("no program to run");
  std::string path = FindOnPath(argv[0]);
  if (path.empty()) return qv::Error(argv[0] + ": executable file not found in $PATH");

  SpawnSetup setup;
  // The tmux server forks from its first client: it must not keep any of our
  // pipes open, nor inherit signals that the interface ignores or blocks.
  ::posix_spawn_file_actions_addopen(&setup.Actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&setup.Actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_adddup2(&setup.Actions, 1, 2);
  ::posix_spawn_file_actions_addclosefrom_np(&setup.Actions, 3);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&setup.Attr, &none);
  ::posix_spawnattr_setsigdefault(&setup.Attr, &all);
  ::posix_spawnattr_setflags(&setup.Attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  int err = ::posix_spawn(&pid, path.c_str(), &setup.Actions, &setup.Attr, args.data(), environ);
  if (err != 0) return qv::Error("cannot start " + argv[0] + ": " + errnoText(err));

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return qv::Error("cannot wait for " + argv[0] + ": " + errnoText(errno));
  }
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return std::nullopt;
    return qv::Error("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) return qv::Error("killed by signal " + std::to_string(WTERMSIG(status)));
  return qv::Error("ended abnormally");
}

}  // namespace ghost
