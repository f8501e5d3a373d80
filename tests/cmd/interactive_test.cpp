// The quovarine binary in its full-screen mode on a real pty, with libvterm as
// the terminal, against the scripted daemon.
#include <signal.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/pty_program.h"
#include "support/scripted_daemon.h"
#include "support/subprocess.h"
#include "term/text.h"

namespace {

using nlohmann::json;
using testsupport::PtyProgram;
using testsupport::ScriptedDaemon;

class Interactive : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  // Starts the interface in the project folder; again after a quit, a new run.
  void start() {
    auto env = daemon_.ShimEnv();
    env["QV_INIT_DELAY"] = "0.4";  // long enough to see the connecting screen
    env["QUOVARINE_VERSION"] = "";
    PtyProgram::Options opts;
    opts.Argv = {QV_BINARY, "--trust"};
    opts.SetEnv = env;
    opts.Cwd = daemon_.Dir().string();
    opts.Rows = 40;
    opts.Cols = 120;
    program_ = std::make_unique<PtyProgram>(opts);
    ASSERT_TRUE(program_->Started());
  }

  // Requests the daemon received for `method`.
  std::vector<json> received(const std::string& method) {
    std::vector<json> out;
    for (auto& m : daemon_.Received()) {
      if (m.value("method", "") == method) out.push_back(m);
    }
    return out;
  }

  bool waitReceived(const std::string& method, size_t count = 1) {
    return program_->WaitFor([&] { return received(method).size() >= count; });
  }

  void submit(const std::string& text) {
    program_->Type(text);
    program_->Key(VTERM_KEY_ENTER);
  }

  // The prompts of the "agent.run" requests received so far, in order.
  std::vector<std::string> runInputs() {
    std::vector<std::string> out;
    for (auto& m : received("agent.run")) out.push_back(m["params"].value("user_input", ""));
    return out;
  }

  // The screen row that shows `text`, or -1.
  int rowOf(const std::string& text) {
    for (int r = 0; r < 40; ++r) {
      if (program_->Screen().Row(r).find(text) != std::string::npos) return r;
    }
    return -1;
  }

  ScriptedDaemon daemon_{"interactive"};
  std::unique_ptr<PtyProgram> program_;
};

