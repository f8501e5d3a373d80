#include "support/pty_program.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace testsupport {

PtyProgram::PtyProgram(const Options& opts) : screen_(opts.rows, opts.cols) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(opts.rows);
  ws.ws_col = static_cast<unsigned short>(opts.cols);
  std::vector<char*> argv;
  for (const auto& a : opts.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_ = forkpty(&master_, nullptr, nullptr, &ws);
  if (pid_ == 0) {
    setenv("TERM", "xterm-256color", 1);
    setenv("COLORTERM", "truecolor", 1);
    unsetenv("NO_COLOR");
    for (const auto& name : opts.unsetEnv) unsetenv(name.c_str());
    for (const auto& [k, v] : opts.setEnv) setenv(k.c_str(), v.c_str(), 1);
    if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
}

PtyProgram::~PtyProgram() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

bool PtyProgram::WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    pump(20);
  }
  return true;
}

bool PtyProgram::WaitForText(const std::string& text) {
  return WaitFor([&] { return screen_.Contains(text); });
}

void PtyProgram::Key(VTermKey key, VTermModifier mod) {
  vterm_keyboard_key(screen_.Handle(), key, mod);
  flush();
}

void PtyProgram::Char(uint32_t c, VTermModifier mod) {
  vterm_keyboard_unichar(screen_.Handle(), c, mod);
  flush();
}

void PtyProgram::Type(const std::string& ascii) {
  for (char c : ascii) Char(static_cast<unsigned char>(c));
}

void PtyProgram::Send(const std::string& bytes) {
  [[maybe_unused]] auto n = write(master_, bytes.data(), bytes.size());
}

int PtyProgram::WaitExit() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      pump(0);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    pump(20);
  }
  return -1;
}

void PtyProgram::flush() {
  Send(screen_.TakeOutput());
}

void PtyProgram::pump(int timeoutMs) {
  pollfd p{master_, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return;
  char buf[16384];
  const auto n = read(master_, buf, sizeof buf);
  if (n > 0) screen_.Write(std::string_view(buf, static_cast<size_t>(n)));
  const auto replies = screen_.TakeOutput();
  if (!replies.empty()) Send(replies);
}

}  // namespace testsupport
