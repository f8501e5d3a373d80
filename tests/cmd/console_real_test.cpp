// The binary in console mode with the real daemon and its built-in agent:
// who answers the permission question, and how colour reaches the screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include <nlohmann/json.hpp>

#include "support/pty_program.h"
#include "support/scripted_daemon.h"
#include "support/subprocess.h"

namespace {

namespace fs = std::filesystem;
using testsupport::PtyProgram;
using testsupport::RunOptions;
using testsupport::TempDir;

std::map<std::string, std::string> realDaemonEnv() {
  return {{"QUOVARINE_PYTHON_PATH", testsupport::TestPython()}};
}

// The built-in agent is asked for no network and no keys.
const std::vector<std::string> kUnset = {"CLOUDFLARE_ACCOUNT_ID", "CLOUDFLARE_API_TOKEN",
                                         "GEMINI_API_KEY", "QUOVARINE_BACKEND"};

testsupport::RunResult runPiped(const fs::path& project, const std::string& task,
                                std::optional<std::string> input,
                                std::map<std::string, std::string> env = realDaemonEnv(),
                                const std::vector<std::string>& flags = {}) {
  RunOptions opts;
  opts.Argv = {QV_BINARY};
  opts.Argv.insert(opts.Argv.end(), flags.begin(), flags.end());
  opts.Argv.insert(opts.Argv.end(), {"--task", task});
  opts.SetEnv = std::move(env);
  opts.UnsetEnv = kUnset;
  opts.Cwd = project.string();
  opts.StdinText = std::move(input);
  return testsupport::Run(opts);
}

PtyProgram::Options onPty(const fs::path& project, const std::string& task,
                          std::map<std::string, std::string> env = realDaemonEnv()) {
  PtyProgram::Options opts;
  opts.Argv = {QV_BINARY, "--task", task};
  opts.SetEnv = std::move(env);
  opts.SetEnv["TERM"] = "xterm-256color";
  opts.UnsetEnv = kUnset;
  opts.UnsetEnv.push_back("NO_COLOR");
  opts.Cwd = project.string();
  opts.Rows = 24;
  opts.Cols = 100;
  return opts;
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const char* kWrite = "tulis hasil.txt: isi baru";

TEST(ConsoleWithDaemon, AWriteIsRefusedWithoutAPersonToAgree) {
  struct Case {
    const char* Name;
    std::optional<std::string> Input;
    const char* Said;  // what follows the prompt in the output
  };
  const Case cases[] = {
      {"end of input", std::nullopt, "tidak ada input: ditolak"},
      {"an empty line from a pipe", "\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir project;
    auto r = runPiped(project.Path(), kWrite, c.Input);
    EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    EXPECT_FALSE(fs::exists(project.Path() / "hasil.txt")) << r.Out;
    EXPECT_NE(r.Out.find(std::string("Izinkan? [Y/n]: ") + c.Said), std::string::npos) << r.Out;
  }
}

TEST(ConsoleWithDaemon, EnterAtATerminalTakesTheDefaultYes) {
  TempDir project;
  PtyProgram p(onPty(project.Path(), kWrite));
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(p.WaitForText("Izinkan? [Y/n]:")) << p.Screen().Text();
  p.Key(VTERM_KEY_ENTER);
  EXPECT_EQ(p.WaitExit(), 0) << p.Screen().Text();
  EXPECT_EQ(readAll(project.Path() / "hasil.txt"), "isi baru\n");
}

// The first cell of `needle` on the screen, or {-1, -1}.
std::pair<int, int> find(term_test::VtScreen& screen, const std::string& needle, int rows) {
  for (int row = 0; row < rows; ++row) {
    std::string text = screen.Row(row);
    size_t at = text.find(needle);
    if (at == std::string::npos) continue;
    int col = 0;
    for (size_t i = 0; i < at; ++i) col += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    return {row, col};
  }
  return {-1, -1};
}

TEST(ConsoleWithDaemon, ColourTagsAreColoursOnATerminalAndGoneElsewhere) {
  TempDir project;
  testsupport::WriteFile(project.Path() / "a.txt", "halo\n");
  const std::string task = "baca a.txt";

  // Through a pipe: the tags' text only, no escape sequence at all.
  auto piped = runPiped(project.Path(), task, std::nullopt);
  ASSERT_EQ(piped.ExitCode, 0) << piped.Err;
  EXPECT_NE(piped.Out.find("⏺ memanggil tool read_file..."), std::string::npos) << piped.Out;
  EXPECT_EQ(piped.Out.find('\x1b'), std::string::npos) << piped.Out;
  EXPECT_EQ(piped.Out.find("[/"), std::string::npos) << piped.Out;

  for (bool noColor : {false, true}) {
    SCOPED_TRACE(noColor ? "NO_COLOR" : "colours");
    auto env = realDaemonEnv();
    if (noColor) env["NO_COLOR"] = "1";
    PtyProgram p(onPty(project.Path(), task, env));
    ASSERT_TRUE(p.Started());
    ASSERT_EQ(p.WaitExit(), 0) << p.Screen().Text();
    auto& screen = p.Screen();
    EXPECT_FALSE(screen.Contains("[bold")) << screen.Text();
    EXPECT_FALSE(screen.Contains("[/")) << screen.Text();
    auto [row, col] = find(screen, "⏺ memanggil tool read_file", 24);
    ASSERT_GE(row, 0) << screen.Text();
    auto mark = screen.Fg(row, col);
    auto name = screen.Fg(row, col + 2);  // the text after the tag is plain
    EXPECT_FALSE(name.has_value());
    if (noColor) {
      EXPECT_FALSE(mark.has_value());
      EXPECT_FALSE(screen.Bold(row, col));
    } else {
      ASSERT_TRUE(mark.has_value());
      EXPECT_TRUE(screen.Bold(row, col));
      EXPECT_LT(mark->R, mark->G);  // cyan: green and blue, little red
      EXPECT_LT(mark->R, mark->B);
    }
  }
}

}  // namespace

namespace {

// A one-shot run with --resume continues the newest session: one file holds
// both runs' prompts, in order.
TEST(ConsoleWithDaemon, ResumeContinuesTheNewestSession) {
  TempDir project;
  auto first = runPiped(project.Path(), "daftar todo", std::nullopt);
  ASSERT_EQ(first.ExitCode, 0) << first.Out << first.Err;
  auto second = runPiped(project.Path(), "bantuan", std::nullopt, realDaemonEnv(), {"--resume"});
  ASSERT_EQ(second.ExitCode, 0) << second.Out << second.Err;
  EXPECT_NE(second.Err.find("(1 giliran)"), std::string::npos) << second.Err;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(project.Path() / ".quovarine" / "sessions")) {
    files.push_back(e.path());
  }
  ASSERT_EQ(files.size(), 1u);
  const std::string saved = readAll(files[0]);
  EXPECT_LT(saved.find(R"("content": "daftar todo")"), saved.find(R"("content": "bantuan")"))
      << saved;
}

TEST(ConsoleWithDaemon, ResumeWithoutASessionStartsANewOne) {
  TempDir project;
  auto r = runPiped(project.Path(), "daftar todo", std::nullopt, realDaemonEnv(), {"--resume"});
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_NE(r.Err.find("Sesi tidak dilanjutkan: "), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("belum ada sesi tersimpan"), std::string::npos) << r.Err;
}

// A one-shot task whose first step calls a tool of an MCP server that needs
// two seconds to start: the turn's first request waits for the server and the
// console says so, so the call finds its tool. The model is the daemon's fake
// chat completions endpoint, run with the binary by daemon/tests/oneshot_run.py.
TEST(ConsoleWithDaemon, TheFirstStepFindsAnMcpServerStillStarting) {
  TempDir project, outside;
  const fs::path daemon = fs::path(QV_TEST_DAEMON_DIR).parent_path().parent_path() / "daemon";
  const fs::path config = outside.Path() / "config.json";
  const nlohmann::json server = {
      {"command", testsupport::TestPython()},
      {"args", {(daemon / "tests" / "mcp_scripted_server.py").string(), R"({"delay": 2})"}},
      {"trusted", true}};
  const nlohmann::json setup = {
      {"argv", {QV_BINARY, "--agy", "--config", config.string(), "--task", "panggil echo"}},
      {"cwd", project.Path().string()},
      {"env",
       {{"QUOVARINE_PYTHON_PATH", testsupport::TestPython()},
        {"QUOVARINE_AGY_BASE_URL", "{url}"},
        {"QUOVARINE_AGY_MODEL", "coder-1"}}},
      {"script",
       {{{"call", {"c1", "lambat__echo", {{"message", "awal"}}}}}, {{"text", "selesai"}}}},
      {"config_path", config.string()},
      {"config", {{"mcp", {{"lambat", server}}}}}};
  RunOptions opts;
  opts.Argv = {testsupport::TestPython(), (daemon / "tests" / "oneshot_run.py").string(),
               setup.dump()};
  opts.UnsetEnv = kUnset;
  opts.TimeoutSeconds = 90;
  auto r = testsupport::Run(opts);
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  const auto run = nlohmann::json::parse(r.Out);
  const std::string out = run["out"].get<std::string>();
  EXPECT_EQ(run["code"], 0) << out << run["err"].get<std::string>();
  // Waiting is activity: said on standard error, the output keeps only the
  // answer and the tool lines.
  EXPECT_NE(run["err"].get<std::string>().find("menunggu server MCP: lambat\n"), std::string::npos)
      << run["err"].get<std::string>();
  EXPECT_EQ(out.find("menunggu"), std::string::npos) << out;
  EXPECT_EQ(out.find("mikir"), std::string::npos) << out;
  EXPECT_NE(out.find("memanggil tool lambat__echo... ✓"), std::string::npos) << out;
  const auto& bodies = run["bodies"];
  ASSERT_EQ(bodies.size(), 2u) << out;
  std::string result;
  for (const auto& m : bodies[1]["messages"]) {
    if (m["role"] == "tool") result = m["content"].get<std::string>();
  }
  EXPECT_EQ(nlohmann::json::parse(result),
            (nlohmann::json{
                {"ok", true}, {"server", "lambat"}, {"tool", "echo"}, {"content", "echo: awal"}}));
}

}  // namespace

namespace {

// A loopback port nothing listens on.
int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return 9;  // discard: closed on any test machine
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

// One-shot runs of the binary with the real daemon, its offline agent or the
// fake endpoint on loopback: the exit status tells a script how the run
// ended, and output piped to a file is exactly the answer and tool lines.
// The runs go at once.
TEST(ConsoleWithDaemon, ExitStatusAndOutputOfOneShotRuns) {
  struct Case {
    const char* Name;
    std::vector<std::string> Flags;  // before --task
    std::string Task;
    nlohmann::json Env;     // added; "{url}" is the fake endpoint
    nlohmann::json Script;  // the endpoint's replies
    int Signal;             // sent once the endpoint was asked
    int Code;
    std::optional<std::string> Out;  // exactly, where given
    std::string ErrContains;
  };
  const nlohmann::json agy = {{"QUOVARINE_AGY_BASE_URL", "{url}"},
                              {"QUOVARINE_AGY_MODEL", "coder-1"}};
  nlohmann::json refused = agy;
  refused["QUOVARINE_AGY_BASE_URL"] = "http://127.0.0.1:" + std::to_string(closedPort()) + "/v1";
  const Case cases[] = {
      {"completed",
       {},
       "baca a.txt",
       nlohmann::json::object(),
       nlohmann::json::array(),
       0,
       0,
       "Membaca `a.txt`…\n  ⏺ memanggil tool read_file... ✓\n`a.txt` (2 baris, 11 byte):\n\n"
       "```txt\nhalo\ndunia\n```\n",
       ""},
      {"a tool failed, the turn completed",
       {},
       "baca tidakada.txt",
       nlohmann::json::object(),
       nlohmann::json::array(),
       0,
       0,
       "Membaca `tidakada.txt`…\n  ⏺ memanggil tool read_file... ✗ (file tidak ditemukan)\n"
       "Gagal: file tidak ditemukan.\n",
       ""},
      {"the model answers",
       {"--agy"},
       "halo",
       agy,
       {{{"text", "Hai juga."}}},
       0,
       0,
       "Hai juga.\n",
       ""},
      {"the endpoint answers an error",
       {"--agy"},
       "halo",
       agy,
       {{{"status", 400}}},
       0,
       1,
       "",
       "permintaan gagal (HTTP 400)"},
      {"connection refused",
       {"--agy"},
       "halo",
       refused,
       nlohmann::json::array(),
       0,
       1,
       "",
       "koneksi ditolak"},
      {"unknown model",
       {"-m", "gpt-5-turbo"},
       "halo",
       nlohmann::json::object(),
       nlohmann::json::array(),
       0,
       1,
       "",
       "model gpt-5-turbo tidak tersedia"},
      {"missing key",
       {"--aistudio"},
       "halo",
       nlohmann::json::object(),
       nlohmann::json::array(),
       0,
       1,
       "",
       "variabel GEMINI_API_KEY kosong"},
      {"interrupted",
       {"--agy"},
       "halo",
       agy,
       {{{"stall", "seb"}}},
       SIGTERM,
       1,
       std::nullopt,
       "dihentikan: task tidak selesai"},
      {"bad flag",
       {"--bogus"},
       "halo",
       nlohmann::json::object(),
       nlohmann::json::array(),
       0,
       2,
       "",
       "Error: The following argument was not expected: --bogus"},
  };
  const fs::path daemon = fs::path(QV_TEST_DAEMON_DIR).parent_path().parent_path() / "daemon";
  std::vector<std::unique_ptr<TempDir>> projects;
  std::vector<std::future<testsupport::RunResult>> runs;
  for (const auto& c : cases) {
    projects.push_back(std::make_unique<TempDir>());
    const fs::path project = projects.back()->Path();
    testsupport::WriteFile(project / "a.txt", "halo\ndunia\n");
    nlohmann::json argv = {QV_BINARY};
    for (const auto& f : c.Flags) argv.push_back(f);
    argv.push_back("--task");
    argv.push_back(c.Task);
    nlohmann::json env = c.Env;
    env["QUOVARINE_PYTHON_PATH"] = testsupport::TestPython();
    nlohmann::json setup = {
        {"argv", argv}, {"cwd", project.string()}, {"env", env}, {"script", c.Script}};
    if (c.Signal != 0) setup["signal"] = c.Signal;
    RunOptions opts;
    opts.Argv = {testsupport::TestPython(), (daemon / "tests" / "oneshot_run.py").string(),
                 setup.dump()};
    opts.UnsetEnv = kUnset;
    opts.TimeoutSeconds = 100;
    runs.push_back(std::async(std::launch::async, [opts] { return testsupport::Run(opts); }));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.Name);
    auto r = runs[i].get();
    ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    const auto run = nlohmann::json::parse(r.Out);
    const std::string out = run["out"], err = run["err"];
    EXPECT_EQ(run["code"], c.Code) << out << err;
    if (c.Out) {
      EXPECT_EQ(out, *c.Out) << err;
    }
    EXPECT_NE(err.find(c.ErrContains), std::string::npos) << err;
    // Nothing falls back to the offline agent in place of what was asked.
    if (c.Code != 0) {
      EXPECT_EQ(out.find("Saya agen offline"), std::string::npos) << out;
    }
  }
}

// Keys pressed before a question is on the screen answer nothing: they are
// dropped, and the console says so. Enter alone would have been a yes.
TEST(ConsoleWithDaemon, KeysTypedBeforeTheQuestionAreDropped) {
  TempDir project;
  PtyProgram p(onPty(project.Path(), kWrite));
  ASSERT_TRUE(p.Started());
  p.Key(VTERM_KEY_ENTER);
  p.Type("y");
  p.Key(VTERM_KEY_ENTER);
  ASSERT_TRUE(p.WaitForText("Izinkan? [Y/n]:")) << p.Screen().Text();
  EXPECT_TRUE(p.Screen().Contains("(ketikan sebelum pertanyaan dibuang)")) << p.Screen().Text();
  EXPECT_TRUE(p.Screen().Contains("r = tolak dan beri arahan")) << p.Screen().Text();
  p.Type("n");
  p.Key(VTERM_KEY_ENTER);
  EXPECT_EQ(p.WaitExit(), 0) << p.Screen().Text();
  EXPECT_FALSE(fs::exists(project.Path() / "hasil.txt")) << p.Screen().Text();
}

}  // namespace
