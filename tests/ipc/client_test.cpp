/*
 * Drives the IPC client against a scripted daemon process and checks what passes between them:
 * calls and replies, notifications, questions the daemon asks back, and how a link starts and
 * ends. A test steers the daemon through its "test.*" methods. What the daemon sends comes back
 * through the client's reader into callbacks, which either write it down as text or hold it
 * unanswered. The daemon's environment must be exported before the client starts, because the
 * launched process inherits it. The client must be gone before a test checks that no child process
 * is left. Ids matter throughout: "agent.init" takes 2, so a test's first call is 3.
 */
#include "ipc/client.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "browser/manager.h"
#include "support/scripted_daemon.h"

namespace ipc {
namespace {

using nlohmann::json;
using testsupport::ScriptedDaemon;

// Records every callback as one text, in the order the reader delivered them.
struct Recorder {
  // Callbacks run on the reader while the test runs on its own thread, so both sides take this
  // lock around the lists below.
  std::mutex Mu;
  std::vector<std::string> Events;
  std::vector<json> PermissionArgs;

  void add(std::string e) {
    std::lock_guard lock(Mu);
    Events.push_back(std::move(e));
  }
  // Swaps the list for an empty one under the lock, so a second call returns just what arrived
  // since the first. Tests that send several batches rely on this.
  std::vector<std::string> take() {
    std::lock_guard lock(Mu);
    return std::exchange(Events, {});
  }

  // Gives each kind of event a distinct prefix, so that a whole sequence can be compared as a list
  // of strings. There is no catch-all overload: a new alternative in Event stops this from
  // compiling until it gets its own text.
  static std::string describe(const Event& event) {
    struct Describe {
      std::string operator()(const McpWait& e) const {
        std::string out = "mcp_wait";
        for (const auto& name : e.Servers) out += "|" + name;
        return out;
      }
      std::string operator()(const ModelStart&) const { return "start"; }
      std::string operator()(const ModelEnd& e) const {
        // dump() writes compact JSON with the keys sorted, so the expected text does not depend on
        // the order in which the daemon sent them.
        return "end:" + e.Content + "|" + e.ModelID + "|" + e.Usage.dump();
      }
      std::string operator()(const Chunk& e) const { return "chunk:" + e.Text; }
      std::string operator()(const ToolStart& e) const {
        return "tool_start:" + e.Name + "|" + e.Arguments.dump();
      }
      std::string operator()(const ToolEnd& e) const {
        return "tool_end:" + e.Name + "|" + e.Result.dump();
      }
      std::string operator()(const ToolOutput& e) const {
        return "tool_output:" + e.Name + "|" + e.Line;
      }
      std::string operator()(const Retry& e) const {
        // The delay goes through json to get its shortest form: 1.5 stays "1.5", where
        // std::to_string would give "1.500000".
        return "retry:" + std::to_string(e.Attempt) + "|" + json(e.Delay).dump() + "|" + e.Message;
      }
      std::string operator()(const DaemonError& e) const { return "error:" + e.Message; }
    };
    return std::visit(Describe{}, event);
  }

  // Questions are answered at once, on the reader, by their tool's name.
  std::shared_ptr<IPCCallbacks> callbacks(bool withPermission = true) {
    // The lambdas keep a plain pointer to this recorder, so it must outlive any client that holds
    // these callbacks.
    auto cb = std::make_shared<IPCCallbacks>();
    cb->OnEvent = [this](Event e) { add(describe(e)); };
    // Without this, OnPermission stays empty, which is how a test gets a client that has nobody to
    // ask.
    if (withPermission) {
      cb->OnPermission = [this](PermissionRequest r) {
        const PermissionQuestion& q = r.Question;
        add("permission:" + q.Tool + "|" + q.Description + (q.OffersNetwork ? "|network" : ""));
        {
          // The lock has a block of its own because add() takes the same mutex, which is not
          // recursive. Calling add() while holding it would deadlock.
          std::lock_guard lock(Mu);
          PermissionArgs.push_back(q.Arguments);
        }
        // Grants the network even when the question did not offer it, so that the tests can see
        // the client narrow the answer to a plain yes.
        if (q.Tool == "network_tool") {
          r.Respond.Answer(Permission::kAllowedWithNetwork);
        } else {
          r.Respond.Answer(q.Tool == "allowed_tool" ? Permission::kAllowed : Permission::kDenied);
        }
      };
    }
    return cb;
  }
};

// waitpid has three outcomes here: 0 while a child still runs, a pid for one that ended but was
// not yet reaped, and -1 with ECHILD when there is none. Just the last one passes. It looks at any
// child of the test process, so a process started by other means would count too.
bool noChildrenLeft() {
  errno = 0;
  return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

class ClientTest : public ::testing::Test {
 protected:
  // Brings up a daemon and a client that has completed "agent.init". The browser handler goes in
  // before Start, so that it is in place before the daemon can send anything. The empty config
  // path leaves "config_path" out of the parameters.
  void start(const std::string& scenario = "default", bool withPermission = true,
             std::function<void(BrowserRequest)> browser = nullptr) {
    daemon_ = std::make_unique<ScriptedDaemon>(scenario);
    daemon_->ExportShimEnv();
    client_ = NewClient(rec_.callbacks(withPermission));
    if (browser) client_->SetBrowserHandler(std::move(browser));
    auto err = client_->Start(daemon_->Dir().string(), "", json::object());
    ASSERT_FALSE(err) << err->Text();
  }

  // Makes the daemon write these lines, then answer the call.
  void emit(const std::vector<std::string>& lines) {
    // The daemon writes the lines first and its reply after them, and the reader takes them in
    // that order. Once this returns, callbacks that run on the reader have finished for these
    // lines, so a test can look at the recorder without waiting. It uses up one call id.
    std::string reply;
    auto err = client_->Call("test.emit", json{{"lines", lines}}, &reply);
    ASSERT_FALSE(err) << err->Text();
    ASSERT_EQ(reply, "emitted");
  }

  // Fetches the answers the daemon has received to its own requests. The result is an array, which
  // a string target would refuse, so a decoder keeps the raw JSON. The check is an EXPECT because
  // gtest's ASSERT macros work just in functions that return void.
  json responses() {
    json reply;
    auto err = client_->Call("test.responses", json::object(), ResultDecoder([&](const json& r) {
                               reply = r;
                               return qv::MaybeError();
                             }));
    EXPECT_FALSE(err);
    return reply;
  }

  void TearDown() override {
    // Destroying the client is what ends the daemon and waits for it, so this must come before the
    // check. It does nothing in tests that made their own local clients.
    client_.reset();
    EXPECT_TRUE(noChildrenLeft()) << "the daemon was not reaped";
  }

  // Members are destroyed in reverse order, so the client goes first, then the daemon, and last
  // the recorder its callbacks point to. Keep the recorder at the top.
  Recorder rec_;
  std::unique_ptr<ScriptedDaemon> daemon_;
  std::shared_ptr<Client> client_;
};

TEST_F(ClientTest, StartLaunchesTheModuleAndInitialisesWithIDTwo) {
  // Deliberately wrong values, to show that the launch replaces what it would otherwise inherit.
  setenv("PYTHONPATH", "/elsewhere", 1);
  setenv("PYTHONUNBUFFERED", "0", 1);
  start();
  auto launch = daemon_->Launch();
  // Isolated, trusted folder or not: nothing from the working directory is
  // imported; the package of the source tree this test was built from is.
  const auto sourceDaemon =
      std::filesystem::path(QV_TEST_DAEMON_DIR).parent_path().parent_path() / "daemon";
  ASSERT_EQ(launch["argv"].size(), 6u);  // the shim's script, then ours
  EXPECT_EQ(launch["argv"][1], "-I");
  EXPECT_EQ(launch["argv"][5], sourceDaemon.lexically_normal().string());
  EXPECT_EQ(launch["env"]["PYTHONPATH"], sourceDaemon.lexically_normal().string());
  EXPECT_EQ(launch["env"]["PYTHONUNBUFFERED"], "1");
  // The daemon runs in the directory of the test process. The project folder reaches it as a
  // parameter, not as its working directory.
  EXPECT_EQ(launch["cwd"], std::filesystem::current_path().string());

  auto received = daemon_->Received();
  ASSERT_EQ(received.size(), 1u);
  // Both sides are compared as dumped text, with the expected line parsed and dumped again so that
  // key order and spacing agree. Text is also stricter than comparing json values, where 2 and 2.0
  // are equal: the id must be the integer 2.
  EXPECT_EQ(received[0].dump(),
            json::parse(R"({"jsonrpc":"2.0","method":"agent.init","params":{"project_root":")" +
                        daemon_->Dir().string() + R"("},"id":2})")
                .dump());
}