TEST_F(Interactive, AWholeSession) {
  auto& screen = program_->Screen();
  ASSERT_TRUE(program_->WaitForText("Menghubungkan ke agen Python")) << screen.Text();

  // The first status fills the sidebar. A frame may arrive in several reads,
  // so every check waits for its text.
  const std::string version = "v" + testsupport::SourceVersion();
  for (const std::string& text :
       {version, std::string("offline"), std::string("1.5k/10.0k"), std::string("◐ baca kode")}) {
    EXPECT_TRUE(program_->WaitForText(text)) << text << "\n" << screen.Text();
  }
  EXPECT_TRUE(screen.AltScreen());

  // A prompt streams its reply and a tool tree.
  submit("halo dunia");
  for (const char* text :
       {"Menjawab: halo dunia", "◈ run_command", "╎ berkas.txt", "✓ run_command"}) {
    EXPECT_TRUE(program_->WaitForText(text)) << text << "\n" << screen.Text();
  }

  // "a" allows the tool for the session: the second question is not shown.
  submit("minta izin");
  ASSERT_TRUE(program_->WaitForText("permission required")) << screen.Text();
  EXPECT_TRUE(program_->WaitForText("write_file"));
  // The box takes answers once it has been read.
  ASSERT_TRUE(program_->WaitFor([&] { return !screen.Contains("menunggu jeda ketik"); }));
  program_->Char('a');
  ASSERT_TRUE(program_->WaitForText("izin=[true, true]")) << screen.Text();
  EXPECT_FALSE(screen.Contains("permission required"));

  // "/" lists the ten commands.
  program_->Char('/');
  ASSERT_TRUE(program_->WaitForText("PERINTAH SLASH")) << screen.Text();
  for (const char* name : {"/model", "/ghost", "/board", "/kanban", "/debate", "/compact", "/reset",
                           "8 /resume", "9 /mcp", "   /q"}) {
    EXPECT_TRUE(program_->WaitForText(name)) << name << "\n" << screen.Text();
  }
  // No key picks a tenth row, so it shows no number.
  EXPECT_FALSE(screen.Contains("10 /q")) << screen.Text();
  program_->Key(VTERM_KEY_ESCAPE);
  ASSERT_TRUE(program_->WaitFor([&] { return !screen.Contains("PERINTAH SLASH"); }));

  // "/model" opens the selector; Enter on the second row switches.
  program_->Type("/model");
  program_->Key(VTERM_KEY_ENTER);
  ASSERT_TRUE(program_->WaitForText("PILIH MODEL")) << screen.Text();
  ASSERT_TRUE(program_->WaitForText("Model Besar")) << screen.Text();
  program_->Key(VTERM_KEY_DOWN);
  program_->Key(VTERM_KEY_ENTER);
  ASSERT_TRUE(waitReceived("agent.switch_model"));
  EXPECT_EQ(received("agent.switch_model")[0]["params"], (json{{"model_id", "big"}}));
  ASSERT_TRUE(program_->WaitForText("Mengganti model ke: Model Besar...")) << screen.Text();
  ASSERT_TRUE(program_->WaitFor([&] { return screen.Contains("  big "); })) << screen.Text();

  // Ctrl+C while the agent works sends the interrupt; the turn then ends.
  submit("tolong tunggu");
  ASSERT_TRUE(program_->WaitForText("processing")) << screen.Text();
  program_->Char('c', VTERM_MOD_CTRL);
  ASSERT_TRUE(program_->WaitForText("Interupsi dikirim ke agen...")) << screen.Text();
  ASSERT_TRUE(program_->WaitForText("[diinterupsi]")) << screen.Text();
  ASSERT_TRUE(program_->WaitFor([&] { return !screen.Contains("processing"); }));

  // Ctrl+Q quits: status 0, the daemon gone, the terminal given back.
  program_->Char('q', VTERM_MOD_CTRL);
  EXPECT_EQ(program_->WaitExit(), 0);
  EXPECT_FALSE(screen.AltScreen());
  EXPECT_TRUE(screen.CursorVisible());
  const pid_t daemonPid = daemon_.Launch()["pid"].get<pid_t>();
  EXPECT_TRUE(program_->WaitFor([&] { return kill(daemonPid, 0) != 0 && errno == ESRCH; }))
      << "the daemon outlived the interface";
}

// The status poll goes on while a permission question waits for the user: its
// replies arrive and are drawn with the box still open.
TEST_F(Interactive, TheSidebarFollowsTheStatusWhileAQuestionWaits) {
  auto& screen = program_->Screen();
  ASSERT_TRUE(program_->WaitForText("◐ baca kode")) << screen.Text();
  submit("minta izin lama");
  ASSERT_TRUE(program_->WaitForText("permission required")) << screen.Text();
  const size_t polled = received("agent.status").size();
  ASSERT_TRUE(waitReceived("agent.status", polled + 1)) << "no status call while the box is open";
  ASSERT_TRUE(program_->WaitForText("◐ menunggu jawaban")) << screen.Text();
  EXPECT_TRUE(screen.Contains("permission required")) << screen.Text();

  // "a" answers this question and the next: the turn ends, the to-do is back.
  program_->Char('a');
  ASSERT_TRUE(program_->WaitForText("izin=[true, true]")) << screen.Text();
  ASSERT_TRUE(program_->WaitForText("◐ baca kode")) << screen.Text();
}

// A terminal closed under the interface (SIGHUP) or a SIGTERM: the terminal is
// given back, the failure reported, and the daemon does not outlive us.
TEST_F(Interactive, ATerminationSignalEndsTheRunAsAFailure) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer delivers signals itself and can lose one under load.
  GTEST_SKIP() << "signal delivery is emulated by ThreadSanitizer";
