// The real binary on a pseudo-terminal of 120x40 while a long Markdown reply
// streams in: how long until the reply's last line is on the screen, what the
// front end spends on it, and how soon a key typed meanwhile shows. The model
// is the fake chat completions endpoint on loopback (bench/stream_reply.py),
// the agent the daemon of the source tree. The screen is libvterm's, which
// takes a frame only once it is complete, as a terminal that honours
// synchronized output: the renderer writes differences, so the raw bytes
// cannot say what is on the screen.
//
// The binary is this build's (QV_BINARY), or the one QV_BENCH_BINARY names.
// A stream that has not ended after QV_BENCH_STREAM_BOUND_S seconds (300)
// counts as failed, so a slow build ends the run instead of hanging it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/pty_program.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testsupport::PtyProgram;

constexpr int kRows = 40;
constexpr int kCols = 120;
const std::string kPrompt = "tulis laporan";

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

std::chrono::seconds streamBound() {
  const char* s = getenv("QV_BENCH_STREAM_BOUND_S");
  const int n = s != nullptr ? atoi(s) : 0;
  return std::chrono::seconds(n > 0 ? n : 300);
}

std::string binary() {
  const char* other = getenv("QV_BENCH_BINARY");
  return other != nullptr && *other != '\0' ? other : QV_BINARY;
}

