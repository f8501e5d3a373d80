/*
 * Pins down how one input line becomes a permission answer, and what bytes the console prints for
 * daemon events and questions. The first two tests call the answer rule directly; the others fire
 * callbacks on a console whose streams are temporary files or a pipe, then compare what was
 * written. Most go through one helper that feeds the input, fires the callbacks, flushes and only
 * then reads the results. The ordering test works against a live console instead: it polls the
 * output while a question is open, because questions are answered apart from the thread that fires
 * the events.
 */
#include "cmd/console.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "support/answer_probe.h"
#include "term/vterm_screen.h"
#include "ui/chat/transcript_lines.h"
#include "ui/markdown/markdown.h"

namespace cmd {
namespace {

using nlohmann::json;

// A line that is exactly one word y, in either case and with blanks around it ignored, approves
// everywhere; any other single word refuses, even "yes". A line without exactly one word takes the
// default, which is yes only at a terminal: "y n" approves there and is refused from a pipe. End
// of input is not an empty line: nullopt refuses in both places, while "" still takes the default.
TEST(PermissionAnswer, FollowsTheConsoleRule) {
  struct Case {
    std::optional<std::string> Line;
    bool AtTerminal;  // the answer when a person types it at a terminal
    bool FromPipe;    // the answer when it comes from a file or a pipe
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
    SCOPED_TRACE(c.Line ? *c.Line : "<eof>");
    EXPECT_EQ(PermissionAnswer(c.Line, true) == ipc::Permission::kAllowed, c.AtTerminal);
    EXPECT_EQ(PermissionAnswer(c.Line, false) == ipc::Permission::kAllowed, c.FromPipe);
  }
}

// The third argument says whether the question offers network access. Without the offer, w is just
// another word that is not y, so it refuses rather than falling back to a plain yes. With the
// offer, y still grants no network, and end of input still refuses.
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
  std::string Out, Err;
};

// Each call builds its own console, so no state passes from one case to the next. The defaults
// stand for a run with piped input and no colour; tests override only what they are about.
Captured capture(const std::function<void(ipc::IPCCallbacks&)>& fire, const std::string& input = "",
                 bool inTerminal = false, term::Profile profile = term::Profile::kNoColor) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  std::FILE* in = std::tmpfile();
  std::fputs(input.c_str(), in);
  // The console reads through this same stream, so it must go back to the start: otherwise the
  // first read would find end of input and refuse every question.
  std::rewind(in);
  Console console({out, err, in, profile, profile, inTerminal});
  auto cb = console.Callbacks();
  fire(cb);
  // Questions may still be waiting for their lines when the callbacks return. Reading the files
  // before this would miss answers and any output held behind them.
  console.Flush();
  auto slurp = [](std::FILE* f) {
    std::rewind(f);
    std::string s;
    // The variable is an int because EOF has to stay distinct from a 0xFF byte; a char could
    // confuse the two and cut the text short.
    for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
    std::fclose(f);
    return s;
  };
  // slurp closes the file it reads, so it may run once per stream. The input is closed separately
  // since nothing reads it back.
  Captured c{slurp(out), slurp(err)};
  std::fclose(in);
  return c;
}

