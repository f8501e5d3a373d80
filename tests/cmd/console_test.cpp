#include "cmd/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace cmd {
namespace {

using nlohmann::json;

TEST(PermissionAnswer, FollowsTheConsoleRule) {
  struct Case {
    std::optional<std::string> line;
    bool atTerminal;  // the answer when a person types it at a terminal
    bool fromPipe;    // the answer when it comes from a file or a pipe
  };
  const Case cases[] = {
      {std::nullopt, false, false},  // end of input never approves
      {"\n", true, false},          {"", true, false},         {"   \t\n", true, false},
      {"y n\n", true, false},       {"n y\n", true, false},    {"y\n", true, true},
      {"Y\n", true, true},          {"  y  \r\n", true, true}, {"yes\n", false, false},
      {"n\n", false, false},        {"N\n", false, false},     {"no\n", false, false},
      {"yy\n", false, false},       {"Ya\n", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line ? *c.line : "<eof>");
    EXPECT_EQ(PermissionAnswer(c.line, true) == ipc::Permission::kAllowed, c.atTerminal);
    EXPECT_EQ(PermissionAnswer(c.line, false) == ipc::Permission::kAllowed, c.fromPipe);
  }
}

TEST(PermissionAnswer, NetworkOnlyWhereTheQuestionOffersIt) {
  using ipc::Permission;
  for (const char* line : {"w\n", "W\n", " w \n"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(PermissionAnswer(line, true, true), Permission::kAllowedWithNetwork);
    EXPECT_EQ(PermissionAnswer(line, false, true), Permission::kAllowedWithNetwork);
    EXPECT_EQ(PermissionAnswer(line, true, false), Permission::kDenied);
  }
  EXPECT_EQ(PermissionAnswer("y\n", true, true), Permission::kAllowed);
  EXPECT_EQ(PermissionAnswer(std::nullopt, true, true), Permission::kDenied);
}

// Runs one callback against temporary files and returns what reached them.
struct Captured {
  std::string out, err;
};

Captured capture(const std::function<void(ipc::IPCCallbacks&)>& fire, const std::string& input = "",
                 bool inTerminal = false, term::Profile profile = term::Profile::kNoColor) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  std::FILE* in = std::tmpfile();
  std::fputs(input.c_str(), in);
  std::rewind(in);
  auto cb = NewConsoleCallbacks({out, err, in, profile, profile, inTerminal});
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
      {"model start", [](auto& cb) { cb.OnModelStart(); }, "\nmikir...", ""},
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
       "\n  ⏺ memanggil tool read_file...", ""},
      {"tool output", [](auto& cb) { cb.OnToolOutput("sh", "baris"); }, "\n  │ baris", ""},
      {"tool end ok",
       [](auto& cb) {
         cb.OnToolEnd("t", json{{"ok", true}});
       },
       " ✓", ""},
      {"tool end without ok", [](auto& cb) { cb.OnToolEnd("t", json::object()); }, " ✓", ""},
      {"tool end ok not boolean",
       [](auto& cb) {
         cb.OnToolEnd("t", json{{"ok", "false"}});
       },
       " ✓", ""},
      {"tool end failed",
       [](auto& cb) {
         cb.OnToolEnd("t", json{{"ok", false}, {"error", "e"}});
       },
       " ✗ (e)", ""},
      {"tool end failed without error",
       [](auto& cb) {
         cb.OnToolEnd("t", json{{"ok", false}});
       },
       " ✗ (<nil>)", ""},
      {"tool end failed numeric error",
       [](auto& cb) {
         cb.OnToolEnd("t", json{{"ok", false}, {"error", 2.5}});
       },
       " ✗ (2.5)", ""},
      {"error", [](auto& cb) { cb.OnError("rusak"); }, "", "\nError: rusak\n"},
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

TEST(ConsoleCallbacks, ColourTagsBecomeColoursAndOutsideTextStaysText) {
  const std::string bold_cyan = "\x1b[1;36m", red = "\x1b[31m", reset = "\x1b[0m";
  auto got = capture(
      [](ipc::IPCCallbacks& cb) {
        cb.OnToolStart("[red]alat[/red]", json::object());
        cb.OnToolEnd("t", json{{"ok", false}, {"error", "[/red] tetap"}});
        cb.OnChunk("[bold]teks model[/bold]");
        cb.OnError("x");
      },
      "", false, term::Profile::kTrueColor);
  EXPECT_EQ(got.out, "\n  " + bold_cyan + "⏺" + reset + " memanggil tool [red]alat[/red]..." +
                         " " + red + "✗ ([/red] tetap)" + reset + "[bold]teks model[/bold]");
  EXPECT_EQ(got.err, "\n" + red + "Error: x" + reset + "\n");
}

TEST(ConsoleCallbacks, PermissionPromptReadsOneLinePerQuestion) {
  using ipc::Permission;
  const std::string prompt = "\n  Izinkan? [Y/n]: ";
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    std::vector<Permission> answers;
    auto got = capture(
        [&](ipc::IPCCallbacks& cb) {
          for (const char* what : {"jalankan ls", "lagi", "baru", "terakhir"}) {
            answers.push_back(cb.ConfirmPermission({"run_command", what, json::object()}));
          }
        },
        "y n\nno\ny\n", terminal);
    // Two words take the default and leave nothing for the next question;
    // end of input refuses whoever is asking.
    const std::vector<Permission> want = {terminal ? Permission::kAllowed : Permission::kDenied,
                                          Permission::kDenied, Permission::kAllowed,
                                          Permission::kDenied};
    EXPECT_EQ(answers, want);
    EXPECT_EQ(got.out, "\n  ⚡ run_command — jalankan ls" + prompt +  //
                           "\n  ⚡ run_command — lagi" + prompt +     //
                           "\n  ⚡ run_command — baru" + prompt +     //
                           "\n  ⚡ run_command — terakhir" + prompt + "tidak ada input: ditolak");
  }
}

// Whatever the daemon sends, the question shows it as text: a model's
// "\r\x1b[2K" cannot redraw the line to show something else, and the
// arguments that will run are shown beside the description.
TEST(ConsoleCallbacks, PermissionQuestionIsInertAndShowsTheArguments) {
  auto got = capture(
      [](ipc::IPCCallbacks& cb) {
        cb.ConfirmPermission({"run_command", "Jalankan: ls -la\r\x1b[2Kls -la",
                              json{{"command", "ls -la; touch \x1b[8mx\x1b[0m\nrm -rf a"}}, true});
      },
      "n\n");
  EXPECT_EQ(got.out,
            "\n  ⚡ run_command — Jalankan: ls -la↵␛[2Kls -la"
            "\n    command: ls -la; touch ␛[8mx␛[0m"
            "\n      rm -rf a"
            "\n  w = izinkan dengan akses jaringan"
            "\n  Izinkan? [Y/n]: ");
  EXPECT_EQ(got.out.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace cmd
