// The real binary on a pseudo-terminal: time to its first frame, and what it
// costs while it sits idle with its spinner running. Needs the installed
// daemon (the set-up script installs it).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

struct Session {
  pid_t pid = -1;
  int master = -1;

  Session() {
    winsize ws{};
    ws.ws_row = 40;
    ws.ws_col = 140;
    pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
      setenv("TERM", "xterm-256color", 1);
      setenv("COLORTERM", "truecolor", 1);
      execl(QV_BINARY, QV_BINARY, "--trust", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Session() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(master);
  }

  // Reads output for up to `ms`; returns what arrived.
  std::string drain(int ms) {
    std::string out;
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[65536];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

  // User plus system CPU time of the front end process, in seconds.
  double cpuSeconds() const {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string f;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
      if (i == 14) utime = std::stod(f);
      if (i == 15) stime = std::stod(f);
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
};

// From the start of the process to the first frame on the terminal; the
// daemon starts in the background meanwhile.
void BM_FirstFrame(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    Session s;
    std::string seen;
    while (seen.find("\x1b[?1049h") == std::string::npos ||
           seen.find("Menghubungkan") == std::string::npos) {
      pollfd p{s.master, POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) break;
      char buf[65536];
      ssize_t n = read(s.master, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<size_t>(n));
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}

// CPU used by the idle interface over 30 s, as a share of one core.
void BM_IdleCpu(benchmark::State& state) {
  for (auto _ : state) {
    Session s;
    s.drain(3000);  // connected and settled
    const double before = s.cpuSeconds();
    s.drain(30000);
    state.counters["cpu_percent_of_one_core"] = (s.cpuSeconds() - before) / 30.0 * 100;
  }
}

}  // namespace

BENCHMARK(BM_FirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_IdleCpu)->Unit(benchmark::kSecond)->Iterations(1);

BENCHMARK_MAIN();
