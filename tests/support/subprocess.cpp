/*
 * Runs a child program with pipes on its output streams and collects both until they close or the
 * deadline passes. The environment and argument arrays are built before the fork, so the child
 * only wires up descriptors, changes directory and executes. The parent then feeds stdin, polls
 * both pipes together so that neither can fill up and stall the child, and finally reaps it.
 */
#include "support/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

extern char** environ;

namespace testsupport {
namespace {

std::vector<std::string> buildEnv(const RunOptions& opts) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    // A replaced variable is dropped here and appended below, so it appears once; a name in both
    // SetEnv and UnsetEnv ends up set.
    bool drop = opts.SetEnv.count(name) > 0;
    for (const auto& u : opts.UnsetEnv) drop = drop || u == name;
    if (!drop) env.push_back(entry);
  }
  for (const auto& [k, v] : opts.SetEnv) env.push_back(k + "=" + v);
  // The programs under test remember trusted folders in a config directory of
  // the build's, never in the user's own.
  if (!opts.SetEnv.count("XDG_CONFIG_HOME")) {
    std::erase_if(env, [](const std::string& e) { return e.starts_with("XDG_CONFIG_HOME="); });
    env.push_back(std::string("XDG_CONFIG_HOME=") + QV_TEST_CONFIG_HOME);
  }
  return env;
}

}  // namespace

RunResult Run(const RunOptions& opts) {
  RunResult result;
  int in[2], out[2], err[2];
  // Close-on-exec matters for the child's copy of in[1]: if it survived, the child would hold its
  // own stdin open and never read end of file. The dup2 copies don't inherit the flag.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return result;
  std::vector<std::string> env = buildEnv(opts);
  // These arrays only point into opts.Argv and env, so both must stay unchanged until the exec.
  std::vector<char*> argv, envp;
  for (const auto& a : opts.Argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    if (opts.StdinText) {
      dup2(in[0], 0);
    } else {
      int devnull = open("/dev/null", O_RDONLY);
      dup2(devnull, 0);
    }
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (!opts.Cwd.empty() && chdir(opts.Cwd.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent. 127 means the exec
    // failed, 126 the directory change.
    _exit(127);
  }
  // The parent must drop its write ends, or the reads below would never see end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (opts.StdinText) {
    // Test inputs are small: one write fits the pipe.
    (void)!write(in[1], opts.StdinText->data(), opts.StdinText->size());
  }
  close(in[1]);

  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<int>(opts.TimeoutSeconds * 1000));
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.Out, &result.Err};
  int open = 2;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.TimedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    // An interrupted poll goes round again, with the time left worked out anew from the fixed
    // deadline.
    if (poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors, so a finished stream no longer wakes the loop.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.ExitCode = WIFEXITED(status) && !result.TimedOut ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace testsupport
