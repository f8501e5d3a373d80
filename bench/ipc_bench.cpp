// Throughput of the daemon link: notification dispatch, call round trips and
// one very large line, all through real pipes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "ipc/client.h"
#include "ipc/line_reader.h"

namespace {

using nlohmann::json;

// Both ends stay -1 if pipe2 fails. There is no destructor: each benchmark closes by hand the ends
// it has not handed to the client or to the echo peer.
struct Pipe {
  int Read = -1, Write = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
      Read = fds[0];
      Write = fds[1];
    }
  }
};

// Repeats after partial writes, and blocks while the pipe is full until the other side reads. A
// failed write ends it with the rest unsent.
void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// Counts delivered chunks and lets the benchmark wait for a number of them.
struct ChunkCounter {
  std::mutex Mu;
  std::condition_variable Cv;
  int64_t Count = 0;
  size_t LastSize = 0;

  // The callback holds a bare pointer to this counter, so the counter must outlive the client; the
  // benchmarks declare it first for that reason.
  std::shared_ptr<ipc::IPCCallbacks> callbacks() {
    auto cb = std::make_shared<ipc::IPCCallbacks>();
    cb->OnEvent = [this](ipc::Event event) {
      const auto* chunk = std::get_if<ipc::Chunk>(&event);
      if (chunk == nullptr) return;
      std::lock_guard lock(Mu);
      ++Count;
      LastSize = chunk->Text.size();
      Cv.notify_one();
    };
    return cb;
  }
  // Count is never reset, so n is a total since the counter was made, not a number of new chunks.
  void waitFor(int64_t n) {
    std::unique_lock lock(Mu);
    Cv.wait(lock, [&] { return Count >= n; });
  }
};

void BM_ChunkNotifications(benchmark::State& state) {
  const int batch = 10000;
  std::string lines;
  for (int i = 0; i < batch; ++i) {
    lines += R"({"jsonrpc":"2.0","method":"ui.on_chunk","params":{"text":"token )" +
             std::to_string(i % 100) + "\"}}\n";
  }
  Pipe fromPeer;
  ChunkCounter counter;
  auto client = ipc::NewClient(counter.callbacks());
  // Nothing reads the client's output here, so it goes to /dev/null.
  client->Attach(fromPeer.Read, ::open("/dev/null", O_WRONLY | O_CLOEXEC));
  int64_t expected = 0;
  for (auto _ : state) {
    // The target grows with the counter's running total: the third pass waits for 30,000 chunks.
    expected += batch;
    // A batch is 699,000 bytes, far more than a pipe holds by default, so the writer advances only
    // as the client reads and the time covers both sides.
    std::thread writer([&] { writeAll(fromPeer.Write, lines); });
    counter.waitFor(expected);
    writer.join();
  }
  state.SetItemsProcessed(state.iterations() * batch);
  close(fromPeer.Write);
}
BENCHMARK(BM_ChunkNotifications)->Unit(benchmark::kMillisecond)->UseRealTime();

// A peer in this process that answers every request with a small result.
void echoPeer(int in, int out) {
  ipc::LineReader reader(in, -1);
  while (auto line = reader.Next()) {
    json req = json::parse(*line);
    writeAll(out, R"({"jsonrpc":"2.0","result":"ok","id":)" + req["id"].dump() + "}\n");
  }
  close(out);
}