TEST(ConsoleCallbacks, PrintEachEventInLineMode) {
  struct Case {
    const char* Name;
    std::function<void(ipc::IPCCallbacks&)> Fire;
    std::string Out;
    std::string Err;
  };
  // The cases run on a fresh console, so a tool's end is seen without its start: the mark begins
  // with a space because it normally continues the open "..." line.
  const Case cases[] = {
      // Output kept in a file has no activity words: only the answer, tool
      // lines and questions.
      {"model start", [](auto& cb) { cb.OnEvent(ipc::ModelStart{}); }, "", ""},
      {"waiting for MCP servers",
       [](auto& cb) {
         // Server names come from outside, so the escape byte is expected as the visible sign ␛
         // and cannot clear the screen. The names are joined with a comma on one line of standard
         // error.
         cb.OnEvent(ipc::McpWait{{"fs", "git\x1b[2J"}});
       },
       "", "menunggu server MCP: fs, git␛[2J\n"},
      {"model end",
       [](auto& cb) {
         cb.OnEvent(ipc::ModelEnd{"isi", "m", json{{"total", 1}}});
       },
       "", ""},
      {"chunk", [](auto& cb) { cb.OnEvent(ipc::Chunk{"teks apa adanya\n"}); }, "teks apa adanya\n",
       ""},
      {"tool start",
       [](auto& cb) {
         cb.OnEvent(ipc::ToolStart{"read_file", json{{"path", "a"}}});
       },
       "  ⏺ memanggil tool read_file...", ""},
      {"tool output",
       [](auto& cb) {
         cb.OnEvent(ipc::ToolOutput{"sh", "baris"});
       },
       "\n  │ baris", ""},
      {"tool end ok",
       [](auto& cb) {
         cb.OnEvent(ipc::ToolEnd{"t", json{{"ok", true}}});
       },
       " ✓", ""},
      {"tool end without ok",
       [](auto& cb) {
         // Only a boolean false in "ok" means failure. A missing field, as here, or the string
         // "false", as in the next case, counts as success.
         cb.OnEvent(ipc::ToolEnd{"t", json::object()});
       },
       " ✓", ""},
      {"tool end ok not boolean",
       [](auto& cb) {
         cb.OnEvent(ipc::ToolEnd{"t", json{{"ok", "false"}}});
       },
       " ✓", ""},
      {"tool end failed",
       [](auto& cb) {
         cb.OnEvent(ipc::ToolEnd{"t", json{{"ok", false}, {"error", "e"}}});
       },
       " ✗ (e)", ""},
      {"tool end failed without error",
       [](auto& cb) {
         cb.OnEvent(ipc::ToolEnd{"t", json{{"ok", false}}});
       },
       " ✗", ""},
      {"tool end failed numeric error",
       [](auto& cb) {
         // An error that is not a string is still shown, as its JSON text: 2.5 gives "(2.5)".
         cb.OnEvent(ipc::ToolEnd{"t", json{{"ok", false}, {"error", 2.5}}});
       },
       " ✗ (2.5)", ""},
      {"error", [](auto& cb) { cb.OnEvent(ipc::DaemonError{"rusak"}); }, "", "Error: rusak\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto got = capture(c.Fire);
    EXPECT_EQ(got.Out, c.Out);
    EXPECT_EQ(got.Err, c.Err);
  }
}

TEST(ConsoleCallbacks, RetriesAreNotShown) {
  auto got = capture([](ipc::IPCCallbacks& cb) { cb.OnEvent(ipc::Retry{2, 1.5, "sibuk"}); });
  EXPECT_EQ(got.Out, "");
  EXPECT_EQ(got.Err, "");
}

// Only the console's own markup turns into colour. The tool name, the error and the model's text
// all carry tags of their own, and these must come out letter for letter; "[/red]" inside the
// error must not end the red early, so the reset comes after the closing bracket.
TEST(ConsoleCallbacks, ColourTagsBecomeColoursAndOutsideTextStaysText) {
  const std::string bold_cyan = "\x1b[1;36m", red = "\x1b[31m", reset = "\x1b[0m";
  auto got = capture(
      [](ipc::IPCCallbacks& cb) {
        cb.OnEvent(ipc::ToolStart{"[red]alat[/red]", json::object()});
        cb.OnEvent(ipc::ToolEnd{"t", json{{"ok", false}, {"error", "[/red] tetap"}}});
        cb.OnEvent(ipc::Chunk{"[bold]teks model[/bold]"});
        cb.OnEvent(ipc::DaemonError{"x"});
      },
      "", false, term::Profile::kTrueColor);
  // The newline before the model's text is added by the console, because the tool line was still
  // open when the chunk arrived.
  EXPECT_EQ(got.Out, "  " + bold_cyan + "⏺" + reset + " memanggil tool [red]alat[/red]..." + " " +
                         red + "✗ ([/red] tetap)" + reset + "\n[bold]teks model[/bold]");
  EXPECT_EQ(got.Err, red + "Error: x" + reset + "\n");
}

// Four questions share three lines, so the last one meets end of input. At a terminal "y n" takes
// the default yes, from a pipe it refuses; then "no" refuses, "y" allows and the fourth is refused
// in both modes.
TEST(ConsoleCallbacks, PermissionPromptReadsOneLinePerQuestion) {
  using ipc::Permission;
  const std::string prompt = "\n  r = tolak dan beri arahan\n  Izinkan? [Y/n]: ";
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    std::vector<testsupport::AnswerProbe> probes(4);
    auto got = capture(
        [&](ipc::IPCCallbacks& cb) {
          const char* whats[] = {"jalankan ls", "lagi", "baru", "terakhir"};
          for (size_t i = 0; i < probes.size(); ++i) {
            cb.OnPermission({{"run_command", whats[i], json::object()}, probes[i].Responder()});
          }
        },
        "y n\nno\ny\n", terminal);
    std::vector<Permission> answers;
    for (const auto& probe : probes) {
      // A probe that was never answered becomes kAbortTurn, which neither expected list contains,
      // so a forgotten question fails the comparison instead of passing as a refusal.
      answers.push_back(probe.Given().value_or(Permission::kAbortTurn));
    }
    // Two words take the default and leave nothing for the next question;
    // end of input refuses whoever is asking.
    const std::vector<Permission> want = {terminal ? Permission::kAllowed : Permission::kDenied,
                                          Permission::kDenied, Permission::kAllowed,
                                          Permission::kDenied};
    EXPECT_EQ(answers, want);
    EXPECT_EQ(got.Out, "  ⚡ run_command — jalankan ls" + prompt +  //
                           "\n  ⚡ run_command — lagi" + prompt +   //
                           "\n  ⚡ run_command — baru" + prompt +   //
                           "\n  ⚡ run_command — terakhir" + prompt + "tidak ada input: ditolak");
  }
}

