#include "browser/cdp/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace cdp {
namespace {

struct SpawnJob {
  const std::vector<std::string>* Argv = nullptr;
  const std::vector<std::string>* Env = nullptr;
  int ControlFd = -1;
  pid_t Pid = -1;
  int Err = 0;
  bool Done = false;
};

// Runs only async-signal-safe calls: the parent has other threads.
[[noreturn]] void childAfterFork(pid_t parent, char* const* argv, char* const* envp, int controlFd,
                                 int devNull, int errWrite) {
  ::setpgid(0, 0);
  // The parent is the launcher thread, which lives as long as the process.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);

  // Lift everything above 9 first so the final places cannot collide.
  int control = ::fcntl(controlFd, F_DUPFD, 10);
  int null = ::fcntl(devNull, F_DUPFD, 10);
  int err = ::fcntl(errWrite, F_DUPFD_CLOEXEC, 10);
  if (control < 0 || null < 0 || err < 0) ::_exit(127);
  ::dup2(null, 0);
  ::dup2(null, 1);
  ::dup2(null, 2);
  ::dup2(control, 3);
  ::dup2(control, 4);
  ::dup3(err, 5, O_CLOEXEC);
  if (::syscall(SYS_close_range, 6U, ~0U, 0U) != 0) {
    for (int fd = 6; fd < 4096; ++fd) ::close(fd);
  }

  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  ::execve(argv[0], argv, envp);
  int code = errno;
  ssize_t ignored = ::write(5, &code, sizeof code);
  (void)ignored;
  ::_exit(127);
}

void spawn(SpawnJob& job) {
  std::vector<char*> args;
  for (const auto& a : *job.Argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : *job.Env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  int errPipe[2];
  if (devNull < 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    job.Err = errno;
    if (devNull >= 0) ::close(devNull);
    return;
  }
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0)
    childAfterFork(parent, args.data(), envp.data(), job.ControlFd, devNull, errPipe[1]);
  int forkErr = errno;
  ::close(devNull);
  ::close(errPipe[1]);
  if (pid < 0) {
    ::close(errPipe[0]);
    job.Err = forkErr;
    return;
  }
  // The pipe closes on a successful exec; otherwise it carries the errno.
  int code = 0;
  ssize_t n;
  while ((n = ::read(errPipe[0], &code, sizeof code)) < 0 && errno == EINTR) {
  }
  ::close(errPipe[0]);
  if (n == static_cast<ssize_t>(sizeof code)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    job.Err = code;
    return;
  }
  job.Pid = pid;
}

// Forks every browser from one thread that lives as long as the process: the
// kernel's parent-death signal follows the forking thread, not the process,
// so a browser forked from a short-lived task would be killed with it.
class Launcher {
 public:
  static Launcher& Get() {
    static Launcher* const launcher = new Launcher();  // never destroyed: see run()
    return *launcher;
  }

  void Run(SpawnJob& job) {
    std::unique_lock lock(mu_);
    jobs_.push_back(&job);
    cv_.notify_all();
    cv_.wait(lock, [&] { return job.Done; });
  }

 private:
  Launcher() {
    std::thread([this] { run(); }).detach();
  }

  // Waits for jobs until the process ends.
  [[noreturn]] void run() {
    for (;;) {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return !jobs_.empty(); });
      SpawnJob* job = jobs_.front();
      jobs_.pop_front();
      lock.unlock();
      spawn(*job);
      lock.lock();
      job->Done = true;
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<SpawnJob*> jobs_;
};

}  // namespace

std::variant<std::unique_ptr<BrowserProcess>, qv::Error> BrowserProcess::Start(
    const std::vector<std::string>& argv, const std::vector<std::string>& env, int controlFd) {
  if (argv.empty()) return qv::Error("no browser executable");
  SpawnJob job;
  job.Argv = &argv;
  job.Env = &env;
  job.ControlFd = controlFd;
  Launcher::Get().Run(job);
  if (job.Pid < 0) return qv::Error("exec " + argv[0] + ": " + std::strerror(job.Err));
  return std::unique_ptr<BrowserProcess>(new BrowserProcess(job.Pid));
}

BrowserProcess::~BrowserProcess() {
  Stop(Duration(0));
}

bool BrowserProcess::WaitExit(Duration timeout) {
  if (reaped_) return true;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    siginfo_t info{};
    int rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc == 0 && info.si_pid == pid_) return true;
    if (rc < 0 && errno != EINTR) return true;  // not our child any more
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void BrowserProcess::Stop(Duration grace) {
  if (reaped_) return;
  WaitExit(grace);
  // The leader is not reaped yet, so its group id cannot have been reused.
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);  // in case it never became a group leader
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

}  // namespace cdp