TEST_F(ClientTest, InitParametersCarryConfigAndOptions) {
  daemon_ = std::make_unique<ScriptedDaemon>();
  daemon_->ExportShimEnv();
  client_ = NewClient(rec_.callbacks());
  // Options are laid flat beside the two paths, not nested under a key of their own.
  ASSERT_FALSE(client_->Start("/proj", "/c.yaml", json{{"model", "m1"}, {"plan", true}}));
  EXPECT_EQ(
      daemon_->Received().at(0)["params"],
      (json{
          {"project_root", "/proj"}, {"config_path", "/c.yaml"}, {"model", "m1"}, {"plan", true}}));
}

// An untrusted folder is said in the parameters too, not only by the
// isolated launch; a trusted one leaves the daemon's default.
TEST_F(ClientTest, InitParametersSayWhenTheFolderIsNotTrusted) {
  for (const bool trusted : {true, false}) {
    SCOPED_TRACE(trusted);
    // Declared before the client, so that in each round the daemon's files and settings outlive
    // the client using them.
    ScriptedDaemon d;
    d.ExportShimEnv();
    auto cl = NewClient(rec_.callbacks());
    cl->SetProjectTrusted(trusted);
    ASSERT_FALSE(cl->Start("/proj", "", json{{"plan", true}}));
    json want{{"project_root", "/proj"}, {"plan", true}};
    // The comparison below is exact, so for a trusted folder the key must be missing altogether;
    // sending "trusted": true would fail.
    if (!trusted) want["trusted"] = false;
    EXPECT_EQ(d.Received().at(0)["params"], want);
  }
  // The options cannot claim the folder is trusted.
  ScriptedDaemon d;
  d.ExportShimEnv();
  auto cl = NewClient(rec_.callbacks());
  cl->SetProjectTrusted(false);
  // The option asks for the opposite of what was set on the client, and the client's own setting
  // has to win.
  ASSERT_FALSE(cl->Start("/proj", "", json{{"trusted", true}}));
  EXPECT_EQ(d.Received().at(0)["params"]["trusted"], false);
}

// Whatever makes the start fail, the result is the same: a precise error text, a client that
// counts as closed, and no process left behind.
TEST_F(ClientTest, StartFailures) {
  struct Case {
    const char* Scenario;
    const char* PythonPath;  // overrides the shim when set
    std::string Want;
  };
  const Case cases[] = {
      {"default", "/does/not/exist/python3",
       "gagal menjalankan daemon: exec /does/not/exist/python3: No such file or directory"},
      {"init_object", nullptr, "gagal inisialisasi agen: cannot decode object result into string"},
      {"init_number", nullptr, "gagal inisialisasi agen: cannot decode number result into string"},
      {"init_error", nullptr, "gagal inisialisasi agen: daemon error (-32001): config rusak"},
      {"init_exit", nullptr, "gagal inisialisasi agen: daemon process exited or disconnected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Scenario);
    ScriptedDaemon d(c.Scenario);
    d.ExportShimEnv();
    // Set after the shim's environment so that the bad path is the one in force when the client
    // looks for its interpreter.
    if (c.PythonPath) setenv("QUOVARINE_PYTHON_PATH", c.PythonPath, 1);
    auto cl = NewClient(rec_.callbacks());
    auto err = cl->Start(d.Dir().string(), "", json::object());
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Text(), c.Want);
    std::string ignored;
    // A failed start closes the client, so this call fails at once and does not wait for a daemon
    // that will not answer.
    auto after = cl->Call("test.echo", json::object(), &ignored);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->Text(), "ipc client closed");
    cl.reset();
    EXPECT_TRUE(noChildrenLeft());
  }
}

