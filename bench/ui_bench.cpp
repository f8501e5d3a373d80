// Costs of the interface's busiest drawing: growing a long transcript while a
// reply streams in, and drawing the sidebar.
#include <benchmark/benchmark.h>

#include "term/color.h"
#include "term/key.h"
#include "term/msg.h"
#include "ui/chat/chat.h"
#include "ui/layout/model.h"
#include "ui/sidebar/sidebar.h"

namespace {

// A transcript of `entries` alternating user and assistant entries of about
// 200 bytes each, sized like a terminal of 160x50.
ui::ChatModel transcript(int entries) {
  ui::ChatModel chat = ui::NewChatModel();
  chat.Resize(130, 46);
  const std::string text(190, 'x');
  for (int i = 0; i < entries; ++i) {
    chat.AppendMessage(i % 2 == 0 ? "user" : "assistant", "entry " + std::to_string(i) + text);
  }
  return chat;
}

// One streamed 20-byte chunk merged into the reply, then the frame's view.
// Every 64 chunks a user entry starts a fresh reply, so the reply being
// streamed stays the size of a real one.
void BM_AppendChunk(benchmark::State& state) {
  term::SetDefaultProfile(term::Profile::kTrueColor);
  ui::ChatModel chat = transcript(static_cast<int>(state.range(0)));
  const std::string chunk = "twenty bytes chunk. ";
  int64_t n = 0;
  for (auto _ : state) {
    if (++n % 64 == 0) {
      state.PauseTiming();
      chat.AppendMessage("user", "next");
      state.ResumeTiming();
    }
    chat.AppendMessage("assistant", chunk);
    benchmark::DoNotOptimize(chat.View());
  }
  state.counters["entries"] = static_cast<double>(chat.Messages().size());
}
BENCHMARK(BM_AppendChunk)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_SidebarView(benchmark::State& state) {
  term::SetDefaultProfile(term::Profile::kTrueColor);
  ui::SidebarModel m = ui::NewSidebarModel();
  m.Width = 30;
  m.Height = 50;
  m.ModelName = "@cf/meta/llama-3.3-70b-instruct";
  m.ProjectName = "quovarine";
  m.ContextUsed = 120000;
  m.ContextPct = 45.8;
  m.NeuronsQuota = 10000;
  m.NeuronsRemaining = 2500;
  m.CurrentTask = "refactor the transcript so that appends stay cheap";
  m.Todos = {{"read the code", "completed"}, {"write the cache", "in_progress"}, {"bench", ""}};
  m.GhostAgents = {{1, "audit the parser", "running", {}, ""}, {2, "docs", "completed", {}, ""}};
  for (auto _ : state) benchmark::DoNotOptimize(m.View());
}
BENCHMARK(BM_SidebarView)->Unit(benchmark::kMicrosecond);

// One key press handled and the whole frame drawn, with a long transcript.
void BM_KeyPress(benchmark::State& state) {
  term::SetDefaultProfile(term::Profile::kTrueColor);
  ui::MainModel m = ui::NewMainModel(nullptr, nullptr, "/p", "", nlohmann::json::object());
  m.Update(term::WindowSizeMsg{160, 50});
  m.Update(ui::StatusUpdateMsg{});
  const std::string text(190, 'x');
  for (int i = 0; i < 10000; ++i) {
    m.Chat.AppendMessage(i % 2 == 0 ? "user" : "assistant", "entry " + std::to_string(i) + text);
  }
  const term::Msg key = term::KeyMsg{term::KeyType::kRunes, "a"};
  const term::Msg backspace = term::KeyMsg{term::KeyType::kBackspace};
  bool type = true;
  for (auto _ : state) {
    // Typing and erasing keeps the line short, as a person's would be.
    m.Update(type ? key : backspace);
    type = !type;
    benchmark::DoNotOptimize(m.View());
  }
}
BENCHMARK(BM_KeyPress)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
