// The quovarine binary in its full-screen mode on a real pty, with libvterm as
// the terminal, against the scripted daemon.
#include <signal.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "support/pty_program.h"
#include "support/scripted_daemon.h"
#include "support/subprocess.h"

namespace {

using nlohmann::json;
using testsupport::PtyProgram;
using testsupport::ScriptedDaemon;

class Interactive : public ::testing::Test {
 protected:
  void SetUp() override {
    auto env = daemon.ShimEnv();
    env["QV_INIT_DELAY"] = "0.4";  // long enough to see the connecting screen
    env["QUOVARINE_VERSION"] = "";
    PtyProgram::Options opts;
    opts.argv = {QV_BINARY, "--trust"};
    opts.setEnv = env;
    opts.cwd = daemon.Dir().string();
    opts.rows = 40;
    opts.cols = 120;
    program = std::make_unique<PtyProgram>(opts);
    ASSERT_TRUE(program->Started());
  }

  // Requests the daemon received for `method`.
  std::vector<json> received(const std::string& method) {
    std::vector<json> out;
    for (auto& m : daemon.Received()) {
      if (m.value("method", "") == method) out.push_back(m);
    }
    return out;
  }

  bool waitReceived(const std::string& method, size_t count = 1) {
    return program->WaitFor([&] { return received(method).size() >= count; });
  }

  void submit(const std::string& text) {
    program->Type(text);
    program->Key(VTERM_KEY_ENTER);
  }

  ScriptedDaemon daemon{"interactive"};
  std::unique_ptr<PtyProgram> program;
};

TEST_F(Interactive, AWholeSession) {
  auto& screen = program->Screen();
  ASSERT_TRUE(program->WaitForText("Menghubungkan ke agen Python")) << screen.Text();

  // The first status fills the sidebar. A frame may arrive in several reads,
  // so every check waits for its text.
  for (const char* text : {"v9.9.9", "offline", "1.5k/10.0k", "◐ baca kode"}) {
    EXPECT_TRUE(program->WaitForText(text)) << text << "\n" << screen.Text();
  }
  EXPECT_TRUE(screen.AltScreen());

  // A prompt streams its reply and a tool tree.
  submit("halo dunia");
  for (const char* text :
       {"Menjawab: halo dunia", "◈ run_command", "╎ berkas.txt", "✓ run_command"}) {
    EXPECT_TRUE(program->WaitForText(text)) << text << "\n" << screen.Text();
  }

  // "a" allows the tool for the session: the second question is not shown.
  submit("minta izin");
  ASSERT_TRUE(program->WaitForText("permission required")) << screen.Text();
  EXPECT_TRUE(program->WaitForText("write_file"));
  program->Char('a');
  ASSERT_TRUE(program->WaitForText("izin=[true, true]")) << screen.Text();
  EXPECT_FALSE(screen.Contains("permission required"));

  // "/" lists the eight commands.
  program->Char('/');
  ASSERT_TRUE(program->WaitForText("PERINTAH SLASH")) << screen.Text();
  for (const char* name :
       {"/model", "/ghost", "/board", "/kanban", "/debate", "/compact", "/reset", "8 /q"}) {
    EXPECT_TRUE(program->WaitForText(name)) << name << "\n" << screen.Text();
  }
  program->Key(VTERM_KEY_ESCAPE);
  ASSERT_TRUE(program->WaitFor([&] { return !screen.Contains("PERINTAH SLASH"); }));

  // "/model" opens the selector; Enter on the second row switches.
  program->Type("/model");
  program->Key(VTERM_KEY_ENTER);
  ASSERT_TRUE(program->WaitForText("PILIH MODEL")) << screen.Text();
  ASSERT_TRUE(program->WaitForText("Model Besar")) << screen.Text();
  program->Key(VTERM_KEY_DOWN);
  program->Key(VTERM_KEY_ENTER);
  ASSERT_TRUE(waitReceived("agent.switch_model"));
  EXPECT_EQ(received("agent.switch_model")[0]["params"], (json{{"model_id", "big"}}));
  ASSERT_TRUE(program->WaitForText("Mengganti model ke: Model Besar...")) << screen.Text();
  ASSERT_TRUE(program->WaitFor([&] { return screen.Contains("  big "); })) << screen.Text();

  // Ctrl+C while the agent works sends the interrupt; the turn then ends.
  submit("tolong tunggu");
  ASSERT_TRUE(program->WaitForText("processing")) << screen.Text();
  program->Char('c', VTERM_MOD_CTRL);
  ASSERT_TRUE(program->WaitForText("Interupsi dikirim ke agen...")) << screen.Text();
  ASSERT_TRUE(program->WaitForText("[diinterupsi]")) << screen.Text();
  ASSERT_TRUE(program->WaitFor([&] { return !screen.Contains("processing"); }));

  // Ctrl+Q quits: status 0, the daemon gone, the terminal given back.
  program->Char('q', VTERM_MOD_CTRL);
  EXPECT_EQ(program->WaitExit(), 0);
  EXPECT_FALSE(screen.AltScreen());
  EXPECT_TRUE(screen.CursorVisible());
  const pid_t daemonPid = daemon.Launch()["pid"].get<pid_t>();
  EXPECT_TRUE(program->WaitFor([&] { return kill(daemonPid, 0) != 0 && errno == ESRCH; }))
      << "the daemon outlived the interface";
}

// The status poll goes on while a permission question waits for the user: its
// replies arrive and are drawn with the box still open.
TEST_F(Interactive, TheSidebarFollowsTheStatusWhileAQuestionWaits) {
  auto& screen = program->Screen();
  ASSERT_TRUE(program->WaitForText("◐ baca kode")) << screen.Text();
  submit("minta izin lama");
  ASSERT_TRUE(program->WaitForText("permission required")) << screen.Text();
  const size_t polled = received("agent.status").size();
  ASSERT_TRUE(waitReceived("agent.status", polled + 1)) << "no status call while the box is open";
  ASSERT_TRUE(program->WaitForText("◐ menunggu jawaban")) << screen.Text();
  EXPECT_TRUE(screen.Contains("permission required")) << screen.Text();

  // "a" answers this question and the next: the turn ends, the to-do is back.
  program->Char('a');
  ASSERT_TRUE(program->WaitForText("izin=[true, true]")) << screen.Text();
  ASSERT_TRUE(program->WaitForText("◐ baca kode")) << screen.Text();
}

// A terminal closed under the interface (SIGHUP) or a SIGTERM: the terminal is
// given back, the failure reported, and the daemon does not outlive us.
TEST_F(Interactive, ATerminationSignalEndsTheRunAsAFailure) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer delivers signals itself and can lose one under load.
  GTEST_SKIP() << "signal delivery is emulated by ThreadSanitizer";
#endif
  auto& screen = program->Screen();
  ASSERT_TRUE(program->WaitForText("v9.9.9")) << screen.Text();
  program->Signal(SIGTERM);
  EXPECT_EQ(program->WaitExit(), 1);
  EXPECT_FALSE(screen.AltScreen());
  EXPECT_TRUE(screen.Contains("Terjadi error di TUI: stopped by signal")) << screen.Text();
  const pid_t daemonPid = daemon.Launch()["pid"].get<pid_t>();
  EXPECT_TRUE(program->WaitFor([&] { return kill(daemonPid, 0) != 0 && errno == ESRCH; }))
      << "the daemon outlived the interface";
}

