#include "cmd/console.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace cmd {
namespace {

using nlohmann::json;

TEST(PermissionAnswer, FollowsTheConsoleRule) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, true},  // end of input
      {"\n", true},         {"", true},      {"   \t\n", true}, {"y\n", true},    {"Y\n", true},
      {"  y  \r\n", true},  {"y n\n", true}, {"n y\n", true},   {"yes\n", false}, {"n\n", false},
      {"N\n", false},       {"no\n", false}, {"yy\n", false},   {"Ya\n", false},
  };
  for (const auto& [line, want] : cases) {
    SCOPED_TRACE(line ? *line : "<eof>");
    EXPECT_EQ(PermissionAnswer(line), want);
  }
}

// Runs one callback against temporary files and returns what reached them.
struct Captured {
  std::string out, err;
};

Captured capture(const std::function<void(ipc::IPCCallbacks&)>& fire,
                 const std::string& input = "") {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  std::FILE* in = std::tmpfile();
  std::fputs(input.c_str(), in);
  std::rewind(in);
  auto cb = NewConsoleCallbacks({out, err, in});
  fire(*cb);
  auto slurp = [](std::FILE* f) {
    std::rewind(f);
    std::string s;
    for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
    std::fclose(f);
    return s;
  };
  Captured c{slurp(out), slurp(err)};
  std::fclose(in);
  return c;
}

TEST(ConsoleCallbacks, PrintEachEventInLineMode) {
  struct Case {
    const char* name;
    std::function<void(ipc::IPCCallbacks&)> fire;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"model start", [](auto& cb) { cb.OnModelStart(); }, "\n[dim]mikir...[/dim]", ""},
      {"model end",
       [](auto& cb) {
         cb.OnModelEnd("isi", "m", json{{"total", 1}});
       },
       "\n", ""},
      {"chunk", [](auto& cb) { cb.OnChunk("teks apa adanya\n"); }, "teks apa adanya\n", ""},
      {"tool start",
       [](auto& cb) {
         cb.OnToolStart("read_file", json{{"path", "a"}});
       },
       "\n  [bold cyan]⏺[/bold cyan] memanggil tool read_file...", ""},
      {"tool output", [](auto& cb) { cb.OnToolOutput("sh", "baris"); }, "\n  [dim]│[/dim] baris",
       ""},
      {"tool end ok",
       [](auto& cb) {
         cb.OnToolEnd("t", json{{"ok", true}});
       },
       " [green]✓[/green]", ""},
      {"tool end without ok", [](auto& cb) { cb.OnToolEnd("t", json::object()); },
       " [green]✓[/green]", ""},
      {"tool end ok not boolean",
       [](auto& cb) {
         cb.OnToolEnd("t", json{{"ok", "false"}});
       },
       " [green]✓[/green]", ""},
      {"tool end failed",
       [](auto& cb) {
         cb.OnToolEnd("t", json{{"ok", false}, {"error", "e"}});
       },
       " [red]✗ (e)[/red]", ""},
      {"tool end failed without error",
       [](auto& cb) {
         cb.OnToolEnd("t", json{{"ok", false}});
       },
       " [red]✗ (<nil>)[/red]", ""},
      {"tool end failed numeric error",
       [](auto& cb) {
         cb.OnToolEnd("t", json{{"ok", false}, {"error", 2.5}});
       },
       " [red]✗ (2.5)[/red]", ""},
      {"error", [](auto& cb) { cb.OnError("rusak"); }, "", "\n[red]Error: rusak[/red]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = capture(c.fire);
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, c.err);
  }
}

TEST(ConsoleCallbacks, RetriesAreNotHandled) {
  auto cb = NewConsoleCallbacks();
  EXPECT_FALSE(cb->OnRetry);
}

TEST(ConsoleCallbacks, PermissionPromptReadsOneLinePerQuestion) {
  bool first = false, second = true, third = false;
  auto got = capture(
      [&](ipc::IPCCallbacks& cb) {
        first = cb.ConfirmPermission("run_command", "jalankan ls", json::object());
        second = cb.ConfirmPermission("run_command", "lagi", json::object());
        third = cb.ConfirmPermission("run_command", "terakhir", json::object());
      },
      "y n\nno\n");
  EXPECT_TRUE(first);    // two words: the rest of that line is not left for the next question
  EXPECT_FALSE(second);  // "no"
  EXPECT_TRUE(third);    // end of input
  EXPECT_EQ(got.out,
            "\n  [yellow]⚡ run_command[/yellow] — jalankan ls\n  [yellow]Izinkan? [Y/n]: [/yellow]"
            "\n  [yellow]⚡ run_command[/yellow] — lagi\n  [yellow]Izinkan? [Y/n]: [/yellow]"
            "\n  [yellow]⚡ run_command[/yellow] — terakhir\n  [yellow]Izinkan? [Y/n]: [/yellow]");
}

}  // namespace
}  // namespace cmd