// The endpoint as a child process: it prints its address and the reply's
// sentinel, and serves until its standard input closes.
class Endpoint {
 public:
  explicit Endpoint(int lines) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    const std::string count = std::to_string(lines);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      execl(QV_BENCH_PYTHON, QV_BENCH_PYTHON, QV_BENCH_SOURCE_DIR "/bench/stream_reply.py",
            count.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    const auto said = nlohmann::json::parse(line, nullptr, false);
    if (said.is_object()) {
      Url = said.value("url", "");
      Lines = said.value("lines", 0);
      Sentinel = said.value("sentinel", "");
    }
  }
  ~Endpoint() {
    if (input_ >= 0) close(input_);
    if (pid_ <= 0) return;
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      usleep(20000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  bool Ok() const { return !Url.empty() && !Sentinel.empty(); }

  std::string Url;
  std::string Sentinel;
  int Lines = 0;

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

// The front end in a folder of its own, its settings and trust record kept
// in a configuration folder of its own, talking to the endpoint.
class Session {
 public:
  explicit Session(const Endpoint& endpoint) {
    std::string pattern = (fs::temp_directory_path() / "qv-stream-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    fs::create_directories(dir_ / "project");
    fs::create_directories(dir_ / "config");
    PtyProgram::Options opts;
    opts.Argv = {binary(), "--trust", "--agy"};
    opts.SetEnv = {{"XDG_CONFIG_HOME", (dir_ / "config").string()},
                   {"QUOVARINE_PYTHON_PATH", QV_BENCH_PYTHON},
                   {"QUOVARINE_AGY_BASE_URL", endpoint.Url},
                   {"QUOVARINE_AGY_MODEL", "coder-1"}};
    opts.UnsetEnv = {"CLOUDFLARE_ACCOUNT_ID",    "CLOUDFLARE_API_TOKEN", "GEMINI_API_KEY",
                     "QUOVARINE_BACKEND",        "QUOVARINE_MARKDOWN",   "NO_COLOR",
                     "QUOVARINE_AGY_API_KEY_ENV"};
    opts.Cwd = (dir_ / "project").string();
    opts.Rows = kRows;
    opts.Cols = kCols;
    program_ = std::make_unique<PtyProgram>(opts);
  }
  ~Session() {
    if (program_ && program_->Started()) {
      program_->Char('q', VTERM_MOD_CTRL);
      program_->WaitExit();
    }
    program_.reset();
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  PtyProgram& P() { return *program_; }
  pid_t Pid() const { return program_->Pid(); }

  // Waits for the agent's welcome, types the prompt and finds the input
  // box's row by it; -1 when either never shows.
  int TypePrompt() {
    if (!program_ || !program_->Started()) return -1;
    auto& screen = program_->Screen();
    if (!program_->WaitFor(
            [&] { return screen.Contains("Selamat datang") && screen.Contains("Ketik perintah"); },
            std::chrono::seconds(30))) {
      return -1;
    }
    program_->Type(kPrompt);
    int row = -1;
    program_->WaitFor(
        [&] {
          row = RowOf("❯ " + kPrompt);
          return row >= 0;
        },
        std::chrono::seconds(10));
    return row;
  }

  int RowOf(const std::string& text) {
    for (int r = 0; r < kRows; ++r) {
      if (program_->Screen().Row(r).find(text) != std::string::npos) return r;
    }
    return -1;
  }

 private:
  fs::path dir_;
  std::unique_ptr<PtyProgram> program_;
};

// User and system CPU time of every thread of the process so far, in
// seconds, from /proc/<pid>/stat.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces and parentheses: fields follow the last ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  // After the name: state is field 3 of the file, utime 14 and stime 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The process's peak resident memory, in MiB (VmHWM).
double peakRssMiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

double mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

// From Enter to the reply's last line on the screen; the front end's CPU
// time over that interval, in all and per line of the reply; its peak RSS.
void BM_StreamReply(benchmark::State& state) {
  Endpoint endpoint(static_cast<int>(state.range(0)));
  if (!endpoint.Ok()) {
    state.SkipWithError("the endpoint did not start");
    return;
  }
  std::vector<double> cpu;
  std::vector<double> rss;
  int failed = 0;
  for (auto _ : state) {
    Session s(endpoint);
    if (s.TypePrompt() < 0) {
      state.SkipWithError("the prompt never showed in the input box");
      break;
    }
    auto& screen = s.P().Screen();
    const double cpuBefore = cpuSeconds(s.Pid());
    const auto start = Clock::now();
    s.P().Key(VTERM_KEY_ENTER);
    const bool ended =
        s.P().WaitFor([&] { return screen.Contains(endpoint.Sentinel); }, streamBound());
    const auto took = Clock::now() - start;
    cpu.push_back(cpuSeconds(s.Pid()) - cpuBefore);
    rss.push_back(peakRssMiB(s.Pid()));
    failed += ended ? 0 : 1;
    state.SetIterationTime(seconds(took));
  }
  if (state.error_occurred()) return;
  state.counters["reply_lines"] = endpoint.Lines;
  state.counters["cpu_s"] = mean(cpu);
  state.counters["cpu_us_per_line"] = mean(cpu) / endpoint.Lines * 1e6;
  state.counters["peak_rss_mib"] = *std::max_element(rss.begin(), rss.end());
  state.counters["timeouts"] = failed;
}

// Keys typed into the input box while the reply streams: from each key to
// the moment the box shows it. The keys go at moments that spread over a
// short stream and a long one alike, from the reply's first text on the
// screen until its last line shows. The reported time is the worst key.
void BM_KeyDuringStream(benchmark::State& state) {
  Endpoint endpoint(static_cast<int>(state.range(0)));
  if (!endpoint.Ok()) {
    state.SkipWithError("the endpoint did not start");
    return;
  }
  static constexpr double kMoments[] = {0.05, 0.1, 0.15, 0.2, 0.3, 0.4, 0.5, 0.6, 0.8,
                                        1,    1.5, 2,    3,   4,   6,   8,   12,  16,
                                        24,   32,  48,   64,  96,  128, 192, 256};
  std::vector<double> latencies;
  int lost = 0;
  double watched = 0;
  double worstAt = 0;
  for (auto _ : state) {
    Session s(endpoint);
    const int inputRow = s.TypePrompt();
    if (inputRow < 0) {
      state.SkipWithError("the prompt never showed in the input box");
      break;
    }
    auto& p = s.P();
    auto& screen = p.Screen();
    const auto enter = Clock::now();
    p.Key(VTERM_KEY_ENTER);
    const auto bound = enter + streamBound();
    // A fast stream may have pushed its heading out of view by the first
    // frame; the welcome gone says as much.
    const bool started = p.WaitFor(
        [&] { return screen.Contains("Laporan untuk") || !screen.Contains("Selamat datang"); },
        std::chrono::seconds(60));
    if (!started) {
      state.SkipWithError("the reply never started");
      break;
    }
    const auto first = Clock::now();
    bool ended = false;
    std::string typed = "❯ ";
    double worst = 0;
    for (double moment : kMoments) {
      const auto at = first + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(moment));
      p.WaitFor(
          [&] {
            ended = screen.Contains(endpoint.Sentinel);
            return ended || Clock::now() >= at;
          },
          std::chrono::duration_cast<std::chrono::milliseconds>(bound - Clock::now()));
      if (ended || Clock::now() >= bound) break;
      p.Char('z');
      typed += 'z';
      const auto pressed = Clock::now();
      const bool shown =
          p.WaitFor([&] { return screen.Row(inputRow).find(typed) != std::string::npos; },
                    std::chrono::duration_cast<std::chrono::milliseconds>(bound - Clock::now()));
      if (!shown) {
        ++lost;
        break;
      }
      latencies.push_back(seconds(Clock::now() - pressed));
      if (latencies.back() > worst) {
        worst = latencies.back();
        worstAt = seconds(pressed - enter);
      }
    }
    watched = seconds(Clock::now() - enter);
    state.SetIterationTime(worst);
  }
  if (state.error_occurred()) return;
  std::vector<double> sorted = latencies;
  std::sort(sorted.begin(), sorted.end());
  state.counters["keys"] = static_cast<double>(sorted.size());
  state.counters["key_median_ms"] = sorted.empty() ? 0 : sorted[sorted.size() / 2] * 1e3;
  state.counters["key_worst_ms"] = sorted.empty() ? 0 : sorted.back() * 1e3;
  state.counters["key_worst_at_s"] = worstAt;
  state.counters["keys_lost"] = lost;
  state.counters["watched_s"] = watched;
}

}  // namespace

BENCHMARK(BM_StreamReply)->Arg(2000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamReply)
    ->Arg(20000)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyDuringStream)
    ->Arg(20000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