#endif
  auto& screen = program_->Screen();
  ASSERT_TRUE(program_->WaitForText("1.5k/10.0k")) << screen.Text();
  program_->Signal(SIGTERM);
  EXPECT_EQ(program_->WaitExit(), 1);
  EXPECT_FALSE(screen.AltScreen());
  EXPECT_TRUE(screen.Contains("Terjadi error di TUI: stopped by signal")) << screen.Text();
  const pid_t daemonPid = daemon_.Launch()["pid"].get<pid_t>();
  EXPECT_TRUE(program_->WaitFor([&] { return kill(daemonPid, 0) != 0 && errno == ESRCH; }))
      << "the daemon outlived the interface";
}

TEST_F(Interactive, TheBoardChangesThroughTheDaemon) {
  auto& screen = program_->Screen();
  ASSERT_TRUE(program_->WaitForText("1.5k/10.0k")) << screen.Text();

  // Ctrl+K shows the board from "agent.status".
  program_->Char('k', VTERM_MOD_CTRL);
  for (const char* text : {"TODO", "IN PROGRESS", "DONE", "Tulis tes", "Rilis"}) {
    EXPECT_TRUE(program_->WaitForText(text)) << text << "\n" << screen.Text();
  }

  // The space bar moves the selected card of the first column to "in_progress".
  program_->Char(' ');
  ASSERT_TRUE(waitReceived("kanban.move")) << screen.Text();
  EXPECT_EQ(received("kanban.move")[0]["params"], (json{{"id", 1}, {"status", "in_progress"}}));
  ASSERT_TRUE(program_->WaitForText("(kosong)")) << screen.Text();  // the first column is empty now

  // "a", a title and Enter add a card.
  program_->Char('a');
  program_->Type("Kartu baru");
  program_->Key(VTERM_KEY_ENTER);
  ASSERT_TRUE(waitReceived("kanban.add")) << screen.Text();
  EXPECT_EQ(received("kanban.add")[0]["params"],
            (json{{"title", "Kartu baru"}, {"status", "todo"}, {"priority", "medium"}}));
  ASSERT_TRUE(program_->WaitForText("Kartu baru")) << screen.Text();

  // "d" deletes the selected card.
  program_->Char('d');
  ASSERT_TRUE(waitReceived("kanban.delete")) << screen.Text();
  EXPECT_EQ(received("kanban.delete")[0]["params"], (json{{"id", 3}}));
  ASSERT_TRUE(program_->WaitFor([&] { return !screen.Contains("Kartu baru"); })) << screen.Text();

  // Esc closes the board (waited for: a key right behind Esc reads as Alt+key).
  program_->Key(VTERM_KEY_ESCAPE);
  ASSERT_TRUE(program_->WaitFor([&] { return !screen.Contains("IN PROGRESS"); })) << screen.Text();
  program_->Char('q', VTERM_MOD_CTRL);
  EXPECT_EQ(program_->WaitExit(), 0);
}

