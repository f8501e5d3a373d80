#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "ipc/callbacks.h"
#include "ipc/decode.h"
#include "ipc/message.h"

namespace ipc {

class ChildProcess;
class OutputTail;
struct PendingCall;
struct Writer;

// Receives a call's result; see DecodeResult for the targets that exist.
using ResultDecoder = std::function<qv::MaybeError(const nlohmann::json& result)>;

// The connection to the agent daemon: JSON-RPC 2.0, one object per line, over
// the daemon's standard input and output.
class Client {
 public:
  explicit Client(std::shared_ptr<IPCCallbacks> callbacks);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Carries out the daemon's browser actions; set before Start or Attach. The
  // handler runs on the reader task and must hand the request on rather than
  // carry it out there; it answers through the request's responder. Without a
  // handler every browser action is answered with a failure at once.
  void SetBrowserHandler(std::function<void(BrowserRequest)> handler);

  // Whether the project folder is trusted, which decides which interpreter
  // runs the daemon (see FindInterpreter) and what "agent.init" says; set
  // before Start. Trusted by default.
  void SetProjectTrusted(bool trusted) { projectTrusted_ = trusted; }

  // How long Start waits for the answer to "agent.init".
  static constexpr std::chrono::milliseconds kInitTimeout{30000};
  // The daemon's standard error is appended to this file in the project's
  // state folder, which is moved to "<name>.1" when it reaches the size.
  static constexpr const char* kDaemonLog = "daemon.log";
  static constexpr size_t kDaemonLogMaxBytes = 1 << 20;

  // Launches the daemon, starts the reader task and initialises the agent. When
  // the daemon dies meanwhile, the error ends with the last lines it wrote on
  // its standard error and a hint on choosing the interpreter. A daemon that
  // does not answer within the init limit is stopped and the start fails.
  qv::MaybeError Start(const std::string& projectRoot, const std::string& configPath,
                       const qv::Map& opts);

  // Replaces kInitTimeout for the next Start.
  void SetInitTimeout(std::chrono::milliseconds limit);

  // Connects to a peer over two descriptors (taken over) instead of a child
  // process, and starts the reader task.
  void Attach(int fromPeer, int toPeer);

  // Tears the link down once: closes the pipes and kills the daemon. Safe from
  // any task, any number of times. A daemon stopped this way is not reported
  // through OnDaemonGone. Answers given after it are dropped.
  void Close();
  bool IsClosed() const { return isClosed_.load() != 0; }

  // The last lines the daemon wrote on its standard error (a bounded tail,
  // control characters and escape sequences removed), one per line; empty
  // without a daemon.
  std::string StderrTail() const;

  // Sends one request and waits, without time limit, for its response.
  qv::MaybeError Call(std::string_view method, const nlohmann::json& params,
                      const ResultDecoder& decode = nullptr);

  template <class T>
  qv::MaybeError Call(std::string_view method, const nlohmann::json& params, T* target) {
    return Call(method, params, ResultDecoder([target](const nlohmann::json& r) {
                  return DecodeResult(r, target);
                }));
  }

  // Call, failing when no response came within `limit`; a late one is dropped.
  qv::MaybeError CallWithin(std::chrono::milliseconds limit, std::string_view method,
                            const nlohmann::json& params, const ResultDecoder& decode = nullptr);

 private:
  qv::MaybeError call(std::string_view method, const nlohmann::json& params,
                      const ResultDecoder& decode, std::optional<std::chrono::milliseconds> limit,
                      bool* timedOut);
  // Close without counting as ours: what the reader does when the output ends.
  void shutdown();
  // On the reaper: the daemon process has ended (`killed` by ChildProcess::Kill).
  void onDaemonExit(bool killed);
  // Tells OnDaemonGone, once, that a started daemon ended without our Close.
  void reportGone();
  qv::MaybeError send(const JSONRPCMessage& msg);
  qv::MaybeError sendLine(std::string_view line);
  void listen();
  void dispatch(JSONRPCMessage& msg);
  void handleNotification(JSONRPCMessage& msg);
  void handleRequest(JSONRPCMessage& msg);
  void report(const std::string& message);
  void startReader(int fromPeer, int toPeer);

  std::unique_ptr<ChildProcess> cmd_;
  // The daemon's standard error, read all the time so that it never blocks.
  std::unique_ptr<OutputTail> stderrTail_;
  // Our end of the daemon's input, shared with the responders of its requests,
  // which may answer from any thread, after Close, or after the client is gone.
  std::shared_ptr<Writer> writer_;
  int stdoutFd_ = -1;
  std::shared_ptr<IPCCallbacks> callbacks_;
  std::function<void(BrowserRequest)> browserHandler_;
  std::unordered_map<int64_t, std::shared_ptr<PendingCall>> pending_;
  std::mutex pendingLock_;
  std::atomic<int32_t> isClosed_{0};
  bool projectTrusted_ = true;
  // The daemon's output reached its end (rather than our closing the link).
  std::atomic<bool> daemonEnded_{false};
  std::chrono::milliseconds initLimit_ = kInitTimeout;
  // For OnDaemonGone: Start succeeded, Close was asked for, the daemon
  // process has ended, and it has been reported.
  std::atomic<bool> initialised_{false};
  std::atomic<bool> closeAsked_{false};
  std::atomic<bool> daemonExited_{false};
  std::atomic<bool> goneReported_{false};

  // Held while the daemon and the reader come into being, so that a Close
  // running meanwhile either stops the start or finds what it has to stop.
  mutable std::mutex startLock_;
  // Closing wakes the reader through this pipe; the reader owns `stdoutFd`.
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::thread reader_;
};

// A client holding the callbacks, no daemon yet, and the request counter at 1.
std::shared_ptr<Client> NewClient(std::shared_ptr<IPCCallbacks> callbacks);

}  // namespace ipc