// A daemon that never answers "agent.init" must not hold the start forever:
// it fails once the limit passes, with the daemon already stopped.
TEST_F(ClientTest, InitWithoutAnAnswerFailsAtItsLimitAndStopsTheDaemon) {
  ScriptedDaemon d;
  d.ExportShimEnv();
  setenv("QV_INIT_DELAY", "600", 1);
  auto cl = NewClient(rec_.callbacks());
  cl->SetInitTimeout(std::chrono::milliseconds(200));
  auto err = cl->Start(d.Dir().string(), "", json::object());
  // Removed before the first assertion, because a failing ASSERT leaves the test at once and the
  // delay would then reach the daemons of later tests.
  unsetenv("QV_INIT_DELAY");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text(), "gagal inisialisasi agen: daemon tidak menjawab dalam 200 ms");
  // Checked while the client still exists, which shows that Start itself stopped and reaped the
  // daemon and did not leave that to the destructor.
  EXPECT_TRUE(noChildrenLeft()) << "the daemon still runs after the start failed";
  EXPECT_TRUE(cl->IsClosed());
  std::string ignored;
  auto after = cl->Call("test.echo", json::object(), &ignored);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->Text(), "ipc client closed");
  // Pins the limit that applies when SetInitTimeout is not used; the 200 ms above are there just
  // to keep the test short.
  EXPECT_EQ(Client::kInitTimeout, std::chrono::seconds(30));
}

TEST_F(ClientTest, ACallPastItsLimitFailsAloneAndTheLinkGoesOn) {
  start();
  // Never answered: the daemon holds it until nine calls wait.
  auto err = client_->CallWithin(std::chrono::milliseconds(50), "test.hold", json{{"count", 9}});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text(), "daemon tidak menjawab dalam 50 ms");
  // Running out of time gives up one call, not the connection. The echo below then proves that a
  // later call still finds its reply, with a limit of its own so that a broken link cannot hang
  // the test.
  EXPECT_FALSE(client_->IsClosed());
  std::string reply;
  ASSERT_FALSE(
      client_->CallWithin(std::chrono::seconds(2), "test.echo", json{{"result", "ok"}},
                          ResultDecoder([&](const json& r) { return DecodeResult(r, &reply); })));
  EXPECT_EQ(reply, "ok");
}

TEST_F(ClientTest, InitAnsweringNullSucceeds) {
  // The check is the assertion inside start(). Null is accepted as an init result, while the
  // objects and numbers in StartFailures are refused.
  start("init_null");
}

TEST_F(ClientTest, NoInterpreterAnywhere) {
  testsupport::TempDir emptyBin;
  // With no explicit interpreter set, the client has to search PATH, which is then pointed at an
  // empty directory.
  unsetenv("QUOVARINE_PYTHON_PATH");
  // Copied into a string, since the pointer from getenv may become invalid once setenv changes the
  // variable.
  std::string oldPath = getenv("PATH");
  setenv("PATH", emptyBin.Path().c_str(), 1);
  auto cl = NewClient(rec_.callbacks());
  auto err = cl->Start(emptyBin.Path().string(), "", json::object());
  // Put back before any assertion can leave the test, or later tests would run with the empty
  // PATH.
  setenv("PATH", oldPath.c_str(), 1);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text(), "interpreter python3 tidak ditemukan di PATH");
}

TEST_F(ClientTest, TwoCallsAnsweredInReverseOrderGetTheirOwnResults) {
  start();
  // Returns the error text in place of the reply when the call fails, so a failure shows its cause
  // in the comparison below.
  auto call = [this] {
    std::string reply;
    auto err = client_->Call("test.hold", json{{"count", 2}}, &reply);
    return err ? err->Text() : reply;
  };
  // Each call blocks its thread, and the daemon answers neither until two are waiting, so they
  // need two threads. Made one after the other, the first would never return.
  auto first = std::async(std::launch::async, call);
  auto second = std::async(std::launch::async, call);
  std::string a = first.get();
  std::string b = second.get();
  // Ids 3 and 4 went out in some order; each call must see its own id.
  EXPECT_NE(a, b);
  EXPECT_TRUE((a == "held 3" && b == "held 4") || (a == "held 4" && b == "held 3")) << a << b;
  auto received = daemon_->Received();
  // "agent.init" and the two held calls: nothing was sent twice.
  ASSERT_EQ(received.size(), 3u);
}

TEST_F(ClientTest, UnknownAndTextIDsAreDroppedWithoutDisturbingTheCall) {
  start();
  // The next call is id 3: answers to 999 and to the text "3" must not complete it.
  emit({R"({"jsonrpc":"2.0","result":"wrong","id":999})",
        R"({"jsonrpc":"2.0","result":"wrong","id":"3"})", R"({"jsonrpc":"2.0","result":"wrong"})"});
  // The main check sits inside emit(), which is itself call 3: had one of these lines completed
  // it, its reply would be "wrong" and not "emitted". Here it is shown that readable answers
  // without a waiting call are dropped silently, with no error event.
  EXPECT_TRUE(rec_.take().empty());
}

// The fraction of an id is cut off, not rounded: 3.9 becomes 3, the id of this very call. The
// daemon writes that line before its own reply, so the call returns "fractional" and the later
// "emitted" finds nobody waiting.
TEST_F(ClientTest, FractionalIDCompletesTheTruncatedCall) {
  start();
  std::string reply;
  auto err = client_->Call("test.emit",
                           json{{"lines", {R"({"jsonrpc":"2.0","result":"fractional","id":3.9})"}}},
                           &reply);
  ASSERT_FALSE(err);
  EXPECT_EQ(reply, "fractional");
  // The real answer to call 3 arrives later and matches nothing.
  std::string next;
  ASSERT_FALSE(client_->Call("test.echo", json{{"result", "still fine"}}, &next));
  EXPECT_EQ(next, "still fine");
}