// "/ghost" starts a background agent in a private tmux server; the debate view
// shows it and its log as the agent writes it. The agent is a stand-in found
// as ./quovarine-cli in the project directory.
TEST(InteractiveGhost, DebateViewFollowsTheAgentsLog) {
  ScriptedDaemon daemon("interactive");
  testsupport::TempDir tmux;
  testsupport::WriteFile(daemon.Dir() / "quovarine-cli",
                         "#!/bin/sh\necho baris-pertama\nsleep 1\necho baris-kedua\nsleep 30\n",
                         true);
  auto env = daemon.ShimEnv();
  env["TMUX_TMPDIR"] = tmux.Path().string();
  PtyProgram::Options opts;
  opts.Argv = {QV_BINARY, "--trust"};
  opts.SetEnv = env;
  opts.UnsetEnv = {"TMUX"};
  opts.Cwd = daemon.Dir().string();
  opts.Rows = 40;
  opts.Cols = 120;
  PtyProgram program(opts);
  auto& screen = program.Screen();
  ASSERT_TRUE(program.WaitForText("1.5k/10.0k")) << screen.Text();

  program.Type("/ghost periksa log");
  program.Key(VTERM_KEY_ENTER);
  ASSERT_TRUE(program.WaitForText("Ghost Agent #1 didelegasikan")) << screen.Text();

  program.Char('d', VTERM_MOD_CTRL);
  ASSERT_TRUE(program.WaitForText("periksa log")) << screen.Text();
  ASSERT_TRUE(program.WaitForText("baris-pertama")) << screen.Text();
  ASSERT_TRUE(program.WaitForText("baris-kedua")) << screen.Text();
  EXPECT_TRUE(program.WaitForText("RUNNING")) << screen.Text();

  program.Key(VTERM_KEY_ESCAPE);
  ASSERT_TRUE(program.WaitFor([&] { return !screen.Contains("baris-kedua"); })) << screen.Text();
  program.Char('q', VTERM_MOD_CTRL);
  EXPECT_EQ(program.WaitExit(), 0);
  testsupport::RunOptions kill;
  kill.Argv = {"/usr/bin/tmux", "kill-server"};
  kill.SetEnv = {{"TMUX_TMPDIR", tmux.Path().string()}};
  (void)testsupport::Run(kill);
}

// Options that run the binary in `project` against the real daemon with its
// offline agent: no backend's settings, nor Markdown's, leak in from the
// environment.
PtyProgram::Options realDaemon(const std::filesystem::path& project, int rows = 40,
                               int cols = 120) {
  PtyProgram::Options opts;
  opts.Argv = {QV_BINARY, "--trust"};
  opts.SetEnv = {{"QUOVARINE_PYTHON_PATH", testsupport::TestPython()}};
  opts.UnsetEnv = {"CLOUDFLARE_ACCOUNT_ID", "CLOUDFLARE_API_TOKEN", "GEMINI_API_KEY",
                   "QUOVARINE_BACKEND", "QUOVARINE_MARKDOWN"};
  opts.Cwd = project.string();
  opts.Rows = rows;
  opts.Cols = cols;
  return opts;
}

// A conversation with the real daemon, taken up again by a later run: with
// --resume at the start, and with /resume from the list.
TEST(InteractiveWithDaemon, AnEarlierSessionIsTakenUpAgain) {
  testsupport::TempDir project;
  testsupport::WriteFile(project.Path() / "catatan.txt", "isi catatan\n", false);
  PtyProgram::Options opts = realDaemon(project.Path());
  {
    PtyProgram first(opts);
    auto& screen = first.Screen();
    ASSERT_TRUE(first.WaitForText("Selamat datang")) << screen.Text();
    first.Type("baca file catatan.txt");
    first.Key(VTERM_KEY_ENTER);
    ASSERT_TRUE(first.WaitForText("isi catatan")) << screen.Text();
    ASSERT_TRUE(first.WaitFor([&] { return !screen.Contains("processing"); })) << screen.Text();
    first.Char('q', VTERM_MOD_CTRL);
    ASSERT_EQ(first.WaitExit(), 0);
  }
  {
    opts.Argv = {QV_BINARY, "--trust", "--resume"};
    PtyProgram resumed(opts);
    auto& screen = resumed.Screen();
    ASSERT_TRUE(resumed.WaitForText("Sesi dilanjutkan: 1 giliran.")) << screen.Text();
    EXPECT_TRUE(screen.Contains("baca file catatan.txt")) << screen.Text();
    EXPECT_TRUE(screen.Contains("✓ done")) << screen.Text();
    resumed.Char('q', VTERM_MOD_CTRL);
    ASSERT_EQ(resumed.WaitExit(), 0);
  }
  opts.Argv = {QV_BINARY, "--trust"};
  PtyProgram later(opts);
  auto& screen = later.Screen();
  ASSERT_TRUE(later.WaitForText("Selamat datang")) << screen.Text();
  later.Type("/resume");
  later.Key(VTERM_KEY_ENTER);
  ASSERT_TRUE(later.WaitForText("LANJUTKAN SESI")) << screen.Text();
  EXPECT_TRUE(screen.Contains("1 giliran · baca file catatan.txt")) << screen.Text();
  later.Key(VTERM_KEY_ENTER);
  ASSERT_TRUE(later.WaitForText("Sesi dilanjutkan: 1 giliran.")) << screen.Text();
  EXPECT_TRUE(screen.Contains("isi catatan")) << screen.Text();
  later.Char('q', VTERM_MOD_CTRL);
  EXPECT_EQ(later.WaitExit(), 0);
}

