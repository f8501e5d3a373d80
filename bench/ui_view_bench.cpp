// Costs of whole frames: the chat screen over a long transcript, and the
// debate view while its agent's log has grown to 50 MB.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "ghost/format.h"
#include "ghost/manager.h"
#include "term/color.h"
#include "ui/debate/debate_view.h"
#include "ui/layout/model.h"

namespace {

namespace fs = std::filesystem;

constexpr int kW = 160, kH = 50;

// The sizes a window-size message of kW x kH gives the model.
ui::MainModel sizedModel(std::shared_ptr<ghost::GhostManager> ghosts) {
  ui::MainModel m = ui::NewMainModel(nullptr, std::move(ghosts), "/p", "", qv::Map::object());
  const int sidebar = 40;
  m.Width = kW;
  m.Height = kH;
  m.Sidebar.Width = sidebar;
  m.Sidebar.Height = kH;
  m.Chat.Resize(kW - sidebar, kH - 4);
  m.Prompt.Input.SetWidth(kW - sidebar - 6);
  m.Initialized = true;
  return m;
}

// A project root holding agent 1's metadata and a log of about `bytes` bytes
// of 100-byte lines; removed when the benchmark ends.
class LogProject {
 public:
  explicit LogProject(size_t bytes) {
    char tmpl[] = "/tmp/qv-view-bench-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    std::ofstream(root_ / ".qv-ghost-1.json")
        << ghost::MetadataLine(1, "review the parser", std::chrono::system_clock::now());
    std::ofstream log(root_ / ".qv-ghost-1.log", std::ios::binary);
    const std::string pad(80, '.');
    for (size_t n = 0, i = 0; n < bytes; ++i) {
      const std::string line = "[agent] step " + std::to_string(i) + " " + pad + "\n";
      log << line;
      n += line.size();
    }
  }
  ~LogProject() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  LogProject(const LogProject&) = delete;
  LogProject& operator=(const LogProject&) = delete;
  const fs::path& Root() const { return root_; }

 private:
  fs::path root_;
};

// One frame of the chat screen, sidebar and input box included, over a
// transcript of state.range(0) entries.
void BM_ChatFrame(benchmark::State& state) {
  term::SetDefaultProfile(term::Profile::kTrueColor);
  ui::MainModel m = sizedModel(nullptr);
  const std::string text(190, 'x');
  for (int64_t i = 0; i < state.range(0); ++i) {
    m.Chat.AppendMessage(i % 2 == 0 ? "user" : "assistant", "entry " + std::to_string(i) + text);
  }
  m.Sidebar.GhostAgents = {{1, "audit the parser", "running", {}, ""}};
  for (auto _ : state) benchmark::DoNotOptimize(m.View());
}
BENCHMARK(BM_ChatFrame)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The tail that one debate frame reads from a 50 MB log.
void BM_LogTail50MB(benchmark::State& state) {
  LogProject project(50u << 20);
  const std::string path = (project.Root() / ".qv-ghost-1.log").string();
  for (auto _ : state) benchmark::DoNotOptimize(ui::readLogTail(path, kH - 10));
}
BENCHMARK(BM_LogTail50MB)->Unit(benchmark::kMicrosecond);

// One whole frame of the debate view with agent 1 selected and the tail of its
// 50 MB log, as its refresh read it.
void BM_DebateFrame50MB(benchmark::State& state) {
  term::SetDefaultProfile(term::Profile::kTrueColor);
  LogProject project(50u << 20);
  ui::MainModel m = sizedModel(ghost::NewGhostManager(project.Root().string()));
  // Opened as Ctrl+D opens it: the agents listed, the first selected, its log read.
  term::Settle(m, m.Update(term::Key(term::KeyType::kCtrlD)));
  if (m.Sidebar.GhostAgents.size() != 1) state.SkipWithError("agent 1 not found");
  if (m.Debate.SelectedDebateAgentID != 1) state.SkipWithError("agent 1 not selected");
  for (auto _ : state) benchmark::DoNotOptimize(m.View());
}
BENCHMARK(BM_DebateFrame50MB)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