TEST_F(ClientTest, MalformedLineIsReportedAndLaterLinesStillWork) {
  start();
  emit({"not json{", R"({"jsonrpc":"2.0","method":"ui.on_chunk","params":{"text":"after"}})"});
  auto events = rec_.take();
  ASSERT_EQ(events.size(), 2u);
  const std::string prefix = "error:gagal parse pesan daemon: ";
  // The parser's own wording in the middle is not pinned; the prefix, the byte position and the
  // quoted raw line are.
  EXPECT_EQ(events[0].substr(0, prefix.size()), prefix);
  EXPECT_NE(events[0].find("invalid JSON at byte 0"), std::string::npos) << events[0];
  const std::string suffix = " | raw: not json{";
  EXPECT_EQ(events[0].substr(events[0].size() - suffix.size()), suffix);
  EXPECT_EQ(events[1], "chunk:after");
}

// Twelve lines give ten events. The tool output without parameters and the unknown method vanish
// without an error. An id of null still counts as a notification, a missing tool result becomes
// {}, and a chunk whose params are null is delivered with empty text.
TEST_F(ClientTest, NotificationsReachTheirCallbacks) {
  start();
  emit({
      R"({"jsonrpc":"2.0","method":"ui.on_mcp_wait","params":{"servers":["fs","git"]}})",
      R"({"jsonrpc":"2.0","method":"ui.on_model_start"})",
      R"({"jsonrpc":"2.0","method":"ui.on_chunk","params":{"text":"null id"},"id":null})",
      R"({"jsonrpc":"2.0","method":"ui.on_tool_output"})",
      R"({"jsonrpc":"2.0","method":"ui.on_tool_output","params":{"name":"sh","line":"l1"}})",
      R"({"jsonrpc":"2.0","method":"ui.on_tool_start","params":{"name":"sh","arguments":{"c":1}}})",
      R"({"jsonrpc":"2.0","method":"ui.on_tool_end","params":{"name":"sh"}})",
      R"({"jsonrpc":"2.0","method":"ui.on_model_end","params":{"content":"c","model_id":"m","usage":{"total":5}}})",
      R"({"jsonrpc":"2.0","method":"ui.on_retry","params":{"attempt":2,"delay":1.5,"message":"r"}})",
      R"({"jsonrpc":"2.0","method":"ui.error","params":{"message":"boom"}})",
      R"({"jsonrpc":"2.0","method":"ui.on_chunk","params":null})",
      R"({"jsonrpc":"2.0","method":"ui.unknown_notification","params":{}})",
  });
  EXPECT_EQ(rec_.take(), (std::vector<std::string>{
                             "mcp_wait|fs|git",
                             "start",
                             "chunk:null id",
                             "tool_output:sh|l1",
                             R"(tool_start:sh|{"c":1})",
                             "tool_end:sh|{}",
                             R"(end:c|m|{"total":5})",
                             "retry:2|1.5|r",
                             "error:boom",
                             "chunk:",
                         }));
}

// A wrong type drops the whole notification, silently: one number among the server names loses
// "fs" as well, and an attempt of 1.5 is not cut to 1 the way a response id is. Null counts as an
// absent value, so the last line alone survives, with an empty message.
TEST_F(ClientTest, NotificationsWithMistypedParametersAreDropped) {
  start();
  emit({
      R"({"jsonrpc":"2.0","method":"ui.on_chunk","params":{"text":5}})",
      R"({"jsonrpc":"2.0","method":"ui.on_chunk","params":["text"]})",
      R"({"jsonrpc":"2.0","method":"ui.on_mcp_wait","params":{"servers":"fs"}})",
      R"({"jsonrpc":"2.0","method":"ui.on_mcp_wait","params":{"servers":["fs",1]}})",
      R"({"jsonrpc":"2.0","method":"ui.on_retry","params":{"attempt":1.5,"delay":1,"message":"r"}})",
      R"({"jsonrpc":"2.0","method":"ui.on_tool_end","params":{"name":"x","result":[1]}})",
      R"({"jsonrpc":"2.0","method":"ui.error","params":{"message":null}})",
  });
  EXPECT_EQ(rec_.take(), std::vector<std::string>{"error:"});
}

TEST_F(ClientTest, RequestsAreAnsweredWithTheirOwnID) {
  // A browser that cannot start makes the browser request fail fast and
  // visibly, without launching one in a link test. Run on the reader itself,
  // so that its answer comes in turn with the others.
  browser::Options options;
  options.Executable = "/does/not/exist";
  browser::Manager manager(options);
  start("default", true, [&manager](BrowserRequest r) {
    r.Respond.Answer(manager.Execute(r.Action.Action, r.Action.Args));
  });
  emit({
      R"({"jsonrpc":"2.0","method":"ui.confirm_permission","params":{"tool_name":"allowed_tool","description":"d","arguments":{"k":"v"}},"id":"p1"})",
      R"({"jsonrpc":"2.0","method":"ui.confirm_permission","params":{"tool_name":"other","description":"d2"},"id":7.5})",
      R"({"jsonrpc":"2.0","method":"ui.confirm_permission","params":"bad","id":8})",
      R"({"jsonrpc":"2.0","method":"ui.unknown_request","params":{},"id":"u1"})",
      R"({"jsonrpc":"2.0","method":"ui.control_browser","params":[1,2],"id":"b1"})",
      R"({"jsonrpc":"2.0","method":"ui.control_browser","params":{"action":"snapshot","args":{}},"id":"b2"})",
      R"({"jsonrpc":"2.0","method":"ui.confirm_permission","params":{"tool_name":"network_tool","description":"n","choices":["network"]},"id":"n1"})",
      R"({"jsonrpc":"2.0","method":"ui.confirm_permission","params":{"tool_name":"network_tool","description":"n2"},"id":"n2"})",
  });
  // Five permission questions were sent but four reach the handler. The one whose params are the
  // text "bad" is refused by the client without asking anybody.
  EXPECT_EQ(rec_.take(), (std::vector<std::string>{
                             "permission:allowed_tool|d", "permission:other|d2",
                             "permission:network_tool|n|network", "permission:network_tool|n2"}));
  EXPECT_EQ(rec_.PermissionArgs.at(0), (json{{"k", "v"}}));

  json got = responses();
  // Eight requests, eight answers, in the order they were sent, since here each is answered on the
  // reader before it takes the next line. Each id comes back with its JSON type intact, whether
  // text, integer or fraction.
  ASSERT_EQ(got.size(), 8u) << got.dump();
  EXPECT_EQ(got[0], (json{{"jsonrpc", "2.0"}, {"result", true}, {"id", "p1"}}));
  EXPECT_EQ(got[1], (json{{"jsonrpc", "2.0"}, {"result", false}, {"id", 7.5}}));
  EXPECT_EQ(got[2], (json{{"jsonrpc", "2.0"}, {"result", false}, {"id", 8}}));
  // An unknown request is told so instead of waiting forever.
  EXPECT_EQ(got[3]["id"], "u1");
  // The JSON-RPC code for a method that does not exist.
  EXPECT_EQ(got[3]["error"]["code"], -32601);
  EXPECT_EQ(got[4]["id"], "b1");
  // Unreadable browser parameters give a normal result with ok set to false, not a JSON-RPC error,
  // so the daemon meets the same shape as when the action itself fails.
  EXPECT_EQ(got[4]["result"]["ok"], false);
  EXPECT_TRUE(got[4]["result"]["output"].is_null());
  EXPECT_FALSE(got[4]["result"]["error"].get<std::string>().empty());
  EXPECT_EQ(got[5]["id"], "b2");
  EXPECT_EQ(got[5]["result"]["ok"], false);
  // rfind with position 0 can match just at the start, so this tests for a prefix; the rest of the
  // message is left open.
  EXPECT_EQ(got[5]["result"]["error"].get<std::string>().rfind("failed to get browser page: ", 0),
            0u);
  // Network only where the question offered it; plain yes otherwise.
  EXPECT_EQ(got[6]["result"], (json{{"allowed", true}, {"network", true}}));
  EXPECT_EQ(got[7]["result"], true);
}