// Line breaks typed or pasted into the input reach the agent as they are.
// The offline agent's reply about a file holds Markdown: an inline code span
// and a fenced block named after the file's language. Drawn, neither shows
// its backticks and the code is coloured; turned off, the text is as written.
TEST(InteractiveWithDaemon, RepliesAreDrawnAsMarkdownUnlessTurnedOff) {
  testsupport::TempDir project;
  testsupport::WriteFile(project.Path() / "app.py", "def main():\n    return 0\n", false);
  PtyProgram::Options opts = realDaemon(project.Path(), 24, 80);
  for (const bool markdown : {true, false}) {
    if (!markdown) opts.SetEnv["QUOVARINE_MARKDOWN"] = "off";
    PtyProgram run(opts);
    auto& screen = run.Screen();
    ASSERT_TRUE(run.WaitForText("Selamat datang")) << screen.Text();
    run.Type("baca file app.py");
    run.Key(VTERM_KEY_ENTER);
    ASSERT_TRUE(run.WaitForText("return 0")) << screen.Text();
    int code = -1;
    for (int r = 0; r < 24; ++r) {
      if (screen.Row(r).find("def main") != std::string::npos) code = r;
    }
    ASSERT_GE(code, 0) << screen.Text();
    const std::string row = screen.Row(code);
    if (markdown) {
      EXPECT_FALSE(screen.Contains("```")) << screen.Text();
      EXPECT_TRUE(screen.Contains("app.py (2 baris, 25 byte):")) << screen.Text();
      EXPECT_NE(row.find("│ def main():"), std::string::npos) << row;
      // "def" is a keyword: coloured as one, not as the reply's text.
      const int col = static_cast<int>(term::Width(row.substr(0, row.find("def main"))));
      EXPECT_EQ(screen.Fg(code, col), (term::Rgb{0xC0, 0x84, 0xFC})) << row;
    } else {
      EXPECT_TRUE(screen.Contains("`app.py` (2 baris, 25 byte):")) << screen.Text();
      EXPECT_TRUE(screen.Contains("```py")) << screen.Text();
    }
    run.Char('q', VTERM_MOD_CTRL);
    ASSERT_EQ(run.WaitExit(), 0);
  }
}

TEST_F(Interactive, LineBreaksInThePromptReachTheAgent) {
  auto& screen = program_->Screen();
  ASSERT_TRUE(program_->WaitForText("1.5k/10.0k")) << screen.Text();

  // A bracketed paste: its CR and CRLF are line breaks, not Enter.
  program_->Paste("baris satu\r\nbaris dua\rbaris tiga");
  ASSERT_TRUE(program_->WaitForText("baris tiga")) << screen.Text();
  EXPECT_TRUE(received("agent.run").empty()) << "the paste submitted the prompt";
  // The box grew: each line of the prompt on a row of its own.
  const int first = rowOf("baris satu");
  EXPECT_GE(first, 0) << screen.Text();
  EXPECT_EQ(rowOf("baris dua"), first + 1) << screen.Text();
  EXPECT_EQ(rowOf("baris tiga"), first + 2) << screen.Text();
  program_->Key(VTERM_KEY_ENTER);
  ASSERT_TRUE(waitReceived("agent.run")) << screen.Text();
  EXPECT_EQ(runInputs()[0], "baris satu\nbaris dua\nbaris tiga");
  ASSERT_TRUE(program_->WaitForText("✓ run_command")) << screen.Text();

  // Alt+Enter (ESC CR) and Ctrl+J (LF) break the line being typed.
  program_->Type("bagian satu");
  program_->Send("\x1b\r");
  program_->Type("bagian dua");
  program_->Send("\n");
  program_->Type("bagian tiga");
  ASSERT_TRUE(program_->WaitForText("bagian tiga")) << screen.Text();
  EXPECT_EQ(received("agent.run").size(), 1U) << "a line break submitted the prompt";
  program_->Key(VTERM_KEY_ENTER);
  ASSERT_TRUE(waitReceived("agent.run", 2)) << screen.Text();
  EXPECT_EQ(runInputs()[1], "bagian satu\nbagian dua\nbagian tiga");
  EXPECT_EQ(received("agent.run").size(), 2U);
}

