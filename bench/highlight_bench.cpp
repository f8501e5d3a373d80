// Cost of colouring a long code block in a reply: the target is a 1,000-line block in under 5 ms.
#include <benchmark/benchmark.h>

#include <string>

#include "term/color.h"
#include "ui/chat/transcript_lines.h"
#include "ui/highlight/highlight.h"
#include "ui/markdown/markdown.h"

namespace {

// A C++ source of `lines` lines: functions with comments, strings, numbers and calls.
std::string CppBlock(int lines) {
  static const char* const kRows[] = {
      "#include <string>",
      "// Sums the lengths of the names, skipping the empty ones.",
      "static std::size_t TotalLength(const std::vector<std::string>& names) {",
      "  std::size_t total = 0;  /* running sum */",
      "  for (const auto& name : names) {",
      "    if (name.empty()) continue;",
      "    total += name.size() * 2 + 0x10;",
      "  }",
      "  const char* label = \"total: \\\"%zu\\\"\\n\";",
      "  std::printf(label, total);",
      "  return total > kMaxLength ? kMaxLength : total;",
      "}",
  };
  std::string out;
  for (int i = 0; i < lines; ++i) {
    out += kRows[i % 12];
    out += '\n';
  }
  return out;
}

// A Python module of `lines` lines, with decorators, docstrings and f-strings.
std::string PythonBlock(int lines) {
  static const char* const kRows[] = {
      "@dataclass(frozen=True)",
      "class Entry(Base):",
      "    \"\"\"One row of the table,",
      "    kept as it was read.\"\"\"",
      "    name: str = ''",
      "    count: int = 0  # how often it was seen",
      "",
      "    def describe(self, width=80):",
      "        if self.count is None or not self.name:",
      "            return f\"{self.name!r} x{self.count}\"",
      "        return ', '.join(str(i * 1.5e3) for i in range(self.count))",
      "",
  };
  std::string out;
  for (int i = 0; i < lines; ++i) {
    out += kRows[i % 12];
    out += '\n';
  }
  return out;
}

void Run(benchmark::State& state, const std::string& code, const char* info) {
  term::SetDefaultProfile(term::Profile::kTrueColor);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto lines = ui::HighlightCode(code, info);
    bytes += lines.size();
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * code.size()));
  benchmark::DoNotOptimize(bytes);
}

void BM_HighlightCode_Cpp1000(benchmark::State& state) {
  static const std::string code = CppBlock(1000);
  Run(state, code, "cpp");
}
BENCHMARK(BM_HighlightCode_Cpp1000)->Unit(benchmark::kMicrosecond);

void BM_HighlightCode_Python1000(benchmark::State& state) {
  static const std::string code = PythonBlock(1000);
  Run(state, code, "python");
}
BENCHMARK(BM_HighlightCode_Python1000)->Unit(benchmark::kMicrosecond);

// The same C++ block as a reply holds it: fenced, parsed as Markdown, drawn
// as transcript rows and wrapped at the panel's width.
void BM_MarkdownFence_Cpp1000(benchmark::State& state) {
  term::SetDefaultProfile(term::Profile::kTrueColor);
  static const std::string reply = "```cpp\n" + CppBlock(1000) + "```\n";
  for (auto _ : state) {
    benchmark::DoNotOptimize(ui::WrapRows(ui::RenderMarkdown(reply, "    "), 120));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_MarkdownFence_Cpp1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