TEST_F(ClientTest, PermissionWithoutAHandlerIsDenied) {
  // The question below names the tool that the recorder would allow, so the refusal can come just
  // from the client's own default.
  start("default", /*withPermission=*/false);
  emit(
      {R"({"jsonrpc":"2.0","method":"ui.confirm_permission","params":{"tool_name":"allowed_tool","description":"d"},"id":1})"});
  json got = responses();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["result"], false);
}

TEST_F(ClientTest, ResultAndErrorMembers) {
  start();
  std::string text = "untouched";
  // A reply without a result leaves the target as it was, while an explicit null, in the next
  // call, clears it to an empty string. The starting text is there to tell the two apart.
  ASSERT_FALSE(client_->Call("test.echo", json{{"no_result", true}}, &text));
  EXPECT_EQ(text, "untouched");
  ASSERT_FALSE(client_->Call("test.echo", json{{"result", nullptr}}, &text));
  EXPECT_EQ(text, "");
  auto err = client_->Call("test.echo", json{{"error", {{"code", -32099}, {"message", "nope"}}}});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text(), "daemon error (-32099): nope");
  // An array cannot go into a string, and this surfaces as an error of the call although the
  // daemon itself reported success.
  err = client_->Call("test.echo", json{{"result", {1, 2}}}, &text);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text(), "cannot decode array result into string");
}

// A response to a waiting call whose error member cannot be read fails that
// call (it used to be dropped, leaving the call waiting forever).
TEST_F(ClientTest, AnUnreadableErrorFailsItsCall) {
  start();
  struct Case {
    // Raw JSON text, pasted unchanged into the reply as its "error" member.
    const char* Error;
    const char* Why;
  };
  const Case cases[] = {
      {R"({"code":1.5,"message":"m"})",
       R"(cannot decode 1.5 into error member "code" of type int)"},
      {R"({"code":"x","message":"m"})",
       R"(cannot decode "x" into error member "code" of type int)"},
      {R"({"code":1,"message":5})",
       R"(cannot decode number into message member "message" of type string)"},
      {R"({"code":1,"message":{"t":1}})",
       R"(cannot decode object into message member "message" of type string)"},
      {R"("bad")", R"(cannot decode string into message member "error")"},
      {R"([1])", R"(cannot decode array into message member "error")"},
  };
  // Counts along with the client: the six cases use ids 3 to 8. Another call inside the loop would
  // shift the ids, and the bad replies would then miss their calls.
  int64_t id = 3;  // the next call's id; each case makes one call
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Error);
    // The daemon writes the bad reply to this very call before its real one,
    // which then matches nothing.
    const std::string bad = R"({"jsonrpc":"2.0","error":)" + std::string(c.Error) + R"(,"id":)" +
                            std::to_string(id++) + "}";
    std::string reply;
    auto err = client_->Call("test.emit", json{{"lines", {bad}}}, &reply);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Text(), std::string("invalid error object in response: ") + c.Why);
    EXPECT_EQ(reply, "");
  }
  // Failed through its call, not reported as a stray line; the link goes on.
  EXPECT_TRUE(rec_.take().empty());
  std::string next;
  ASSERT_FALSE(client_->Call("test.echo", json{{"result", "still fine"}}, &next));
  EXPECT_EQ(next, "still fine");
  // Unreadable replies to no waiting call are still reported.
  emit({R"({"jsonrpc":"2.0","error":"bad","id":999})"});
  auto events = rec_.take();
  // Compare the readable answer to id 999 in an earlier test, which is dropped without a word:
  // here the unreadable error makes the line worth reporting.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].rfind("error:gagal parse pesan daemon: ", 0), 0u) << events[0];
}