// Prompts sent while a turn runs wait for it to end, then go one after the
// other in the order they were typed.
TEST_F(Interactive, PromptsTypedDuringATurnGoWhenItEnds) {
  auto& screen = program_->Screen();
  ASSERT_TRUE(program_->WaitForText("1.5k/10.0k")) << screen.Text();

  // "tahan" keeps the turn open, the daemon serving requests, until released.
  submit("tahan dulu");
  ASSERT_TRUE(waitReceived("agent.run")) << screen.Text();
  ASSERT_TRUE(program_->WaitForText("Menjawab: tahan dulu")) << screen.Text();
  submit("kedua");
  submit("ketiga");
  ASSERT_TRUE(program_->WaitForText("antre kedua")) << screen.Text();
  ASSERT_TRUE(program_->WaitForText("antre ketiga")) << screen.Text();

  // A status poll sent after the queued prompts has been read: anything the
  // interface sent before it has been read too.
  const size_t polled = received("agent.status").size();
  ASSERT_TRUE(waitReceived("agent.status", polled + 1)) << "no status call during the turn";
  EXPECT_EQ(runInputs(), (std::vector<std::string>{"tahan dulu"}))
      << "a prompt reached the agent during the turn";
  EXPECT_TRUE(screen.Contains("antre kedua")) << screen.Text();

  // The turn ends: the queued prompts follow, in order, and the queue empties.
  const std::string cwd = daemon_.Launch()["cwd"].get<std::string>();
  testsupport::WriteFile(std::filesystem::path(cwd) / "lepas", "");
  ASSERT_TRUE(program_->WaitForText("[dilepas]")) << screen.Text();
  ASSERT_TRUE(waitReceived("agent.run", 3)) << screen.Text();
  EXPECT_EQ(runInputs(), (std::vector<std::string>{"tahan dulu", "kedua", "ketiga"}));
  ASSERT_TRUE(program_->WaitForText("Menjawab: ketiga")) << screen.Text();
  ASSERT_TRUE(program_->WaitFor([&] { return !screen.Contains("antre"); })) << screen.Text();
  ASSERT_TRUE(program_->WaitFor([&] { return !screen.Contains("processing"); })) << screen.Text();
  EXPECT_EQ(received("agent.run").size(), 3U);
}