// Whatever the daemon sends, the question shows it as text: a model's
// "\r\x1b[2K" cannot redraw the line to show something else, and the
// arguments that will run are shown beside the description.
TEST(ConsoleCallbacks, PermissionQuestionIsInertAndShowsTheArguments) {
  auto got = capture(
      [](ipc::IPCCallbacks& cb) {
        // The trailing true offers network access and brings the "w =" line. In the description \r
        // becomes ↵ and the escape byte ␛; in the argument the newline really breaks the line, but
        // the rest is indented by six spaces instead of four, so it cannot pass for another
        // argument.
        cb.OnPermission({{"run_command", "Jalankan: ls -la\r\x1b[2Kls -la",
                          json{{"command", "ls -la; touch \x1b[8mx\x1b[0m\nrm -rf a"}}, true},
                         testsupport::AnswerProbe().Responder()});
      },
      "n\n");
  EXPECT_EQ(got.Out,
            "  ⚡ run_command — Jalankan: ls -la↵␛[2Kls -la"
            "\n    command: ls -la; touch ␛[8mx␛[0m"
            "\n      rm -rf a"
            "\n  w = izinkan dengan akses jaringan"
            "\n  r = tolak dan beri arahan"
            "\n  Izinkan? [Y/n]: ");
  EXPECT_EQ(got.Out.find('\x1b'), std::string::npos);
}

// A file change is shown as its diff, in colour on a terminal, before the
// prompt; the texts it was made from are not repeated.
TEST(ConsoleCallbacks, AFileChangeIsShownAsItsDiff) {
  const std::string diff =
      "--- a/app.py\n+++ b/app.py\n@@ -1,2 +1,2 @@\n def f():\n-    return 1\n+    return "
      "2\x1b[2J\n";
  auto fire = [&](ipc::IPCCallbacks& cb) {
    // The question is built anew on each call because it is moved into the callback, and this
    // lambda is fired twice. Of its arguments only path is expected in the output; old_text is
    // already visible in the diff.
    ipc::PermissionQuestion q{"edit_file", "Ubah file app.py",
                              json{{"path", "app.py"}, {"old_text", "return 1"}}, false};
    q.Diff = diff;
    // The count of lines left out is given by the sender, not worked out from the diff, and shows
    // up as "… 7 baris diff lagi".
    q.DiffOmitted = 7;
    cb.OnPermission({std::move(q), testsupport::AnswerProbe().Responder()});
  };
  auto plain = capture(fire, "n\n");
  EXPECT_EQ(plain.Out,
            "  ⚡ edit_file — Ubah file app.py"
            "\n    path: app.py"
            "\n    --- a/app.py"
            "\n    +++ b/app.py"
            "\n    @@ -1,2 +1,2 @@"
            "\n     def f():"
            "\n    -    return 1"
            "\n    +    return 2␛[2J"
            "\n    … 7 baris diff lagi"
            "\n  r = tolak dan beri arahan"
            "\n  Izinkan? [Y/n]: ");
  auto coloured = capture(fire, "n\n", false, term::Profile::kAnsi16);
  EXPECT_NE(coloured.Out.find("\x1b[31m-    return 1"), std::string::npos) << coloured.Out;
  EXPECT_NE(coloured.Out.find("\x1b[32m+    return 2"), std::string::npos) << coloured.Out;
  // Colour needs real escape bytes here, so the check is narrower than for plain output: only the
  // sequence that came inside the diff must not survive.
  EXPECT_EQ(coloured.Out.find("\x1b[2J"), std::string::npos);
}

