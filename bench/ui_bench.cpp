// Costs of the interface's busiest drawing: growing a long transcript while a
// reply streams in, and drawing the sidebar.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "ipc/protocol.h"
#include "term/color.h"
#include "term/key.h"
#include "term/msg.h"
#include "ui/chat/chat.h"
#include "ui/layout/model.h"
#include "ui/sidebar/sidebar.h"

namespace {

// Words of prose, so that wrapping breaks at spaces as it would in a reply.
std::string prose(int words, int seed) {
  static const char* const kWords[] = {"the", "transcript", "wraps", "each",      "entry",
                                       "at",  "its",        "width", "keeping",   "indentation",
                                       "and", "colours",    "while", "streaming", "replies"};
  std::string out;
  for (int i = 0; i < words; ++i) {
    if (i > 0) out += (i % 23 == 0) ? '\n' : ' ';
    out += kWords[(i * 7 + seed) % 15];
  }
  return out;
}

// A transcript of `entries` entries sized like a terminal of 160x50: short
// questions, replies of a few hundred to a thousand bytes in paragraphs,
// and tool calls whose output has indented lines, some wider than the view.
ui::ChatModel transcript(int entries) {
  ui::ChatModel chat = ui::NewChatModel();
  chat.Resize(130, 46);
  const std::string wide = "    at frame(" + std::string(180, '.') + ")";
  for (int i = 0; i < entries; ++i) {
    switch (i % 4) {
      case 0:
        chat.AppendMessage("user", "question " + std::to_string(i) + ": " + prose(12, i));
        break;
      case 1:
      case 3:
        chat.AppendMessage("assistant", prose(40 + (i * 13) % 160, i));
        break;
      case 2: {
        ui::ToolCall call;
        call.Name = "run_command";
        chat.StartTool(call);
        chat.AddToolOutput("run_command", "Traceback (most recent call last):");
        chat.AddToolOutput("run_command", wide);
        chat.AddToolOutput("run_command", "\tValueError: " + prose(6, i));
        chat.EndTool("run_command", i % 8 != 2, "exit 1");
        break;
      }
    }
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

// A reply as models write them: a heading, prose with inline code, a list,
// a fenced block and a table.
const std::string kReply =
    "## Changes\n\nThe parser now keeps **closed blocks** and redraws only `the open one`, "
    "so a long reply costs no more per chunk than a short one.\n\n"
    "1. Read the file with `read_file`\n2. Edit the function\n   - keep the old name\n"
    "3. Run the tests\n\n```cpp\nint add(int a, int b) {\n  // the sum\n  return a + b;\n}\n"
    "```\n\n| file | lines |\n|---|--:|\n| chat.cpp | 517 |\n| markdown.cpp | 140 |\n\n"
    "> Note: see [the docs](https://example.com/docs) for more.\n\n";

// A Markdown reply streamed in 20-byte chunks, each followed by the view;
// arg 1 turns Markdown off for comparison. A reply ends after its text and
// a user entry starts the next one.
void BM_AppendMarkdownChunk(benchmark::State& state) {
  term::SetDefaultProfile(term::Profile::kTrueColor);
  ui::ChatModel chat = transcript(static_cast<int>(state.range(0)));
  chat.Markdown = state.range(1) == 1;
  size_t at = 0;
  for (auto _ : state) {
    if (at >= kReply.size()) {
      state.PauseTiming();
      chat.AppendMessage("user", "next");
      at = 0;
      state.ResumeTiming();
    }
    chat.AppendMessage("assistant", kReply.substr(at, 20));
    at += 20;
    benchmark::DoNotOptimize(chat.View());
  }
  state.counters["entries"] = static_cast<double>(chat.Messages().size());
}
BENCHMARK(BM_AppendMarkdownChunk)
    ->ArgsProduct({{100, 10000}, {1, 0}})
    ->Unit(benchmark::kMicrosecond);

// A chunk at the end of a reply that already holds this many paragraphs:
// its kept blocks are neither parsed nor wrapped again. Arg 1 turns Markdown
// off for comparison.
void BM_LongReplyChunk(benchmark::State& state) {
  term::SetDefaultProfile(term::Profile::kTrueColor);
  ui::ChatModel chat = ui::NewChatModel();
  chat.Markdown = state.range(1) == 1;
  chat.Resize(130, 46);
  chat.AppendMessage("user", "explain");
  for (int i = 0; i < state.range(0); ++i) chat.AppendMessage("assistant", prose(40, i) + "\n\n");
  benchmark::DoNotOptimize(chat.View());
  int64_t n = 0;
  for (auto _ : state) {
    // A paragraph ends now and then, as in a real reply.
    chat.AppendMessage("assistant", ++n % 40 == 0 ? "end.\n\n" : "twenty bytes chunk. ");
    benchmark::DoNotOptimize(chat.View());
  }
}
BENCHMARK(BM_LongReplyChunk)->ArgsProduct({{10, 1000}, {1, 0}})->Unit(benchmark::kMicrosecond);

// A chunk at the end of a fenced code block still open, as when a model
// writes out a whole file, with that many lines of it already there.
void BM_OpenFenceChunk(benchmark::State& state) {
  term::SetDefaultProfile(term::Profile::kTrueColor);
  ui::ChatModel chat = ui::NewChatModel();
  chat.Resize(130, 46);
  chat.AppendMessage("user", "write it");
  std::string code = "Here it is:\n\n```cpp\n";
  for (int i = 0; i < state.range(0); ++i) {
    code += "  total += values[" + std::to_string(i) + "] * 2;  // step\n";
  }
  int64_t n = 0;
  for (auto _ : state) {
    // Every 30 lines the reply starts again, so its size stays the arg's.
    if (n++ % 90 == 0) {
      state.PauseTiming();
      chat.AppendMessage("user", "again");
      chat.AppendMessage("assistant", code);
      benchmark::DoNotOptimize(chat.View());
      state.ResumeTiming();
    }
    chat.AppendMessage("assistant", n % 3 == 0 ? " + 1;\n" : "  total ");
    benchmark::DoNotOptimize(chat.View());
  }
}
BENCHMARK(BM_OpenFenceChunk)->Arg(10)->Arg(300)->Unit(benchmark::kMicrosecond);

// The terminal narrowed from 200 to 80 columns, then one view. Arg 1 has the
// reader scrolled half way up, so the view is not at the end.
void BM_ResizeReflow(benchmark::State& state) {
  term::SetDefaultProfile(term::Profile::kTrueColor);
  ui::ChatModel chat = transcript(10000);
  chat.Resize(200, 46);
  if (state.range(0) == 1) {
    for (int i = 0; i < 1000; ++i) chat.ScrollKey(term::KeyMsg{term::KeyType::kPgUp});
  }
  benchmark::DoNotOptimize(chat.View());
  for (auto _ : state) {
    chat.Resize(80, 46);
    benchmark::DoNotOptimize(chat.View());
    state.PauseTiming();
    chat.Resize(200, 46);
    benchmark::DoNotOptimize(chat.View());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ResizeReflow)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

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

// A streamed chunk through the whole interface while a turn runs: the update,
// the layout and the full frame, with that many entries before it.
void BM_ChunkFrame(benchmark::State& state) {
  term::SetDefaultProfile(term::Profile::kTrueColor);
  ui::MainModel m = ui::NewMainModel(nullptr, nullptr, "/p", "", nlohmann::json::object());
  m.Update(term::WindowSizeMsg{160, 50});
  m.Update(ui::StatusUpdateMsg{});
  m.Chat = transcript(static_cast<int>(state.range(0)));
  m.Update(term::WindowSizeMsg{160, 50});
  m.Update(ipc::ModelStart{});
  const term::Msg chunk = ipc::Chunk{"twenty bytes chunk. "};
  int64_t n = 0;
  for (auto _ : state) {
    if (++n % 64 == 0) {
      state.PauseTiming();
      m.Chat.AppendMessage("user", "next");
      state.ResumeTiming();
    }
    m.Update(chunk);
    benchmark::DoNotOptimize(m.View());
  }
}
BENCHMARK(BM_ChunkFrame)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// A line a build or test command prints: short progress lines, compiler
// warnings wider than the view, indented source excerpts and tracebacks.
std::string commandOutputLine(int i) {
  const std::string n = std::to_string(i);
  switch (i % 8) {
    case 0:
      return "[" + std::to_string(i % 100) +
             "%] Building CXX object src/ui/CMakeFiles/qv_ui.dir/part_" + n + ".cpp.o";
    case 1:
      return "/work/project/src/ui/chat/part_" + n +
             ".cpp:123:45: warning: comparison of integer expressions of different signedness: "
             "'int' and 'std::vector<std::__cxx11::basic_string<char> >::size_type' {aka 'long "
             "unsigned int'} [-Wsign-compare]";
    case 2:
      return "  " + n + " |   for (int i = 0; i < rows.size(); ++i) {";
    case 3:
      return "      |                   ~~^~~~~~~~~~~~~";
    case 4:
      return "tests/test_stream.py::TestStream::test_chunk_" + n +
             " PASSED                                        [ 37%]";
    case 5:
      return "    File \"/work/project/daemon/quovarine/agent.py\", line " + n + ", in run";
    case 6:
      return "\tat com.example.Stream.read(Stream.java:" + n + ")";
    default:
      return i % 16 == 7 ? "" : "ok " + n + " - streams the output of a long command";
  }
}

// A command that prints N lines through the whole interface: each line is
// one update, and a frame is drawn every 100 lines and after the last, as
// the event loop draws at most every ~16 ms while lines arrive far faster.
void BM_ToolOutput(benchmark::State& state) {
  term::SetDefaultProfile(term::Profile::kTrueColor);
  const int lines = static_cast<int>(state.range(0));
  std::vector<term::Msg> output;
  output.reserve(static_cast<size_t>(lines));
  for (int i = 0; i < lines; ++i)
    output.push_back(ipc::ToolOutput{"run_command", commandOutputLine(i)});
  const term::Msg start = ipc::ToolStart{"run_command", qv::Map{{"command", "make test"}}};
  const term::Msg end = ipc::ToolEnd{
      "run_command", qv::Map{{"ok", true}, {"command", "make test"}, {"exit_code", 0}}};
  for (auto _ : state) {
    ui::MainModel m = ui::NewMainModel(nullptr, nullptr, "/p", "", nlohmann::json::object());
    m.Update(term::WindowSizeMsg{120, 40});
    m.Update(ui::StatusUpdateMsg{});
    m.Update(ipc::ModelStart{});
    m.Update(ipc::Chunk{"Menjalankan tes."});
    benchmark::DoNotOptimize(m.View());
    const auto began = std::chrono::steady_clock::now();
    m.Update(start);
    for (int i = 0; i < lines; ++i) {
      m.Update(output[static_cast<size_t>(i)]);
      if ((i + 1) % 100 == 0 || i + 1 == lines) benchmark::DoNotOptimize(m.View());
    }
    m.Update(end);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  }
  state.counters["lines"] = lines;
}
BENCHMARK(BM_ToolOutput)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