// Sent prompts are kept in the project and recalled by a later run.
TEST_F(Interactive, HistoryIsRecalledAfterARestart) {
  auto& first = program_->Screen();
  ASSERT_TRUE(program_->WaitForText("1.5k/10.0k")) << first.Text();
  submit("cek riwayat pertama");
  ASSERT_TRUE(program_->WaitForText("Menjawab: cek riwayat pertama")) << first.Text();
  program_->Type("riwayat kedua");
  program_->Send("\x1b\r");
  submit("baris berikut");
  ASSERT_TRUE(waitReceived("agent.run", 2)) << first.Text();
  ASSERT_TRUE(program_->WaitForText("✓ run_command")) << first.Text();
  ASSERT_TRUE(program_->WaitFor([&] { return !first.Contains("processing"); })) << first.Text();
  program_->Char('q', VTERM_MOD_CTRL);
  ASSERT_EQ(program_->WaitExit(), 0);

  // One JSON string per line, oldest first; the line break escaped.
  std::ifstream in(daemon_.Dir() / ".quovarine" / "history", std::ios::binary);
  ASSERT_TRUE(in.is_open()) << "no history file";
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{R"("cek riwayat pertama")",
                                             R"("riwayat kedua\nbaris berikut")"}));

  // A new run in the same folder: Ctrl+P steps back through both.
  start();
  auto& screen = program_->Screen();
  ASSERT_TRUE(program_->WaitForText("1.5k/10.0k")) << screen.Text();
  EXPECT_FALSE(screen.Contains("cek riwayat")) << screen.Text();
  program_->Char('p', VTERM_MOD_CTRL);
  ASSERT_TRUE(program_->WaitForText("baris berikut")) << screen.Text();
  const int row = rowOf("riwayat kedua");
  EXPECT_GE(row, 0) << screen.Text();
  EXPECT_EQ(rowOf("baris berikut"), row + 1) << screen.Text();
  program_->Char('p', VTERM_MOD_CTRL);
  ASSERT_TRUE(program_->WaitForText("cek riwayat pertama")) << screen.Text();
  ASSERT_TRUE(program_->WaitFor([&] { return !screen.Contains("baris berikut"); }))
      << screen.Text();

  // Enter sends the recalled prompt again.
  const size_t before = received("agent.run").size();
  program_->Key(VTERM_KEY_ENTER);
  ASSERT_TRUE(waitReceived("agent.run", before + 1)) << screen.Text();
  EXPECT_EQ(runInputs().back(), "cek riwayat pertama");
  ASSERT_TRUE(program_->WaitForText("Menjawab: cek riwayat pertama")) << screen.Text();
}

// Enter and Ctrl+Q in one read: the prompt's write may not have run when the
// loop ends, and is done on the way out.
TEST_F(Interactive, APromptSentJustBeforeQuittingIsKeptInTheHistory) {
  auto& screen = program_->Screen();
  ASSERT_TRUE(program_->WaitForText("1.5k/10.0k")) << screen.Text();
  for (int i = 0; i < 3; ++i) {
    program_->Send("segera keluar " + std::to_string(i) + "\r");
  }
  program_->Send("terakhir\r\x11");
  ASSERT_EQ(program_->WaitExit(), 0);
  std::ifstream in(daemon_.Dir() / ".quovarine" / "history", std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{R"("segera keluar 0")", R"("segera keluar 1")",
                                             R"("segera keluar 2")", R"("terakhir")"}));
  // No half-written file is left beside it.
  int files = 0;
  for ([[maybe_unused]] const auto& e :
       std::filesystem::directory_iterator(daemon_.Dir() / ".quovarine")) {
    if (e.path().filename().string().rfind("history", 0) == 0) ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST_F(Interactive, ConnectionFailureShowsTheFailureScreenAndCtrlCQuits) {
  // Replaces the fixture's program: this one cannot start its daemon.
  program_.reset();
  PtyProgram::Options opts;
  opts.Argv = {QV_BINARY, "--trust"};
  opts.SetEnv = {{"QUOVARINE_PYTHON_PATH", "/does/not/exist"}};
  opts.Cwd = daemon_.Dir().string();
  opts.Rows = 30;
  opts.Cols = 100;
  program_ = std::make_unique<PtyProgram>(opts);
  ASSERT_TRUE(program_->WaitForText("GAGAL MENYAMBUNG KE AGEN")) << program_->Screen().Text();
  EXPECT_TRUE(program_->WaitForText("Gagal Inisialisasi")) << program_->Screen().Text();
  program_->Char('c', VTERM_MOD_CTRL);
  EXPECT_EQ(program_->WaitExit(), 0);
  EXPECT_FALSE(program_->Screen().AltScreen());
}

// A server of the settings file, our scripted MCP server, started by the real
// daemon: the sidebar counts it once it is ready, and /mcp lists its tools.
TEST(InteractiveWithDaemon, McpServersAreListedAndCounted) {
  testsupport::TempDir project;
  testsupport::TempDir settings;
  const auto server = std::filesystem::path(QV_TEST_DAEMON_DIR).parent_path().parent_path() /
                      "daemon" / "tests" / "mcp_scripted_server.py";
  const json config{
      {"mcp",
       {{"scripted", {{"command", testsupport::TestPython()}, {"args", {server.string()}}}}}}};
  testsupport::WriteFile(settings.Path() / "config.json", config.dump(), false);
  PtyProgram::Options opts = realDaemon(project.Path());
  opts.Argv = {QV_BINARY, "--trust", "--config", (settings.Path() / "config.json").string()};
  PtyProgram run(opts);
  auto& screen = run.Screen();
  ASSERT_TRUE(run.WaitForText("Selamat datang")) << screen.Text();
  // The 2-second status poll brings the count once the tools are listed.
  ASSERT_TRUE(run.WaitForText("1/1 siap")) << screen.Text();
  run.Type("/mcp");
  run.Key(VTERM_KEY_ENTER);
  ASSERT_TRUE(run.WaitForText("Server MCP (1):")) << screen.Text();
  EXPECT_TRUE(screen.Contains("scripted — siap · 7 tool · scripted 1.0 · protokol 2025-11-25"))
      << screen.Text();
  EXPECT_TRUE(screen.Contains("scripted__echo: Echoes its message")) << screen.Text();
  EXPECT_TRUE(screen.Contains("scripted__grow")) << screen.Text();
  run.Char('q', VTERM_MOD_CTRL);
  EXPECT_EQ(run.WaitExit(), 0);
}

}  // namespace

