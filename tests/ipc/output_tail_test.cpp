// The daemon's error output: the tail kept of it over a real pipe, and what a
// client shows of it when the daemon dies while starting.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ipc/client.h"
#include "ipc/process.h"
#include "support/scripted_daemon.h"

namespace ipc {
namespace {

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (::pipe(fds) == 0) read = fds[0], write = fds[1];
  }
  ~Pipe() { closeWrite(); }
  void closeWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
  // Blocks while the pipe is full: it returns only if somebody reads.
  void put(const std::string& data) const {
    for (size_t at = 0; at < data.size();) {
      ssize_t n = ::write(write, data.data() + at, data.size() - at);
      ASSERT_GT(n, 0) << std::strerror(errno);
      at += static_cast<size_t>(n);
    }
  }
};

std::string numbered(int from, int to, size_t width = 0) {
  std::string out;
  for (int i = from; i < to; ++i) {
    std::string line = "line " + std::to_string(i);
    if (line.size() < width) line.append(width - line.size(), '.');
    out += line + "\n";
  }
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    size_t eol = text.find('\n', at);
    out.push_back(text.substr(at, eol - at));
    at = eol + 1;
  }
  return out;
}

TEST(OutputTail, KeepsTheLastLinesWithinItsBounds) {
  const struct {
    const char* name;
    std::string written;
    std::vector<std::string> want;
  } cases[] = {
      {"a few lines", "Traceback:\n  File x\nError: y\n", {"Traceback:", "  File x", "Error: y"}},
      {"the last twenty lines", numbered(0, 25), lines(numbered(5, 25))},
      {"the last lines within the byte bound", numbered(0, 10, 600), lines(numbered(4, 10, 600))},
      {"a long line is cut",
       std::string(5000, 'x') + "\nend\n",
       {std::string(OutputTail::kMaxLineBytes, 'x'), "end"}},
      {"an unfinished last line", "a\nb", {"a", "b"}},
      {"blank lines and bare escapes dropped, CRLF ends a line",
       "a\r\n\n   \n\x1b[0m\n\x1b[31mb\x1b[0m\r\n",
       {"a", "b"}},
      // Far more than a pipe holds: the writer returns only because the tail
      // reads all the time.
      {"megabytes of output", numbered(0, 200000), lines(numbered(199980, 200000))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe p;
    ASSERT_GE(p.read, 0);
    OutputTail tail(p.read);
    p.put(c.written);
    p.closeWrite();
    tail.Stop();
    EXPECT_EQ(tail.Lines(), c.want);
  }
}

// A grandchild may hold the pipe open after the child is gone: stopping takes
// what the pipe holds and returns, and the read end is closed.
TEST(OutputTail, StopTakesWhatIsWrittenEvenWhileTheWriterStaysOpen) {
  ::signal(SIGPIPE, SIG_IGN);
  Pipe p;
  ASSERT_GE(p.read, 0);
  OutputTail tail(p.read);
  p.put("first\nsecond");
  tail.Stop();
  EXPECT_EQ(tail.Lines(), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(::write(p.write, "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  tail.Stop();  // again: nothing left to do
  EXPECT_EQ(tail.Lines(), (std::vector<std::string>{"first", "second"}));
}

TEST(OutputTail, ReadWhileTheChildWrites) {
  Pipe p;
  ASSERT_GE(p.read, 0);
  OutputTail tail(p.read);
  std::thread writer([&] { p.put(numbered(0, 20000)); });
  for (int i = 0; i < 200; ++i) {
    auto seen = tail.Lines();
    ASSERT_LE(seen.size(), OutputTail::kMaxLines);
    for (const auto& line : seen) ASSERT_EQ(line.rfind("line ", 0), 0u) << line;
  }
  writer.join();
  p.closeWrite();
  tail.Stop();
  EXPECT_EQ(tail.Lines(), lines(numbered(19980, 20000)));
}

bool noChildrenLeft() {
  errno = 0;
  return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// An interpreter that cannot run the daemon: two lines on standard error, one
// of them coloured, and exit status 1, without reading anything.
TEST(DaemonStderr, ADaemonDyingAtStartShowsItsLastLinesAndAHint) {
  testsupport::TempDir dir;
  const auto python = dir.Path() / "python3";
  testsupport::WriteFile(
      python,
      "#!/bin/sh\n"
      "echo 'Traceback (most recent call last):' >&2\n"
      "printf '\\033[31mModuleNotFoundError: No module named quovarine\\033[0m\\n' >&2\n"
      "exit 1\n",
      true);
  setenv("QUOVARINE_PYTHON_PATH", python.c_str(), 1);
  auto client = NewClient(std::make_shared<IPCCallbacks>());
  auto err = client->Start(dir.Path().string(), "", nlohmann::json::object());
  unsetenv("QUOVARINE_PYTHON_PATH");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text(),
            "gagal inisialisasi agen: daemon process exited or disconnected\n"
            "Pesan terakhir daemon:\n"
            "  Traceback (most recent call last):\n"
            "  ModuleNotFoundError: No module named quovarine\n"
            "Petunjuk: atur QUOVARINE_PYTHON_PATH ke python3 (3.9+) yang bisa menjalankan daemon.");
  EXPECT_EQ(client->StderrTail(),
            "Traceback (most recent call last):\nModuleNotFoundError: No module named quovarine");
  client.reset();
  EXPECT_TRUE(noChildrenLeft());
}

// A daemon that writes far more on standard error than a pipe holds goes on
// answering: the client reads that output all the time and keeps only its end.
TEST(DaemonStderr, AChattyDaemonIsNeverBlocked) {
  testsupport::ScriptedDaemon daemon;
  daemon.ExportShimEnv();
  auto client = NewClient(std::make_shared<IPCCallbacks>());
  auto err = client->Start(daemon.Dir().string(), "", nlohmann::json::object());
  ASSERT_FALSE(err) << err->Text();
  EXPECT_EQ(client->StderrTail(), "");
  std::string reply;
  err = client->Call("test.stderr", {{"count", 20000}, {"width", 200}}, &reply);
  ASSERT_FALSE(err) << err->Text();
  EXPECT_EQ(reply, "written");
  const std::string tail = client->StderrTail();
  EXPECT_LE(tail.size(), OutputTail::kMaxBytes + OutputTail::kMaxLineBytes + OutputTail::kMaxLines);
  client->Close();
  client.reset();
  EXPECT_TRUE(noChildrenLeft());
}

}  // namespace
}  // namespace ipc
