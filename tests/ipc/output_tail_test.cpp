// The daemon's error output: the tail kept of it over a real pipe, and what a
// client shows of it when the daemon dies while starting.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ipc/client.h"
#include "ipc/process.h"
#include "support/scripted_daemon.h"

namespace ipc {
namespace {

struct Pipe {
  int Read = -1;
  int Write = -1;
  Pipe() {
    int fds[2];
    if (::pipe(fds) == 0) Read = fds[0], Write = fds[1];
  }
  ~Pipe() { closeWrite(); }
  void closeWrite() {
    if (Write >= 0) ::close(Write);
    Write = -1;
  }
  // Blocks while the pipe is full: it returns only if somebody reads.
  void put(const std::string& data) const {
    for (size_t at = 0; at < data.size();) {
      ssize_t n = ::write(Write, data.data() + at, data.size() - at);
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
    const char* Name;
    std::string Written;
    std::vector<std::string> Want;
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
    SCOPED_TRACE(c.Name);
    Pipe p;
    ASSERT_GE(p.Read, 0);
    OutputTail tail(p.Read);
    p.put(c.Written);
    p.closeWrite();
    tail.Stop();
    EXPECT_EQ(tail.Lines(), c.Want);
  }
}

// A grandchild may hold the pipe open after the child is gone: stopping takes
// what the pipe holds and returns, and the read end is closed.
TEST(OutputTail, StopTakesWhatIsWrittenEvenWhileTheWriterStaysOpen) {
  ::signal(SIGPIPE, SIG_IGN);
  Pipe p;
  ASSERT_GE(p.Read, 0);
  OutputTail tail(p.Read);
  p.put("first\nsecond");
  tail.Stop();
  EXPECT_EQ(tail.Lines(), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(::write(p.Write, "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  tail.Stop();  // again: nothing left to do
  EXPECT_EQ(tail.Lines(), (std::vector<std::string>{"first", "second"}));
}

TEST(OutputTail, ReadWhileTheChildWrites) {
  Pipe p;
  ASSERT_GE(p.Read, 0);
  OutputTail tail(p.Read);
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

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// What test.stderr writes: `count` numbered lines of `width` bytes.
std::string stderrLines(int count, int width) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    std::string line = std::to_string(i) + " ";
    line.append(static_cast<size_t>(width) - line.size(), 'e');
    out += line + "\n";
  }
  return out;
}

// Runs the scripted daemon in `root`, has it write `count` lines of `width`
// bytes on its standard error, and stops it; once the client is gone, all it
// wrote has been taken.
void writeThroughADaemon(const fs::path& root, int count, int width) {
  testsupport::ScriptedDaemon daemon;
  daemon.ExportShimEnv();
  auto client = NewClient(std::make_shared<IPCCallbacks>());
  auto err = client->Start(root.string(), "", nlohmann::json::object());
  ASSERT_FALSE(err) << err->Text();
  std::string reply;
  err = client->Call("test.stderr", {{"count", count}, {"width", width}}, &reply);
  ASSERT_FALSE(err) << err->Text();
  ASSERT_EQ(reply, "written");
  client.reset();
  EXPECT_TRUE(noChildrenLeft());
}

TEST(DaemonLog, StandardErrorIsAppendedToTheStateFolderLog) {
  testsupport::TempDir project;
  writeThroughADaemon(project.Path(), 3, 10);
  const fs::path state = project.Path() / ".quovarine";
  EXPECT_EQ(readFile(state / "daemon.log"), stderrLines(3, 10));
  struct stat st {};
  ASSERT_EQ(::lstat(state.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A second run appends.
  writeThroughADaemon(project.Path(), 2, 12);
  EXPECT_EQ(readFile(state / "daemon.log"), stderrLines(3, 10) + stderrLines(2, 12));
}

// A project may bring its own .quovarine made of links or odd files: the log
// is then not written, nothing is written through, and the in-memory tail
// still makes the start-up failure text.
TEST(DaemonLog, LinksAndOddFilesAreNeverWrittenThrough) {
  testsupport::TempDir bin;
  const auto python = bin.Path() / "python3";
  testsupport::WriteFile(python,
                         "#!/bin/sh\n"
                         "echo 'first line' >&2\n"
                         "echo 'last line' >&2\n"
                         "exit 1\n",
                         true);
  struct Case {
    const char* Name;
    const char* Planted;  // relative to the project
    std::function<void(const fs::path& project, const fs::path& outside)> Plant;
  };
  const Case cases[] = {
      {"state folder is a link", ".quovarine",
       [](const fs::path& project, const fs::path& outside) {
         fs::create_directory_symlink(outside, project / ".quovarine");
       }},
      {"state folder is a file", ".quovarine",
       [](const fs::path& project, const fs::path&) {
         testsupport::WriteFile(project / ".quovarine", "keep");
       }},
      {"log is a link", ".quovarine/daemon.log",
       [](const fs::path& project, const fs::path& outside) {
         fs::create_directory(project / ".quovarine");
         fs::create_symlink(outside / "victim", project / ".quovarine" / "daemon.log");
       }},
      {"log is a hard link", ".quovarine/daemon.log",
       [](const fs::path& project, const fs::path& outside) {
         fs::create_directory(project / ".quovarine");
         fs::create_hard_link(outside / "victim", project / ".quovarine" / "daemon.log");
       }},
      {"log is a FIFO", ".quovarine/daemon.log",
       [](const fs::path& project, const fs::path&) {
         fs::create_directory(project / ".quovarine");
         ASSERT_EQ(::mkfifo((project / ".quovarine" / "daemon.log").c_str(), 0600), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    testsupport::TempDir project;
    testsupport::TempDir outside;
    testsupport::WriteFile(outside.Path() / "victim", "keep");
    c.Plant(project.Path(), outside.Path());
    const fs::path planted = project.Path() / c.Planted;
    const auto kind = fs::symlink_status(planted).type();

    setenv("QUOVARINE_PYTHON_PATH", python.c_str(), 1);
    auto client = NewClient(std::make_shared<IPCCallbacks>());
    auto err = client->Start(project.Path().string(), "", nlohmann::json::object());
    unsetenv("QUOVARINE_PYTHON_PATH");
    ASSERT_TRUE(err);
    EXPECT_NE(err->Text().find("Pesan terakhir daemon:\n  first line\n  last line\n"),
              std::string::npos)
        << err->Text();
    client.reset();
    EXPECT_TRUE(noChildrenLeft());

    EXPECT_EQ(fs::symlink_status(planted).type(), kind);
    EXPECT_EQ(readFile(outside.Path() / "victim"), "keep");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside.Path()), fs::directory_iterator()), 1);
    if (kind == fs::file_type::regular) {
      EXPECT_EQ(readFile(planted), "keep");
    }
  }
}

// The log never grows past its size: the older part moves to daemon.log.1
// (replacing whatever was there, a link included, without following it).
TEST(DaemonLog, RotationBoundsTheSize) {
  testsupport::TempDir project;
  testsupport::TempDir outside;
  testsupport::WriteFile(outside.Path() / "victim", "keep");
  const fs::path state = project.Path() / ".quovarine";
  fs::create_directory(state);
  fs::create_symlink(outside.Path() / "victim", state / "daemon.log.1");

  constexpr int kCount = 10000;
  constexpr int kWidth = 199;  // 2,000,000 bytes with the line feeds: about two files' worth
  writeThroughADaemon(project.Path(), kCount, kWidth);

  const std::string written = stderrLines(kCount, kWidth);
  ASSERT_GT(written.size(), Client::kDaemonLogMaxBytes);
  ASSERT_LE(written.size(), 2 * Client::kDaemonLogMaxBytes);
  const std::string current = readFile(state / "daemon.log");
  const std::string older = readFile(state / "daemon.log.1");
  EXPECT_LE(current.size(), Client::kDaemonLogMaxBytes);
  EXPECT_EQ(older.size(), Client::kDaemonLogMaxBytes);
  EXPECT_FALSE(fs::is_symlink(state / "daemon.log.1"));
  EXPECT_EQ(older + current, written);
  EXPECT_EQ(readFile(outside.Path() / "victim"), "keep");
}

}  // namespace
}  // namespace ipc