TEST_F(Interactive, TheBoardChangesThroughTheDaemon) {
  auto& screen = program->Screen();
  ASSERT_TRUE(program->WaitForText("v9.9.9")) << screen.Text();

  // Ctrl+K shows the board from "agent.status".
  program->Char('k', VTERM_MOD_CTRL);
  for (const char* text : {"TODO", "IN PROGRESS", "DONE", "Tulis tes", "Rilis"}) {
    EXPECT_TRUE(program->WaitForText(text)) << text << "\n" << screen.Text();
  }

  // The space bar moves the selected card of the first column to "in_progress".
  program->Char(' ');
  ASSERT_TRUE(waitReceived("kanban.move")) << screen.Text();
  EXPECT_EQ(received("kanban.move")[0]["params"], (json{{"id", 1}, {"status", "in_progress"}}));
  ASSERT_TRUE(program->WaitForText("(kosong)")) << screen.Text();  // the first column is empty now

  // "a", a title and Enter add a card.
  program->Char('a');
  program->Type("Kartu baru");
  program->Key(VTERM_KEY_ENTER);
  ASSERT_TRUE(waitReceived("kanban.add")) << screen.Text();
  EXPECT_EQ(received("kanban.add")[0]["params"],
            (json{{"title", "Kartu baru"}, {"status", "todo"}, {"priority", "medium"}}));
  ASSERT_TRUE(program->WaitForText("Kartu baru")) << screen.Text();

  // "d" deletes the selected card.
  program->Char('d');
  ASSERT_TRUE(waitReceived("kanban.delete")) << screen.Text();
  EXPECT_EQ(received("kanban.delete")[0]["params"], (json{{"id", 3}}));
  ASSERT_TRUE(program->WaitFor([&] { return !screen.Contains("Kartu baru"); })) << screen.Text();

  // Esc closes the board (waited for: a key right behind Esc reads as Alt+key).
  program->Key(VTERM_KEY_ESCAPE);
  ASSERT_TRUE(program->WaitFor([&] { return !screen.Contains("IN PROGRESS"); })) << screen.Text();
  program->Char('q', VTERM_MOD_CTRL);
  EXPECT_EQ(program->WaitExit(), 0);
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
  opts.argv = {QV_BINARY, "--trust"};
  opts.setEnv = env;
  opts.unsetEnv = {"TMUX"};
  opts.cwd = daemon.Dir().string();
  opts.rows = 40;
  opts.cols = 120;
  PtyProgram program(opts);
  auto& screen = program.Screen();
  ASSERT_TRUE(program.WaitForText("v9.9.9")) << screen.Text();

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
  kill.argv = {"/usr/bin/tmux", "kill-server"};
  kill.setEnv = {{"TMUX_TMPDIR", tmux.Path().string()}};
  (void)testsupport::Run(kill);
}

TEST_F(Interactive, ConnectionFailureShowsTheFailureScreenAndCtrlCQuits) {
  // Replaces the fixture's program: this one cannot start its daemon.
  program.reset();
  PtyProgram::Options opts;
  opts.argv = {QV_BINARY, "--trust"};
  opts.setEnv = {{"QUOVARINE_PYTHON_PATH", "/does/not/exist"}};
  opts.cwd = daemon.Dir().string();
  opts.rows = 30;
  opts.cols = 100;
  program = std::make_unique<PtyProgram>(opts);
  ASSERT_TRUE(program->WaitForText("GAGAL MENYAMBUNG KE AGEN")) << program->Screen().Text();
  EXPECT_TRUE(program->WaitForText("Gagal Inisialisasi")) << program->Screen().Text();
  program->Char('c', VTERM_MOD_CTRL);
  EXPECT_EQ(program->WaitExit(), 0);
  EXPECT_FALSE(program->Screen().AltScreen());
}

}  // namespace
