#pragma once

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "common/error.h"

namespace ipc {

// The interpreter that runs the daemon, or empty when there is none:
// QUOVARINE_PYTHON_PATH, the project's virtual environment (only in a trusted
// project: it is a program from the project), then python3 and python on the
// search path. `getenv` is injectable for tests.
std::string FindInterpreter(const std::string& projectRoot,
                            const std::function<const char*(const char*)>& getenv,
                            bool projectTrusted = true);

// The daemon's command line: the interpreter runs isolated (no working
// directory on the module path, no PYTHON* settings, no user site), trusted
// folder or not, so no module in the project is ever imported in place of the
// standard library's or the daemon's own, and the package is loaded from
// `packageDir` first.
std::vector<std::string> DaemonCommand(const std::string& python, const std::string& packageDir);

// The folder holding the daemon's package (one with quovarine/daemon.py), or
// empty when there is none. First `<dir of exePath>/../share/quovarine/python`,
// where the installation puts it beside `bin/`; then `sourceDir`, the source
// tree's daemon/ folder, which serves a binary run from its build tree.
std::string FindDaemonPackage(const std::string& exePath, const std::string& sourceDir);

// FindDaemonPackage for this program and the source tree it was built from.
std::string DaemonPackageDir();

// The daemon's environment: ours in order, without the two Python settings that
// the daemon needs, which are appended last. PYTHONPATH is `packageDir` (none
// when empty), for an interpreter wrapper that does not run isolated.
std::vector<std::string> DaemonEnvironment(const char* const* environ,
                                           const std::string& packageDir);

// A line a child wrote, made safe to show: escape sequences, control characters
// and invalid UTF-8 are taken out (tabs become spaces), trailing blanks dropped.
std::string CleanOutputLine(std::string_view raw);

// A log file in the project's state folder, `<projectRoot>/.quovarine/<name>`,
// kept under a size: when a write would pass `maxBytes`, the file is moved to
// `<name>.1` (replacing the older one) and a new one begun. A project may come
// with its own `.quovarine` made of links: the folder and the file are opened
// without following links, the file only when it is a plain file of its own,
// and the move happens inside the folder's descriptor.
class RotatingLog {
 public:
  // Null when the state folder or the file cannot be used safely; the folder
  // is created (mode 0700) when missing.
  static std::unique_ptr<RotatingLog> OpenInStateFolder(const std::string& projectRoot,
                                                        const std::string& name, size_t maxBytes);
  ~RotatingLog();
  RotatingLog(const RotatingLog&) = delete;
  RotatingLog& operator=(const RotatingLog&) = delete;

  // Appends the bytes as they are; once a write fails, the log stays silent.
  void Write(std::string_view data);

 private:
  RotatingLog(int dirFd, int fd, std::string name, size_t size, size_t maxBytes);
  bool rotate();

  int dirFd_;
  int fd_;
  std::string name_;
  size_t size_;
  size_t maxBytes_;
};

// Keeps the last lines a child writes to a pipe. A task of its own reads the
// pipe all the time, so the child never blocks on it; only the last kMaxLines
// lines, at most kMaxBytes in all, are kept.
class OutputTail {
 public:
  static constexpr size_t kMaxLines = 20;
  static constexpr size_t kMaxBytes = 4096;
  static constexpr size_t kMaxLineBytes = 1024;  // the rest of a longer line is dropped

  // Takes the read end over; everything read is also appended to `log` when
  // there is one.
  explicit OutputTail(int fd, std::unique_ptr<RotatingLog> log = nullptr);
  ~OutputTail();
  OutputTail(const OutputTail&) = delete;
  OutputTail& operator=(const OutputTail&) = delete;

  // Takes what the pipe holds now, then stops reading and closes it. Once the
  // child is gone, everything it wrote is kept after this. Idempotent.
  void Stop();

  // The kept lines, cleaned, oldest first; an unfinished last line included.
  std::vector<std::string> Lines() const;

 private:
  void run();
  void take(const char* data, size_t size);
  void keep(std::string line);

  int fd_;
  std::unique_ptr<RotatingLog> log_;  // used by the reading task only
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::mutex stopLock_;
  bool stopped_ = false;
  std::thread reader_;

  mutable std::mutex mu_;
  std::deque<std::string> lines_;
  size_t bytes_ = 0;
  std::string partial_;  // the unfinished line
};

// A child process that is reaped by a task of its own, so it never lingers as a
// zombie; a child still running when this is destroyed is killed.
class ChildProcess {
 public:
  // Starts `argv` (argv[0] looked up on PATH when it has no slash) with the
  // given environment, standard input and output taken from the two descriptors,
  // standard error from `stderrFd` (ours when -1), and every descriptor above 2
  // closed in the child. `onExit`, when given, runs on the reaping task once
  // the child has ended and been reaped; `killed` tells whether Kill ended it.
  static std::variant<std::unique_ptr<ChildProcess>, qv::Error> Spawn(
      const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdinFd,
      int stdoutFd, int stderrFd = -1, std::function<void(bool killed)> onExit = nullptr);

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  // Sends the kill signal unless the child has already been reaped.
  void Kill();
  // Waits until the child has been reaped.
  void Wait();

 private:
  ChildProcess(pid_t pid, std::function<void(bool killed)> onExit);
  void reap();

  pid_t pid_;
  std::function<void(bool killed)> onExit_;
  std::mutex mu_;
  bool reaped_ = false;
  bool killSent_ = false;
  std::thread reaper_;
};

}  // namespace ipc