// OnDaemonGone tells of a daemon that ended by itself, once, and never of
// one that the client stopped.
TEST_F(ClientTest, ADaemonEndingByItselfIsReportedOnce) {
  struct Case {
    const char* Name;
    bool DaemonExits;
    std::vector<std::string> Want;
  };
  const Case cases[] = {
      {"exits", true, {"gone:daemon process exited or disconnected"}},
      {"closed by us", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptedDaemon d;
    d.ExportShimEnv();
    auto cb = rec_.callbacks();
    cb->OnDaemonGone = [this](const DaemonGone& g) { rec_.add("gone:" + g.Message); };
    auto cl = NewClient(cb);
    ASSERT_FALSE(cl->Start(d.Dir().string(), "", json::object()));
    if (c.DaemonExits) {
      // The daemon leaves without replying, so this call has to fail; it also ensures that the end
      // of the daemon was noticed before the client is released.
      auto err = cl->Call("test.exit", json::object());
      ASSERT_TRUE(err);
    } else {
      cl->Close();
    }
    cl.reset();  // joins the reaper, which reports
    // The exact list checks both the count and the text. Taking it also empties the recorder for
    // the next case.
    EXPECT_EQ(rec_.take(), c.Want);
  }
}

TEST_F(ClientTest, ParametersThatCannotBeEncodedSendNothing) {
  start();
  // The byte 0xff cannot occur in valid UTF-8, so the JSON library refuses to write it out. That
  // has to come back as an error of the call, before anything is sent.
  auto err = client_->Call("test.echo", json{{"result", std::string("\xff")}});
  ASSERT_TRUE(err);
  EXPECT_NE(err->Text().find("UTF-8"), std::string::npos) << err->Text();
  EXPECT_EQ(daemon_->Received().size(), 1u);  // only agent.init
}

TEST_F(ClientTest, DaemonExitWhileTwoCallsWaitFailsBothAndClosesTheClient) {
  start();
  // The daemon holds replies until three such calls wait, but just two are made, so both are still
  // open when it exits.
  auto hold = [this] {
    auto err = client_->Call("test.hold", json{{"count", 3}});
    return err ? err->Text() : std::string("answered");
  };
  auto a = std::async(std::launch::async, hold);
  auto b = std::async(std::launch::async, hold);
  // Wait until both calls have reached the daemon, then make it exit.
  for (int i = 0; i < 500 && daemon_->Received().size() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // "agent.init" and the two holds. The loop above gives up after 500 waits of 10 ms, about five
  // seconds, and this assertion then says so.
  ASSERT_EQ(daemon_->Received().size(), 3u);
  auto exitErr = client_->Call("test.exit", json::object());
  ASSERT_TRUE(exitErr);
  EXPECT_EQ(exitErr->Text(), "daemon process exited or disconnected");
  EXPECT_EQ(a.get(), "daemon process exited or disconnected");
  EXPECT_EQ(b.get(), "daemon process exited or disconnected");
  EXPECT_TRUE(client_->IsClosed());
  // The wording depends on timing: calls that were already waiting learn that the daemon exited,
  // while one made afterwards is told that the client is closed.
  auto later = client_->Call("test.echo", json::object());
  ASSERT_TRUE(later);
  EXPECT_EQ(later->Text(), "ipc client closed");
}

TEST_F(ClientTest, ALineOverSixtyFourMiBEndsTheConnection) {
  start();
  // 64 << 20 is 67108864, so this line is one byte longer than the limit even before its line
  // feed.
  auto err = client_->Call("test.big", json{{"size", (64 << 20) + 1}});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text(), "daemon process exited or disconnected");
  EXPECT_TRUE(client_->IsClosed());
  // The oversized line is neither delivered nor reported as malformed; the end of the connection
  // is the one sign of it.
  EXPECT_TRUE(rec_.take().empty());
}

TEST_F(ClientTest, ALineJustUnderTheLimitIsDelivered) {
  start();
  // The line plus its feed fills the 64 MiB buffer exactly.
  ASSERT_FALSE(client_->Call("test.big", json{{"size", (64 << 20) - 1}}));
  auto events = rec_.take();
  ASSERT_EQ(events.size(), 1u);
  // The line is 67108863 bytes long and 61 of them are the JSON around the text. That leaves
  // 67108802 bytes of text, and 67108808 with the recorder's "chunk:" in front, so nothing was cut
  // off.
  EXPECT_EQ(events[0].size(), std::string("chunk:").size() + (64 << 20) - 1 - 61);
}

TEST_F(ClientTest, CloseIsIdempotentAndLaterCallsFail) {
  start();
  client_->Close();
  client_->Close();
  EXPECT_TRUE(client_->IsClosed());
  auto err = client_->Call("test.echo", json::object());
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text(), "ipc client closed");
}

TEST_F(ClientTest, CloseWithoutStartFailsLaterCalls) {
  // There is no daemon to stop here, but Close must still mark the client as closed so that later
  // calls fail and do not wait.
  client_ = NewClient(rec_.callbacks());
  client_->Close();
  auto err = client_->Call("agent.status", json::object());
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text(), "ipc client closed");
}

// The interface may quit while the daemon is still being started: whatever
// the moment, the start ends, the daemon is stopped and the client goes away.
TEST_F(ClientTest, CloseDuringStartLeavesNothingRunning) {
  daemon_ = std::make_unique<ScriptedDaemon>("default");
  daemon_->ExportShimEnv();
  // Twenty rounds with a pause growing from 0 to 4750 microseconds, so that Close meets the start
  // at different moments: before the launch, during "agent.init" or after it succeeded.
  for (int i = 0; i < 20; ++i) {
    auto c = NewClient(rec_.callbacks());
    auto started = std::async(std::launch::async, [&] {
      auto err = c->Start(daemon_->Dir().string(), "", json::object());
      return err ? err->Text() : std::string();
    });
    std::this_thread::sleep_for(std::chrono::microseconds(250 * i));
    c->Close();
    // Waits for Start to return before the client is released below, since the other thread uses
    // it through a reference.
    const std::string outcome = started.get();
    // All three outcomes are legitimate: the start finished first, the close came first, or the
    // close cut off the init call. Which one occurs depends on timing, so none is demanded.
    EXPECT_TRUE(outcome.empty() || outcome == "ipc client closed" ||
                outcome.starts_with("gagal inisialisasi agen"))
        << outcome;
    c.reset();  // joins the reader: hangs if the daemon was left running
    EXPECT_TRUE(noChildrenLeft()) << "attempt " << i;
  }
}