// Everything written to `f` so far.
std::string written(std::FILE* f) {
  struct stat st {};
  if (::fstat(::fileno(f), &st) != 0) return "<unreadable>";
  std::string text(static_cast<size_t>(st.st_size), '\0');
  // pread leaves the file offset alone, which matters because the console is still writing through
  // the same descriptor. It sees only what has left the stdio buffer, so a prompt that was not
  // flushed would not be found.
  ssize_t n = ::pread(::fileno(f), text.data(), text.size(), 0);
  text.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return text;
}

// Waits (a bounded while) until `f` holds exactly `want`.
bool becomes(std::FILE* f, const std::string& want) {
  // At most 3000 tries 10 ms apart, about 30 seconds. The match is on the whole file, so output
  // that runs past the wanted text too early never matches and the wait fails.
  for (int i = 0; i < 3000; ++i) {
    if (written(f) == want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// While a question waits for its answer nothing else is printed; what came
// meanwhile follows the answer, in order, and questions are asked one at a
// time as they came.
TEST(ConsoleCallbacks, OutputWaitsForTheAnswerAndFollowsItInOrder) {
  // A pipe keeps the input open without data, so the first question really waits until the test
  // writes a line; a file would answer or end at once.
  int answers[2];
  ASSERT_EQ(::pipe(answers), 0);
  std::FILE* in = ::fdopen(answers[0], "r");
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  testsupport::AnswerProbe first, second;
  const std::string prompt = "\n  r = tolak dan beri arahan\n  Izinkan? [Y/n]: ";
  {
    Console console({out, err, in, term::Profile::kNoColor, term::Profile::kNoColor, false});
    // Closed first on the way out, so that a question left open ends.
    struct CloseOnExit {
      int Fd;
      // Locals are destroyed in reverse order, so this object must stay declared below the
      // console. If an assertion returns early, closing the write end gives the waiting read end
      // of input, which refuses the question.
      ~CloseOnExit() { ::close(Fd); }
    } answering{answers[1]};
    auto cb = console.Callbacks();
    cb.OnEvent(ipc::Chunk{"sebelum"});
    cb.OnPermission({{"run_command", "pertama", json::object()}, first.Responder()});
    cb.OnEvent(ipc::Chunk{"|selama"});
    cb.OnEvent(ipc::DaemonError{"rusak"});
    cb.OnPermission({{"write_file", "kedua", json::object()}, second.Responder()});
    cb.OnEvent(ipc::Chunk{"|sesudah"});

    const std::string asked = "sebelum\n  ⚡ run_command — pertama" + prompt;
    ASSERT_TRUE(becomes(out, asked)) << written(out);
    EXPECT_EQ(written(err), "");
    EXPECT_FALSE(first.Given());

    ASSERT_EQ(::write(answers[1], "y\n", 2), 2);
    // The reply goes on below the question, on a line of its own.
    const std::string askedAgain = asked + "\n|selama\n  ⚡ write_file — kedua" + prompt;
    ASSERT_TRUE(becomes(out, askedAgain)) << written(out);
    // The error came before the second question, so once that prompt is on the output the error
    // must already have been written; no separate wait is needed.
    EXPECT_EQ(written(err), "Error: rusak\n");
    EXPECT_EQ(first.Given(), ipc::Permission::kAllowed);
    EXPECT_FALSE(second.Given());

    ASSERT_EQ(::write(answers[1], "n\n", 2), 2);
    // Returns only after the second question has its answer and the held chunk is out, so the
    // checks below need no polling.
    console.Flush();
    EXPECT_EQ(written(out), askedAgain + "\n|sesudah");
    EXPECT_EQ(second.Given(), ipc::Permission::kDenied);
    // Nothing is held any more: later output goes straight out.
    cb.OnEvent(ipc::Chunk{"|lalu"});
    EXPECT_EQ(written(out), askedAgain + "\n|sesudah|lalu");
  }
  std::fclose(in);
  std::fclose(out);
  std::fclose(err);
}

// The word r refuses, and the next line goes to the model with the refusal.
TEST(ConsoleCallbacks, RefusalWithWords) {
  struct Case {
    const char* Name;
    std::string Input;
    ipc::Permission Given;
    std::string Reason;
    bool AskedForWords;
  };
  // Only a lone r, in either case, asks for a second line, which is trimmed and passed on as the
  // reason whatever it says. In the last case the y settles the question, and the r after it stays
  // unread.
  const Case cases[] = {
      {"r and words", "r\n  pakai git mv saja \n", ipc::Permission::kDenied, "pakai git mv saja",
       true},
      {"R", " R \nnanti\n", ipc::Permission::kDenied, "nanti", true},
      {"r, then end of input", "r\n", ipc::Permission::kDenied, "", true},
      {"a word that starts with r", "rm\n", ipc::Permission::kDenied, "", false},
      {"y after r is the words, not a yes", "r\ny\n", ipc::Permission::kDenied, "y", true},
      {"y", "y\nr\n", ipc::Permission::kAllowed, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    testsupport::AnswerProbe probe;
    auto got = capture(
        [&](ipc::IPCCallbacks& cb) {
          cb.OnPermission({{"run_command", "jalankan ls", json::object()}, probe.Responder()});
        },
        c.Input);
    EXPECT_EQ(probe.Given(), c.Given);
    EXPECT_EQ(probe.Reason(), c.Reason);
    EXPECT_EQ(got.Out.ends_with("Izinkan? [Y/n]: \n  Arahan: "), c.AskedForWords) << got.Out;
  }
}

// Where a person watches, a reply is drawn as Markdown while it streams: what
// reaches the screen, piece by piece with rows drawn again, is the reply drawn
// once.
TEST(ConsoleCallbacks, AStreamedReplyIsDrawnAsMarkdownAtATerminal) {
  const std::string reply =
      "# Ringkasan\n\nTeks **tebal** dan `kode`.\n\n```py\nprint(1)\n```\n\n"
      "| a | b |\n|---|---|\n| 1 | 22 |\n\n- satu\n- dua\n";
  // Pieces of 1 and 3 bytes split marks such as ** and the code fence between chunks, so rows have
  // to be redrawn; 1000 is longer than the reply and sends it whole. The text is plain ASCII, so
  // no cut falls inside a character.
  for (size_t piece : {1, 3, 7, 1000}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::FILE* in = std::tmpfile();
    {
      ConsoleStreams io{out, err, in, term::Profile::kTrueColor, term::Profile::kNoColor, false};
      // Output is treated as a terminal although it is a file, which turns on the Markdown
      // drawing. Input stays marked as not a terminal.
      io.OutTerminal = true;
      Console console(io);
      auto cb = console.Callbacks();
      cb.OnEvent(ipc::ModelStart{});
      for (size_t at = 0; at < reply.size(); at += piece) {
        cb.OnEvent(ipc::Chunk{reply.substr(at, piece)});
      }
      cb.OnEvent(ipc::ModelEnd{reply, "m", json::object()});
      console.Finish();
    }
    // Screens are compared, not bytes: the streamed output contains redraws that the single
    // drawing lacks, and only the final rows have to agree. The width of 80 must match the one
    // given to WrapRows below.
    term_test::VtScreen streamed(40, 80), once(40, 80);
    streamed.Write(written(out));
    std::string whole;
    for (const auto& row : ui::WrapRows(ui::RenderMarkdown(reply), 80)) whole += row + "\r\n";
    once.Write(whole);
    for (int row = 0; row < 40; ++row) {
      EXPECT_EQ(streamed.Row(row), once.Row(row)) << row;
    }
    EXPECT_FALSE(streamed.Contains("mikir")) << streamed.Text();
    EXPECT_FALSE(streamed.Contains("```")) << streamed.Text();
    EXPECT_FALSE(streamed.Contains("**")) << streamed.Text();
    std::fclose(out);
    std::fclose(err);
    std::fclose(in);
  }
}

}  // namespace
}  // namespace cmd