// Keys typed on while a question appears are the user's next message: they
// land in the input box, and the question waits for a key after a pause.
// "n", "a" and "y" among them answer nothing, and the file is not written.
TEST(InteractiveWithDaemon, KeysTypedOnAsAQuestionAppearsAnswerNothing) {
  testsupport::TempDir project;
  PtyProgram run(realDaemon(project.Path()));
  auto& screen = run.Screen();
  ASSERT_TRUE(run.WaitForText("Selamat datang")) << screen.Text();
  run.Type("tulis x.txt: halo");
  run.Key(VTERM_KEY_ENTER);
  const std::string typed = "tolong anti juga ya nanti";
  bool askedWhileTyping = false;
  for (char c : typed) {
    run.Char(static_cast<unsigned char>(c));
    // Keys 80 ms apart, as a quick typist's are.
    (void)run.WaitFor([] { return false; }, std::chrono::milliseconds(80));
    if (screen.Contains("permission required")) askedWhileTyping = true;
  }
  ASSERT_TRUE(askedWhileTyping) << screen.Text();
  // The last key's frame may still be on its way.
  EXPECT_TRUE(run.WaitForText("❯ " + typed)) << screen.Text();
  EXPECT_TRUE(screen.Contains("permission required")) << screen.Text();
  EXPECT_FALSE(std::filesystem::exists(project.Path() / "x.txt"));

  // After the pause the box takes answers.
  ASSERT_TRUE(run.WaitFor([&] { return !screen.Contains("menunggu jeda ketik"); }))
      << screen.Text();
  run.Char('n');
  ASSERT_TRUE(run.WaitForText("✗ denied: write_file")) << screen.Text();
  ASSERT_TRUE(run.WaitFor([&] { return !screen.Contains("processing"); })) << screen.Text();
  EXPECT_FALSE(std::filesystem::exists(project.Path() / "x.txt"));
  EXPECT_TRUE(screen.Contains("❯ " + typed)) << screen.Text();
  run.Char('q', VTERM_MOD_CTRL);
  EXPECT_EQ(run.WaitExit(), 0);
}