void BM_CallRoundTrip(benchmark::State& state) {
  Pipe toPeer, fromPeer;
  std::thread peer(echoPeer, toPeer.Read, fromPeer.Write);
  auto client = ipc::NewClient(std::make_shared<ipc::IPCCallbacks>());
  client->Attach(fromPeer.Read, toPeer.Write);
  std::string reply;
  for (auto _ : state) {
    if (auto err = client->Call("agent.status", json::object(), &reply)) {
      state.SkipWithError(err->Text().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  client.reset();  // closes the pipe into the peer, which then ends
  peer.join();
  // Closed only after the join, because the peer thread reads from this descriptor until it ends.
  close(toPeer.Read);
}
BENCHMARK(BM_CallRoundTrip)->UseRealTime();

// A question from the peer answered on another thread, as the interface
// answers: the hand-off from the reader and the answer's write from there.
void BM_PermissionAnsweredElsewhere(benchmark::State& state) {
  Pipe toPeer, fromPeer;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<ipc::PermissionRequest> asked;
  bool done = false;
  auto cb = std::make_shared<ipc::IPCCallbacks>();
  // Only queues the request and wakes the other thread, so the answer is never written from inside
  // the callback.
  cb->OnPermission = [&](ipc::PermissionRequest request) {
    std::lock_guard lock(mu);
    asked.push_back(std::move(request));
    cv.notify_one();
  };
  std::thread answerer([&] {
    for (;;) {
      std::unique_lock lock(mu);
      // The queue is checked again after waking, so requests still queued when done is set are
      // answered before the thread returns.
      cv.wait(lock, [&] { return done || !asked.empty(); });
      if (asked.empty()) return;
      ipc::PermissionRequest request = std::move(asked.front());
      asked.pop_front();
      // Unlocked before answering, so the write does not hold up a callback that wants to queue
      // the next request.
      lock.unlock();
      request.Respond.Answer(ipc::Permission::kAllowed);
    }
  });
  auto client = ipc::NewClient(cb);
  client->Attach(fromPeer.Read, toPeer.Write);
  ipc::LineReader answers(toPeer.Read, -1);
  int64_t id = 0;
  for (auto _ : state) {
    writeAll(
        fromPeer.Write,
        R"({"jsonrpc":"2.0","method":"ui.confirm_permission","params":{"tool_name":"t","description":"d"},"id":)" +
            std::to_string(++id) + "}\n");
    // The benchmark plays the peer and reads each answer before asking again, so one question is
    // in flight at a time.
    if (!answers.Next()) {
      state.SkipWithError("no answer");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  {
    // Set under the lock, so the change cannot fall between the answerer's check and its sleep,
    // where the wake-up would be lost.
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_one();
  answerer.join();
  client.reset();
  close(fromPeer.Write);
  close(toPeer.Read);
}
BENCHMARK(BM_PermissionAnsweredElsewhere)->UseRealTime();

// The field name must include its colon, as in "VmRSS:", because keys are read up to white space.
// Gives 0 if the field is not found.
long statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == field) {
      in >> value;
      return value;
    }
    in.ignore(1 << 12, '\n');
  }
  return 0;
}

void BM_HugeLine(benchmark::State& state) {
  const size_t size = 32u << 20;
  const std::string prefix = R"({"jsonrpc":"2.0","method":"ui.on_chunk","params":{"text":")";
  const std::string suffix = "\"}}\n";
  // The extra 1 makes room for the newline: the JSON alone is exactly 32 MiB, 33,554,432 bytes,
  // and the newline comes on top.
  std::string line = prefix + std::string(size - prefix.size() - suffix.size() + 1, 'x') + suffix;
  double peakRatio = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Pipe fromPeer;
    ChunkCounter counter;
    auto client = ipc::NewClient(counter.callbacks());
    // Peak memory is measured from here: the line the peer holds is excluded.
    std::ofstream("/proc/self/clear_refs") << "5";
    // Taken right after the peak is reset, so the later difference is the growth caused by
    // receiving the line.
    long before = statusKiB("VmRSS:");
    state.ResumeTiming();

    client->Attach(fromPeer.Read, ::open("/dev/null", O_WRONLY | O_CLOEXEC));
    std::thread writer([&] { writeAll(fromPeer.Write, line); });
    counter.waitFor(1);

    state.PauseTiming();
    long peak = statusKiB("VmHWM:");
    // The status values are in KiB: a growth of 65,536 KiB over a 32 MiB line gives 2.0. The worst
    // pass is kept.
    peakRatio = std::max(peakRatio, static_cast<double>(peak - before) * 1024 / size);
    writer.join();
    close(fromPeer.Write);
    client.reset();
    state.ResumeTiming();
  }
  state.counters["peak_over_line"] = peakRatio;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(BM_HugeLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