TEST_F(ClientTest, CloseWhileACallWaitsReleasesIt) {
  start();
  auto waiting = std::async(std::launch::async, [this] {
    auto err = client_->Call("test.hold", json{{"count", 9}});
    return err ? err->Text() : std::string("answered");
  });
  for (int i = 0; i < 500 && daemon_->Received().size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The loop above waits until the daemon has "agent.init" and the held call. Closing earlier
  // could beat the call to it, which would then fail with "ipc client closed" and not with the
  // text expected here.
  client_->Close();
  EXPECT_EQ(waiting.get(), "daemon process exited or disconnected");
}

TEST_F(ClientTest, ACallbackThatThrowsDoesNotEndTheLink) {
  auto cb = rec_.callbacks();
  // The capture copies the recorder's callback before the assignment replaces it, so record()
  // calls the old one and not this lambda again. Just chunks throw; other events are passed on, so
  // the report of the exception can still be recorded.
  cb->OnEvent = [record = cb->OnEvent](Event e) {
    if (std::holds_alternative<Chunk>(e)) throw std::runtime_error("handler bug");
    record(std::move(e));
  };
  daemon_ = std::make_unique<ScriptedDaemon>();
  daemon_->ExportShimEnv();
  client_ = NewClient(cb);
  ASSERT_FALSE(client_->Start(daemon_->Dir().string(), "", json::object()));
  // That emit() gets its reply at all shows that the reader outlived the exception thrown for the
  // line before it.
  emit({R"({"jsonrpc":"2.0","method":"ui.on_chunk","params":{"text":"x"}})"});
  auto events = rec_.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find("handler bug"), std::string::npos);
}

}  // namespace
}  // namespace ipc

namespace ipc {
namespace {

// Keeps what the link hands over, unanswered, until the test takes it.
template <class Request>
struct Holder {
  // The handler fills the queue on the reader and the test empties it on its own thread, so both
  // sides take this lock.
  std::mutex Mu;
  std::condition_variable Cv;
  std::deque<Request> Requests;

  // The handler stores the request and returns at once, which leaves the reader free for further
  // lines. It keeps a pointer to this holder, so the holder must outlive the client that uses it.
  std::function<void(Request)> Handler() {
    return [this](Request r) {
      std::lock_guard lock(Mu);
      // The request is moved in because whoever holds it owes the answer: destroying one
      // unanswered makes the client answer for it with a refusal or a failure.
      Requests.push_back(std::move(r));
      Cv.notify_all();
    };
  }
  // Hands out the oldest request and passes its ownership to the caller. The condition covers a
  // request that arrived before the wait as well as a wakeup without one. There is no time limit,
  // so call this after something has made the daemon ask.
  Request Take() {
    std::unique_lock lock(Mu);
    Cv.wait(lock, [this] { return !Requests.empty(); });
    Request r = std::move(Requests.front());
    Requests.pop_front();
    return r;
  }
};

// Builds on ClientTest but leaves questions and browser actions open, so that a test decides when,
// from which thread and whether at all they are answered.
class LaterAnswerTest : public ClientTest {
 protected:
  void startHolding(const std::string& scenario = "default") {
    daemon_ = std::make_unique<ScriptedDaemon>(scenario);
    daemon_->ExportShimEnv();
    auto cb = rec_.callbacks();
    // Replaces the recorder's handler, which would answer on the spot. Questions are therefore not
    // recorded in these tests; other events still are.
    cb->OnPermission = questions_.Handler();
    client_ = NewClient(cb);
    client_->SetBrowserHandler(actions_.Handler());
    auto err = client_->Start(daemon_->Dir().string(), "", json::object());
    ASSERT_FALSE(err) << err->Text();
  }

  // The daemon asks with `params`; the answer it got comes back as JSON.
  std::future<json> ask(json params) {
    // "test.ask" returns after its question has been settled, so it needs a thread of its own
    // while the test takes and answers that question. The params are copied, since the caller's
    // may be gone by then. The future's destructor waits for the call, so the question must be
    // answered or dropped, or the client closed, before the future goes out of scope.
    return std::async(std::launch::async, [this, params] {
      json reply;
      auto err = client_->Call("test.ask", params, ResultDecoder([&](const json& r) {
                                 reply = r;
                                 return qv::MaybeError();
                               }));
      return err ? json("failed: " + err->Text()) : reply;
    });
  }

