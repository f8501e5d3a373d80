// The real binary on a pseudo-terminal: time to its first frame, and what it
// costs while it sits idle. The binary is this build's (QV_BINARY), or the one
// QV_BENCH_BINARY names, to set two builds side by side; run from the build
// tree, it takes the daemon from the source tree, so nothing needs installing.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

struct Session {
  pid_t Pid = -1;
  int Master = -1;

  Session() {
    winsize ws{};
    ws.ws_row = 40;
    ws.ws_col = 140;
    Pid = forkpty(&Master, nullptr, nullptr, &ws);
    if (Pid == 0) {
      setenv("TERM", "xterm-256color", 1);
      setenv("COLORTERM", "truecolor", 1);
      const char* other = getenv("QV_BENCH_BINARY");
      const char* binary = other != nullptr && *other != '\0' ? other : QV_BINARY;
      execl(binary, binary, "--trust", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Session() {
    kill(Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);
    close(Master);
  }

  // Reads output for up to `ms`; returns what arrived.
  std::string drain(int ms) {
    std::string out;
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
      pollfd p{Master, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[65536];
      ssize_t n = read(Master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
};

// CPU time of every thread of a process, in nanoseconds, from each thread's
// /proc/<pid>/task/<tid>/schedstat: the process-level schedstat counts the
// main thread only, and utime/stime in /proc/<pid>/stat move in 10 ms ticks.
// A thread's file goes with the thread, so the last value seen for each one
// is kept: sampling often bounds what a thread that ends in the window loses.
class CpuMeter {
 public:
  explicit CpuMeter(pid_t pid) : dir_("/proc/" + std::to_string(pid) + "/task") {}

  void Sample() {
    DIR* d = opendir(dir_.c_str());
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream in(dir_ + "/" + e->d_name + "/schedstat");
      uint64_t ns = 0;
      if (in >> ns) last_[e->d_name] = ns;
    }
    closedir(d);
  }

  // Starts the window: what the threads used so far is left out.
  void Start() {
    Sample();
    base_ = last_;
  }

  double SecondsSinceStart() {
    Sample();
    uint64_t ns = 0;
    for (const auto& [tid, used] : last_) {
      auto b = base_.find(tid);
      ns += used - (b != base_.end() ? b->second : 0);
    }
    return static_cast<double>(ns) / 1e9;
  }

 private:
  std::string dir_;
  std::map<std::string, uint64_t> last_;
  std::map<std::string, uint64_t> base_;
};

// Reads the session's output until every needle has appeared (or a second
// passes with nothing new).
void waitFor(Session& s, std::initializer_list<const char*> needles) {
  std::string seen;
  const auto missing = [&] {
    for (const char* needle : needles) {
      if (seen.find(needle) == std::string::npos) return true;
    }
    return false;
  };
  while (missing()) {
    pollfd p{s.Master, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) break;
    char buf[65536];
    ssize_t n = read(s.Master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
}

// From the start of the process to the first frame on the terminal; the
// daemon starts in the background meanwhile.
void BM_FirstFrame(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    Session s;
    waitFor(s, {"\x1b[?1049h", "Menghubungkan"});
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}

// From the start of the process to the welcome that follows the agent's
// answer to agent.init: what the daemon's start-up costs, tool servers in
// the settings file included.
void BM_AgentReady(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    Session s;
    waitFor(s, {"Selamat datang"});
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}

// CPU used by the idle interface over 60 s, as a share of one core. At the
// target of 0.1% that is 60 ms in all, so it is counted in nanoseconds.
void BM_IdleCpu(benchmark::State& state) {
  constexpr int kWindowSeconds = 60;
  for (auto _ : state) {
    Session s;
    s.drain(5000);  // connected and settled
    CpuMeter meter(s.Pid);
    meter.Start();
    const auto start = Clock::now();
    uint64_t bytes = 0;
    for (int i = 0; i < kWindowSeconds * 4; ++i) {
      bytes += s.drain(250).size();
      meter.Sample();
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["cpu_percent_of_one_core"] = meter.SecondsSinceStart() / wall * 100;
    state.counters["bytes_written_per_s"] = static_cast<double>(bytes) / wall;
  }
}

// The front end's own memory once it has connected and drawn its first
// frames and sits idle (the daemon is a process of its own).
void BM_IdleMemory(benchmark::State& state) {
  for (auto _ : state) {
    Session s;
    s.drain(3000);
    std::ifstream status("/proc/" + std::to_string(s.Pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      for (const char* key : {"VmRSS:", "VmHWM:"}) {
        if (line.rfind(key, 0) == 0) {
          state.counters[std::string(key, std::strlen(key) - 1) + "_kib"] =
              std::stod(line.substr(std::strlen(key)));
        }
      }
    }
  }
}

}  // namespace

BENCHMARK(BM_IdleMemory)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_FirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_AgentReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_IdleCpu)->Unit(benchmark::kSecond)->Iterations(1);

BENCHMARK_MAIN();
