#include "ghost/process.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/scripted_daemon.h"

namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the length of a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(RunQuietTest, ExitStatusBecomesTheError) {
  struct Case {
    std::vector<std::string> Argv;
    std::optional<std::string> Want;
  };
  std::vector<Case> cases = {
      {{"true"}, std::nullopt},
      {{"sh", "-c", "echo to the void; echo and more >&2"}, std::nullopt},
      {{"false"}, "exit status 1"},
      {{"sh", "-c", "exit 7"}, "exit status 7"},
      {{"sh", "-c", "kill -9 $$"}, "killed by signal 9"},
      {{"qv-no-such-program"}, "qv-no-such-program: executable file not found in $PATH"},
      {{}, "no program to run"},
  };
  for (const auto& c : cases) {
    qv::MaybeError err = ghost::RunQuiet(c.Argv);
    ASSERT_EQ(err.has_value(), c.Want.has_value()) << ::testing::PrintToString(c.Argv);
    if (err) {
      EXPECT_EQ(err->Text(), *c.Want);
    }
  }
}

// The child sees /dev/null on its standard streams, none of our descriptors,
// no blocked signals and no ignored ones.
TEST(RunQuietTest, ChildStartsClean) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  auto oldPipe = ::signal(SIGPIPE, SIG_IGN);

  // The mask and the ignored set are hexadecimal bit sets, bit n-1 for signal n.
  std::string check =
      "for fd in 0 1 2; do [ \"$(readlink /proc/$$/fd/$fd)\" = /dev/null ] || exit 1; done;"
      "[ ! -e /proc/$$/fd/" +
      std::to_string(fds[0]) +
      " ] || exit 2;"
      "[ ! -e /proc/$$/fd/" +
      std::to_string(fds[1]) +
      " ] || exit 3;"
      "blocked=$(sed -n 's/^SigBlk:[[:space:]]*//p' /proc/$$/status);"
      "ignored=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status);"
      "[ $((0x$blocked & (1 << (" +
      std::to_string(SIGUSR1) +
      " - 1)))) -eq 0 ] || exit 4;"
      "[ $((0x$ignored & (1 << (" +
      std::to_string(SIGPIPE) + " - 1)))) -eq 0 ] || exit 5";
  qv::MaybeError err = ghost::RunQuiet({"sh", "-c", check});

  ::signal(SIGPIPE, oldPipe);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_FALSE(err.has_value()) << err->Text();
}

TEST(FindOnPathTest, FindsOnlyExecutableFiles) {
  testsupport::TempDir dir;
  fs::path a = dir.Path() / "a";
  fs::path b = dir.Path() / "b";
  testsupport::WriteFile(a / "prog", "#!/bin/sh\n", true);
  testsupport::WriteFile(a / "plain", "not executable");
  testsupport::WriteFile(b / "plain", "#!/bin/sh\n", true);
  fs::create_directories(a / "dir");
  ScopedEnv path("PATH", a.string() + ":" + b.string());

  EXPECT_EQ(ghost::FindOnPath("prog"), (a / "prog").string());
  EXPECT_EQ(ghost::FindOnPath("plain"), (b / "plain").string());  // the first is not executable
  EXPECT_EQ(ghost::FindOnPath("dir"), "");
  EXPECT_EQ(ghost::FindOnPath("missing"), "");
  EXPECT_EQ(ghost::FindOnPath(""), "");
  EXPECT_EQ(ghost::FindOnPath((a / "prog").string()), (a / "prog").string());
  EXPECT_EQ(ghost::FindOnPath((a / "plain").string()), "");

  // An empty element would stand for the working directory, where a project
  // may hold a file named like the program: it is not searched.
  ScopedEnv cwdPath("PATH", "/nonexistent::");
  fs::path oldCwd = fs::current_path();
  fs::current_path(a);
  std::string found = ghost::FindOnPath("prog");
  fs::current_path(oldCwd);
  EXPECT_EQ(found, "");
}

}  // namespace