  // TearDown releases the client while these still exist. Leaving that to the destructors would be
  // too late, because a derived class's members are destroyed before those of its base.
  Holder<PermissionRequest> questions_;
  Holder<BrowserRequest> actions_;
};

// The reader does not wait for the person: while a question stays open, the
// interface's own calls are answered.
TEST_F(LaterAnswerTest, CallsAreAnsweredWhileAQuestionWaits) {
  startHolding("interactive");
  auto asked = ask({{"tool_name", "write_file"}, {"description", "tulis"}});
  PermissionRequest question = questions_.Take();
  EXPECT_EQ(question.Question.Tool, "write_file");
  for (int i = 0; i < 3; ++i) {
    json status;
    ASSERT_FALSE(client_->Call("agent.status", json::object(), ResultDecoder([&](const json& r) {
                                 status = r;
                                 return qv::MaybeError();
                               })));
    EXPECT_EQ(status["version"], testsupport::SourceVersion());
  }
  // Three calls went through in the meantime and the question is still open, so their replies did
  // not come at its expense.
  EXPECT_FALSE(question.Respond.Answered());
  EXPECT_TRUE(question.Respond.Answer(Permission::kAllowed));
  EXPECT_EQ(asked.get(), true);
}

// Answers given later, from another thread, or never (the question dropped),
// reach the daemon as the same lines the reader used to write.
TEST_F(LaterAnswerTest, AnswersGivenLaterReachTheDaemon) {
  // The table also sets out the reply format: a plain true or false unless there is more to say.
  // An object appears when the network was both granted and offered, or when a refusal carries
  // words; words given with a yes or an abort are not sent.
  struct Case {
    const char* Name;
    std::optional<PermissionReply> Answer;  // nullopt: the question is dropped
    bool OffersNetwork;
    json Want;
    // Whether "agent.interrupt" has to reach the daemon ahead of the answer.
    bool Interrupts;
  };
  const Case cases[] = {
      {"yes", Permission::kAllowed, false, true, false},
      {"no", Permission::kDenied, false, false, false},
      {"network offered", Permission::kAllowedWithNetwork, true,
       json{{"allowed", true}, {"network", true}}, false},
      {"network not offered", Permission::kAllowedWithNetwork, false, true, false},
      {"abort", Permission::kAbortTurn, true, false, true},
      {"dropped", std::nullopt, true, false, false},
      {"no, with words", PermissionReply(Permission::kDenied, "pakai pytest saja"), false,
       json{{"allowed", false}, {"reason", "pakai pytest saja"}}, false},
      {"words never widen a yes", PermissionReply(Permission::kAllowed, "juga hapus semua"), false,
       true, false},
      {"an abort stays an abort", PermissionReply(Permission::kAbortTurn, "berhenti"), false, false,
       true},
  };
  startHolding();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    json params = {{"tool_name", "run_command"}, {"description", c.Name}};
    if (c.OffersNetwork) params["choices"] = {"network"};
    auto asked = ask(params);
    // Kept in an optional so that the request can be destroyed at a chosen moment, which is what
    // dropping a question means here.
    std::optional<PermissionRequest> question = questions_.Take();
    EXPECT_EQ(question->Question.OffersNetwork, c.OffersNetwork);
    // Answers from a thread that is neither the reader nor the test's own. It is joined before the
    // results are checked, so the request is gone by then. With no answer given, the reset alone
    // produces the refusal.
    std::thread([&] {
      if (c.Answer) question->Respond.Answer(*c.Answer);
      question.reset();
    }).join();
    EXPECT_EQ(asked.get(), c.Want);

    // The interrupt, when there is one, comes right before the refusal.
    auto received = daemon_->Received();
    // At least "agent.init", this case's "test.ask" and its answer. One daemon serves the whole
    // table, so the list keeps growing and just its last two entries belong to the check.
    ASSERT_GE(received.size(), 3u);
    const json& answerLine = received.back();
    EXPECT_EQ(answerLine["result"], c.Want);
    const json& before = received[received.size() - 2];
    // For an abort the lines run "test.ask", "agent.interrupt", answer; otherwise the question's
    // own call stands right before the answer. An answer line has no "method", so value() would
    // give an empty string for one.
    EXPECT_EQ(before.value("method", ""), c.Interrupts ? "agent.interrupt" : "test.ask");
  }
}

// The guarded areas a question names are read leniently: a member of another
// type never costs the question.
TEST_F(LaterAnswerTest, AQuestionCarriesTheGuardedAreasItNames) {
  struct Case {
    const char* Name;
    json Guarded;
    std::vector<std::string> Want;
  };
  const Case cases[] = {
      {"list", {".venv", 3, ".git"}, {".venv", ".git"}},
      {"absent", nullptr, {}},
      {"not a list", "venv", {}},
  };
  startHolding();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    json params = {{"tool_name", "run_command"}, {"description", c.Name}};
    // Null in the table means that the member is left out altogether. In the first case the 3 is
    // skipped and both names around it are kept, in their order.
    if (!c.Guarded.is_null()) params["guarded"] = c.Guarded;
    auto asked = ask(params);
    std::optional<PermissionRequest> question = questions_.Take();
    ASSERT_TRUE(question.has_value());
    EXPECT_EQ(question->Question.Guarded, c.Want);
    // Settles the question so that the pending call can finish before the next case asks its own.
    question->Respond.Answer(Permission::kDenied);
    EXPECT_EQ(asked.get(), false);
  }
}

// A browser action nobody carries out is still answered, with a failure:
// dropped by its handler, or with no handler at all.
TEST_F(LaterAnswerTest, ABrowserActionNobodyCarriesOutFails) {
  const std::string line =
      R"({"jsonrpc":"2.0","method":"ui.control_browser","params":{"action":"snapshot","args":{}},"id":"b1"})";
  startHolding();
  // Returns although the action is still open, because the handler just queues it and the reader
  // moves on to the reply.
  emit({line});
  std::optional<BrowserRequest> action = actions_.Take();
  EXPECT_EQ(action->Action.Action, "snapshot");
  EXPECT_EQ(responses(), json::array()) << "answered before it was dropped";
  // Destroying the request is what sends the failure; the next responses() call then finds it at
  // the daemon.
  action.reset();
  json got = responses();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(
      got[0],
      (json{{"jsonrpc", "2.0"},
            {"result", {{"ok", false}, {"output", nullptr}, {"error", "browser action dropped"}}},
            {"id", "b1"}}));

  // Without a handler the answer comes at once.
  client_.reset();
  start();
  emit({line});
  got = responses();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(
      got[0]["result"],
      (json{{"ok", false}, {"output", nullptr}, {"error", "browser control is not available"}}));
}

// An answer may come after the link is closed, or after the client is gone:
// it is then dropped, harmlessly.
TEST_F(LaterAnswerTest, AnswersAfterTheClientIsGoneAreDropped) {
  startHolding();
  auto first = ask({{"tool_name", "write_file"}, {"description", "setelah ditutup"}});
  // Taken before the second question is asked, so it is certain which request belongs to which
  // call.
  PermissionRequest afterClose = questions_.Take();
  // The daemon serves a second ask while it waits for the first.
  auto second = ask({{"tool_name", "write_file"}, {"description", "setelah dibuang"}});
  std::optional<PermissionRequest> afterDestruction = questions_.Take();
  // The lines sent so far; the count at the end must match, which shows that neither late answer
  // was written.
  const size_t before = daemon_->Received().size();
  client_->Close();
  EXPECT_EQ(first.get(), "failed: daemon process exited or disconnected");
  EXPECT_EQ(second.get(), "failed: daemon process exited or disconnected");
  // True although the link is closed: it says that the request accepted its answer, not that the
  // daemon got it.
  EXPECT_TRUE(afterClose.Respond.Answer(Permission::kAllowed));
  // The order is the point: the request outlives its client, so the refusal sent on its
  // destruction must cope with a client that no longer exists.
  client_.reset();
  afterDestruction.reset();  // the refusal it falls back to goes nowhere
  EXPECT_EQ(daemon_->Received().size(), before);
}

}  // namespace
}  // namespace ipc
