#include "sandbox.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "ghost/process.h"

namespace ghosttest {

namespace {

// Records its pid, $0 and arguments, NUL-separated, in a file of its own,
// then writes to both streams; waits while the gate file exists. Some tasks
// (the last argument, after the session's flags) change what it does next:
//   "exit N"   exits with status N at once;
//   "partial"  writes text without a final line feed and exits;
//   "ask N"    N times asks permission as the console does, reads the answer
//              from its terminal, waits while the gate file exists and
//              writes "jawaban: ANSWER".
constexpr const char* kStub = R"sh(#!/bin/sh
rec=$(mktemp "$QV_STUB_RECORDS/.call.XXXXXX") || exit 1
printf '%s\0' "$$" "$0" "$@" > "$rec"
mv "$rec" "$rec.done"
echo "agent $$ starts"
echo "agent $$ complains" >&2
for task; do :; done
case "$task" in
"exit "*) exit "${task#exit }" ;;
partial) printf 'tanpa akhir baris'; exit 0 ;;
"ask "*)
  n=${task#ask }
  while [ "$n" -gt 0 ]; do
    printf '  Izinkan? [Y/n]: '
    IFS= read -r answer
    while [ -e "$QV_STUB_GATE" ]; do sleep 0.02; done
    echo "jawaban: $answer"
    n=$((n - 1))
  done
  ;;
esac
while [ -e "$QV_STUB_GATE" ]; do sleep 0.02; done
echo "agent $$ ends"
)sh";

// Records each call (argument count, then the arguments) and passes it on,
// unless the subcommand is the one that should fail.
constexpr const char* kTmuxWrapper = R"sh(#!/bin/sh
{ printf '%s\0' "$#"; printf '%s\0' "$@"; } >> "$QV_TMUX_CALLS"
if [ -f "$QV_TMUX_FAIL" ] && [ "$(cat "$QV_TMUX_FAIL")" = "$1" ]; then exit 3; fi
exec "$QV_REAL_TMUX" "$@"
)sh";

// Start-up files are skipped: a login profile may reset PATH.
constexpr const char* kBashOnce = R"sh(#!/bin/sh
export PROMPT_COMMAND='[ -n "$qv_once" ] && exit; qv_once=1'
export HISTFILE=
exec /bin/bash --norc --noprofile -i
)sh";

constexpr const char* kDashStays = R"sh(#!/bin/sh
unset ENV
exec /bin/sh -i
)sh";

}  // namespace

std::vector<std::string> SplitNul(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::optional<std::string> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

Sandbox::Sandbox(Shell shell) {
  const fs::path& d = dir_.Path();
  root_ = d / "project";
  bin_ = d / "bin";
  wrap_ = d / "wrap";
  records_ = d / "records";
  gate_ = d / "gate";
  calls_ = d / "tmux-calls";
  fail_ = d / "tmux-fail";
  fs::create_directories(root_);
  fs::create_directories(records_);
  fs::create_directories(d / "tmux");

  realTmux_ = ghost::FindOnPath("tmux");
  if (realTmux_.empty()) throw std::runtime_error("tmux is not installed");
  testsupport::WriteFile(bin_ / "quovarine", kStub, true);
  testsupport::WriteFile(wrap_ / "tmux", kTmuxWrapper, true);
  fs::path shellPath = d / "shell";
  testsupport::WriteFile(shellPath, shell == Shell::kBashOnce ? kBashOnce : kDashStays, true);

  const char* path = ::getenv("PATH");
  normalPath_ = wrap_.string() + ":" + bin_.string() + ":" + (path ? path : "/usr/bin:/bin");
  std::map<std::string, std::optional<std::string>> env = {
      {"PATH", normalPath_},
      {"SHELL", shellPath.string()},
      {"TMUX_TMPDIR", (d / "tmux").string()},
      {"TMUX", std::nullopt},  // inside tmux, plain tmux commands would go to that server
      {"QV_STUB_RECORDS", records_.string()},
      {"QV_STUB_GATE", gate_.string()},
      {"QV_TMUX_CALLS", calls_.string()},
      {"QV_TMUX_FAIL", fail_.string()},
      {"QV_REAL_TMUX", realTmux_},
  };
  for (const auto& [name, value] : env) {
    const char* old = ::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  // Keeps the server up between agents: a server that is shutting down after
  // its last session may refuse the next new-session.
  NewSession("keep-alive");
}

Sandbox::~Sandbox() {
  realTmux({"kill-server"});
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

void Sandbox::CopyStubTo(const fs::path& path) const {
  testsupport::WriteFile(path, kStub, true);
}

void Sandbox::Hold() {
  testsupport::WriteFile(gate_, "");
}

void Sandbox::Release() {
  fs::remove(gate_);
}

std::vector<StubCall> Sandbox::StubCalls() const {
  std::vector<StubCall> calls;
  for (const auto& entry : fs::directory_iterator(records_)) {
    if (entry.path().extension() != ".done") continue;
    std::vector<std::string> parts = SplitNul(ReadFile(entry.path()).value_or(""));
    if (parts.empty()) continue;
    calls.push_back(StubCall{parts[0], std::vector<std::string>(parts.begin() + 1, parts.end())});
  }
  return calls;
}

std::vector<std::vector<std::string>> Sandbox::TmuxCalls() const {
  std::vector<std::string> parts = SplitNul(ReadFile(calls_).value_or(""));
  std::vector<std::vector<std::string>> calls;
  for (size_t i = 0; i < parts.size();) {
    size_t count = std::stoul(parts[i++]);
    calls.emplace_back(parts.begin() + i, parts.begin() + std::min(parts.size(), i + count));
    i += count;
  }
  return calls;
}

void Sandbox::FailTmux(const std::string& subcommand) {
  if (subcommand.empty()) {
    fs::remove(fail_);
  } else {
    testsupport::WriteFile(fail_, subcommand);
  }
}

void Sandbox::HideTmux(bool hidden) {
  ::setenv("PATH", hidden ? bin_.c_str() : normalPath_.c_str(), 1);
}

bool Sandbox::realTmux(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{realTmux_};
  argv.insert(argv.end(), args.begin(), args.end());
  return !ghost::RunQuiet(argv).has_value();
}

bool Sandbox::SessionExists(const std::string& name) const {
  return realTmux({"has-session", "-t", "=" + name});  // exactly this name
}

void Sandbox::KillSession(const std::string& name) const {
  realTmux({"kill-session", "-t", "=" + name});
}

void Sandbox::NewSession(const std::string& name) const {
  if (!realTmux({"new-session", "-d", "-s", name, "-c", root_.string()})) {
    throw std::runtime_error("cannot create session " + name);
  }
}

}  // namespace ghosttest
