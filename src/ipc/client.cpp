#include "ipc/client.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <thread>

#include "ipc/line_reader.h"
#include "ipc/process.h"

extern char** environ;

namespace ipc {

// The one-slot queue a waiting call receives its response on.
struct PendingCall {
  std::mutex Mu;
  std::condition_variable Cv;
  std::optional<JSONRPCMessage> Response;
  std::optional<std::string> Failure;  // a response that could not be read
  std::atomic<bool> Done{false};       // set under the lock, also read without it

  void deliver(JSONRPCMessage msg) {
    {
      std::lock_guard lock(Mu);
      if (Done.load()) return;
      Response = std::move(msg);
      Done.store(true, std::memory_order_release);
    }
    Cv.notify_one();
  }
  void fail(std::string why) {
    {
      std::lock_guard lock(Mu);
      if (Done.load()) return;
      Failure = std::move(why);
      Done.store(true, std::memory_order_release);
    }
    Cv.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(Mu);
      Done.store(true, std::memory_order_release);
    }
    Cv.notify_one();
  }
  // False when the deadline came first; the slot is then left as it is.
  bool wait(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
    // A quick answer usually comes within tens of microseconds; watching for
    // it that long saves the wake-up of a sleeping thread, which costs as much.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    while (!Done.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    std::unique_lock lock(Mu);
    auto ready = [this] { return Done.load(); };
    if (!deadline) {
      Cv.wait(lock, ready);
      return true;
    }
    return Cv.wait_until(lock, *deadline, ready);
  }
};

namespace {

using nlohmann::json;

constexpr const char* kNoBrowser = "browser control is not available";
constexpr const char* kClosed = "ipc client closed";
constexpr const char* kDisconnected = "daemon process exited or disconnected";
constexpr const char* kStderrHeading = "Pesan terakhir daemon:";
constexpr const char* kInterpreterHint =
    "Petunjuk: atur QUOVARINE_PYTHON_PATH ke python3 (3.9+) yang bisa menjalankan daemon.";

// "30 detik", or milliseconds for a limit that is not whole seconds.
std::string limitText(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " detik";
  return std::to_string(limit.count()) + " ms";
}

std::string errnoText(int err) {
  return std::strerror(err);
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

qv::MaybeError writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Its input closed: the daemon is gone, as when its output ends.
      if (errno == EPIPE) return qv::Error(kDisconnected);
      return qv::Error("write to daemon: " + errnoText(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return std::nullopt;
}

}  // namespace

// Our end of the daemon's input. Calls, and answers to the daemon's requests
// from whatever thread gives them, write whole lines through it, one at a time.
struct Writer {
  std::mutex Lock;
  int Fd = -1;
  // Set as the client closes, before the descriptor is: nothing more goes out.
  std::atomic<bool> Closed{false};
  std::atomic<int64_t> NextId{1};

  // Writes the lines back to back, with no other line between them.
  qv::MaybeError write(std::initializer_list<std::string_view> lines) {
    std::lock_guard guard(Lock);
    if (Closed.load() || Fd < 0) return qv::Error(kClosed);
    for (std::string_view line : lines) {
      if (auto err = writeAll(Fd, line)) return err;
    }
    return std::nullopt;
  }
  void close() {
    std::lock_guard guard(Lock);
    closeFd(Fd);
  }
};

namespace {

// One encoded response line, or nothing when it cannot be encoded (then it
// never could be: there is nothing better to send).
std::optional<std::string> responseLine(const json& id, json result) {
  JSONRPCMessage response;
  response.ID = id;
  response.Result = std::move(result);
  auto line = EncodeLine(response);
  if (auto* text = std::get_if<std::string>(&line)) return std::move(*text);
  return std::nullopt;
}

json browserResult(BrowserOutcome outcome) {
  json result = json::object();
  if (auto* err = std::get_if<qv::Error>(&outcome)) {
    result["ok"] = false;
    result["output"] = nullptr;
    result["error"] = err->Text();
  } else {
    result["ok"] = true;
    result["output"] = std::move(std::get<qv::Map>(outcome));
  }
  return result;
}

// Writes the answer to permission question `id`. Runs on any thread, also
// after the client is gone, when it does nothing.
void answerPermission(const std::weak_ptr<Writer>& to, const json& id, bool offersNetwork,
                      const PermissionReply& reply) {
  auto writer = to.lock();
  if (!writer) return;
  Permission answer = reply.Verdict;
  if (answer == Permission::kAllowedWithNetwork && !offersNetwork) {
    answer = Permission::kAllowed;  // never more than the question offered
  }
  json result = answer == Permission::kAllowed;
  if (answer == Permission::kAllowedWithNetwork)
    result = json{{"allowed", true}, {"network", true}};
  // Only a plain refusal carries words; a yes is never widened by them.
  if (answer == Permission::kDenied && !reply.Reason.empty())
    result = json{{"allowed", false}, {"reason", reply.Reason}};
  auto line = responseLine(id, std::move(result));
  if (!line) return;
  if (answer != Permission::kAbortTurn) {
    (void)writer->write({*line});
    return;
  }
  // The daemon reads in order: hearing the interrupt before the refusal, it
  // ends the turn instead of going on to the next step. Its reply is not
  // waited for and is dropped as unknown.
  JSONRPCMessage interrupt;
  interrupt.Method = "agent.interrupt";
  interrupt.Params = json::object();
  interrupt.ID = writer->NextId.fetch_add(1) + 1;
  auto first = EncodeLine(interrupt);
  if (auto* text = std::get_if<std::string>(&first)) (void)writer->write({*text, *line});
}

void answerBrowser(const std::weak_ptr<Writer>& to, const json& id, BrowserOutcome outcome) {
  auto writer = to.lock();
  if (!writer) return;
  if (auto line = responseLine(id, browserResult(std::move(outcome)))) (void)writer->write({*line});
}

// Reads typed members out of notification and request parameters. A missing
// member is an empty value; a member of the wrong JSON type fails the whole
// decoding, as does `params` missing or not an object.
class Params {
 public:
  explicit Params(std::optional<json>& params) {
    if (!params) {
      fail("missing params");
    } else if (params->is_object()) {
      obj_ = &*params;
    } else if (!params->is_null()) {
      fail(std::string("cannot decode ") + params->type_name() + " into parameters object");
    }
  }

  // Values are moved out of the parameters, which are not used again: a long
  // text is never copied on its way to a handler.
  std::string text(const char* key) {
    json* v = member(key);
    if (v == nullptr) return {};
    if (!v->is_string()) return fail(key, "string"), std::string();
    return std::move(v->get_ref<std::string&>());
  }
  // A member that may be absent or of another type, read as empty then.
  std::string optionalText(const char* key) {
    json* v = member(key);
    return v != nullptr && v->is_string() ? std::move(v->get_ref<std::string&>()) : std::string();
  }
  int64_t optionalInteger(const char* key) {
    const json* v = member(key);
    return v != nullptr && v->is_number_integer() ? v->get<int64_t>() : 0;
  }
  qv::Map map(const char* key) {
    json* v = member(key);
    if (v == nullptr) return json::object();
    if (!v->is_object()) return fail(key, "object"), json::object();
    return std::move(*v);
  }
  int64_t integer(const char* key) {
    const json* v = member(key);
    if (v == nullptr) return 0;
    if (!v->is_number_integer()) return fail(key, "integer"), 0;
    return v->is_number_unsigned() ? static_cast<int64_t>(v->get<uint64_t>()) : v->get<int64_t>();
  }
  // Whether a list of texts holds `value`; a member that is not such a list
  // offers nothing.
  bool listHolds(const char* key, std::string_view value) const {
    const json* v = member(key);
    if (v == nullptr || !v->is_array()) return false;
    for (const json& item : *v) {
      if (item.is_string() && item.get_ref<const std::string&>() == value) return true;
    }
    return false;
  }
  // The texts of a list, items of other types left out; a member that is no
  // list gives none.
  std::vector<std::string> optionalTexts(const char* key) const {
    const json* v = member(key);
    std::vector<std::string> out;
    if (v == nullptr || !v->is_array()) return out;
    for (const json& item : *v) {
      if (item.is_string()) out.push_back(item.get<std::string>());
    }
    return out;
  }
  // A list of texts; an absent one is empty.
  std::vector<std::string> texts(const char* key) {
    json* v = member(key);
    std::vector<std::string> out;
    if (v == nullptr) return out;
    if (!v->is_array()) return fail(key, "list of strings"), out;
    for (json& item : *v) {
      if (!item.is_string()) return fail(key, "list of strings"), std::vector<std::string>();
      out.push_back(std::move(item.get_ref<std::string&>()));
    }
    return out;
  }
  double number(const char* key) {
    const json* v = member(key);
    if (v == nullptr) return 0;
    if (!v->is_number()) return fail(key, "number"), 0.0;
    return v->get<double>();
  }

  bool ok() const { return !error_; }
  const std::string& error() const { return *error_; }

 private:
  json* member(const char* key) const {
    if (obj_ == nullptr || error_) return nullptr;
    auto it = obj_->find(key);
    return it == obj_->end() || it->is_null() ? nullptr : &*it;
  }
  void fail(std::string text) {
    if (!error_) error_ = std::move(text);
  }
  void fail(const char* key, const char* type) {
    fail(std::string("cannot decode parameter \"") + key + "\" as " + type);
  }

  json* obj_ = nullptr;
  std::optional<std::string> error_;
};

void ignoreSigpipe() {
  // A daemon that dies while we write must fail the write, not end our process.
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace

std::shared_ptr<Client> NewClient(std::shared_ptr<IPCCallbacks> callbacks) {
  return std::make_shared<Client>(std::move(callbacks));
}

Client::Client(std::shared_ptr<IPCCallbacks> cbs)
    : writer_(std::make_shared<Writer>()), callbacks_(std::move(cbs)) {}

void Client::SetBrowserHandler(std::function<void(BrowserRequest)> handler) {
  browserHandler_ = std::move(handler);
}

Client::~Client() {
  Close();
  if (reader_.joinable()) {
    // A callback that drops the last reference runs on the reader itself.
    if (reader_.get_id() == std::this_thread::get_id()) {
      reader_.detach();
    } else {
      reader_.join();
    }
  }
  cmd_.reset();
  stderrTail_.reset();
  closeFd(wakeRead_);
  closeFd(wakeWrite_);
}

qv::MaybeError Client::Start(const std::string& projectRoot, const std::string& configPath,
                             const qv::Map& opts) {
  if (isClosed_.load() != 0 || reader_.joinable()) return qv::Error(kClosed);
  std::string python = FindInterpreter(
      projectRoot, [](const char* name) { return std::getenv(name); }, projectTrusted_);
  if (python.empty()) return qv::Error("interpreter python3 tidak ditemukan di PATH");

  int in[2];
  int out[2];
  int err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) {
    return qv::Error(errnoText(errno)).Wrap("gagal membuat stdin pipe");
  }
  if (::pipe2(out, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(in[0]);
    ::close(in[1]);
    return qv::Error(errnoText(e)).Wrap("gagal membuat stdout pipe");
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    int e = errno;
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    return qv::Error(errnoText(e)).Wrap("gagal membuat stderr pipe");
  }

  {
    std::lock_guard started(startLock_);
    // Closed while the interpreter was looked up: nothing may start now, as
    // nobody would stop it.
    if (isClosed_.load() != 0) {
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
      return qv::Error(kClosed);
    }
    const std::string packageDir = DaemonPackageDir();
    auto spawned = ChildProcess::Spawn(DaemonCommand(python, packageDir),
                                       DaemonEnvironment(environ, packageDir), in[0], out[1],
                                       err[1], [this](bool killed) { onDaemonExit(killed); });
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (auto* e = std::get_if<qv::Error>(&spawned)) {
      ::close(in[1]);
      ::close(out[0]);
      ::close(err[0]);
      return e->Wrap("gagal menjalankan daemon");
    }
    cmd_ = std::move(std::get<std::unique_ptr<ChildProcess>>(spawned));
    stderrTail_ = std::make_unique<OutputTail>(
        err[0], RotatingLog::OpenInStateFolder(projectRoot, kDaemonLog, kDaemonLogMaxBytes));
    startReader(out[0], in[1]);
  }

  json params = json::object();
  params["project_root"] = projectRoot;
  if (!configPath.empty()) params["config_path"] = configPath;
  if (opts.is_object()) {
    for (const auto& [key, value] : opts.items()) params[key] = value;
  }
  // The isolated launch already tells the daemon; said in words too, so that
  // nothing rests on how the interpreter was started.
  if (!projectTrusted_) params["trusted"] = false;
  std::string ignored;
  bool timedOut = false;
  auto decode = ResultDecoder([&](const json& r) { return DecodeResult(r, &ignored); });
  if (auto e = call("agent.init", params, decode, initLimit_, &timedOut)) {
    // A daemon that ends before the call is filed leaves a client closed by
    // the reader: that is a disconnection too, not a close of ours.
    const bool daemonGone =
        e->Text() == kDisconnected || (e->Text() == kClosed && daemonEnded_.load());
    Close();
    // Stopped before we return: nothing of a failed start is left running.
    cmd_->Wait();
    stderrTail_->Stop();
    qv::Error failed = (daemonGone ? qv::Error(kDisconnected) : *e).Wrap("gagal inisialisasi agen");
    if (!daemonGone && !timedOut) return failed;
    // What the daemon said on its standard error tells why it could not
    // start (no package, a wrong interpreter) or where it got stuck.
    const auto lines = stderrTail_->Lines();
    if (lines.empty()) return failed;
    std::string report = failed.Text() + "\n" + kStderrHeading;
    for (const auto& line : lines) report += "\n  " + line;
    if (timedOut) return qv::Error(report);
    return qv::Error(report + "\n" + kInterpreterHint);
  }
  initialised_.store(true);
  // The daemon may have ended between its answer and now, unreported.
  if (daemonExited_.load()) reportGone();
  return std::nullopt;
}

void Client::SetInitTimeout(std::chrono::milliseconds limit) {
  initLimit_ = limit;
}

void Client::onDaemonExit(bool killed) {
  // Killed after Close: stopped by us, nothing to report.
  if (killed && closeAsked_.load()) return;
  daemonExited_.store(true);
  reportGone();
}

void Client::reportGone() {
  // Only a daemon that finished starting, and only once.
  if (!initialised_.load() || goneReported_.exchange(true)) return;
  if (!callbacks_ || !callbacks_->OnDaemonGone) return;
  try {
    callbacks_->OnDaemonGone(DaemonGone{kDisconnected});
  } catch (...) {
    // This runs on the reaper, which must go on to its end.
  }
}

std::string Client::StderrTail() const {
  std::lock_guard started(startLock_);
  if (!stderrTail_) return {};
  std::string out;
  for (const auto& line : stderrTail_->Lines()) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

void Client::Attach(int fromPeer, int toPeer) {
  std::lock_guard started(startLock_);
  startReader(fromPeer, toPeer);
}

void Client::startReader(int fromPeer, int toPeer) {
  ignoreSigpipe();
  // A larger pipe lets a big message cross in a few hand-overs instead of
  // hundreds; where the system refuses, the default size still works.
  (void)::fcntl(fromPeer, F_SETPIPE_SZ, 1 << 20);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) == 0) {
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
  }
  {
    std::lock_guard guard(writer_->Lock);
    writer_->Fd = toPeer;
  }
  stdoutFd_ = fromPeer;
  reader_ = std::thread([this] { listen(); });
}

void Client::Close() {
  closeAsked_.store(true);
  shutdown();
}

void Client::shutdown() {
  int32_t open = 0;
  if (!isClosed_.compare_exchange_strong(open, 1)) return;
  writer_->Closed.store(true);
  std::lock_guard started(startLock_);
  // The reader owns the output pipe: wake it so that it closes the pipe itself
  // (closing a descriptor another thread reads from is unsafe).
  if (wakeWrite_ >= 0) {
    char byte = 1;
    (void)!::write(wakeWrite_, &byte, 1);
  }
  // Kill before taking the lock: a writer stuck on a full pipe holds it, and
  // only the daemon's death unblocks that write.
  if (cmd_) cmd_->Kill();
  writer_->close();
}

qv::MaybeError Client::send(const JSONRPCMessage& msg) {
  auto line = EncodeLine(msg);
  if (auto* err = std::get_if<qv::Error>(&line)) return *err;
  return sendLine(std::get<std::string>(line));
}

qv::MaybeError Client::sendLine(std::string_view line) {
  return writer_->write({line});
}

qv::MaybeError Client::Call(std::string_view method, const nlohmann::json& params,
                            const ResultDecoder& decode) {
  return call(method, params, decode, std::nullopt, nullptr);
}

qv::MaybeError Client::CallWithin(std::chrono::milliseconds limit, std::string_view method,
                                  const nlohmann::json& params, const ResultDecoder& decode) {
  return call(method, params, decode, limit, nullptr);
}

qv::MaybeError Client::call(std::string_view method, const nlohmann::json& params,
                            const ResultDecoder& decode,
                            std::optional<std::chrono::milliseconds> limit, bool* timedOut) {
  int64_t id = writer_->NextId.fetch_add(1) + 1;
  JSONRPCMessage request;
  request.Method = std::string(method);
  request.Params = params.is_null() ? json::object() : params;
  request.ID = id;
  // Encoded up front so that parameters that cannot be encoded send nothing.
  auto line = EncodeLine(request);
  if (auto* err = std::get_if<qv::Error>(&line)) return *err;

  auto slot = std::make_shared<PendingCall>();
  {
    std::lock_guard lock(pendingLock_);
    // After the reader's final sweep nobody would ever answer this call.
    if (isClosed_.load() != 0 || stdoutFd_ < 0) return qv::Error(kClosed);
    pending_.emplace(id, slot);
  }
  struct Unfile {
    Client* C;
    int64_t Id;
    ~Unfile() {
      std::lock_guard lock(C->pendingLock_);
      C->pending_.erase(Id);
    }
  } unfile{this, id};

  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (limit) deadline = std::chrono::steady_clock::now() + *limit;
  if (auto err = sendLine(std::get<std::string>(line))) return err;

  if (!slot->wait(deadline)) {
    if (timedOut != nullptr) *timedOut = true;
    return qv::Error("daemon tidak menjawab dalam " + limitText(*limit));
  }
  if (slot->Failure) return qv::Error("invalid error object in response: " + *slot->Failure);
  std::optional<JSONRPCMessage>& response = slot->Response;
  if (!response) return qv::Error(kDisconnected);
  if (response->Error) {
    return qv::Error("daemon error (" + std::to_string(response->Error->Code) +
                     "): " + response->Error->Message);
  }
  if (decode && response->Result) return decode(*response->Result);
  return std::nullopt;
}

void Client::listen() {
  LineReader lines(stdoutFd_, wakeRead_);
  while (auto line = lines.Next()) {
    std::optional<json> replyID;
    auto decoded = DecodeLine(*line, &replyID);
    if (auto* err = std::get_if<qv::Error>(&decoded)) {
      // A reply whose error cannot be read still ends its call, with that failure.
      if (replyID) {
        std::shared_ptr<PendingCall> slot;
        {
          std::lock_guard lock(pendingLock_);
          if (auto it = pending_.find(ResponseID(*replyID)); it != pending_.end())
            slot = it->second;
        }
        if (slot) {
          slot->fail(err->Text());
          continue;
        }
      }
      report("gagal parse pesan daemon: " + err->Text() + " | raw: " + std::string(*line));
      continue;
    }
    JSONRPCMessage& msg = std::get<JSONRPCMessage>(decoded);
    if (!msg.Method.empty()) {
      // A request still buffered after Close cannot be answered, and carrying
      // it out (a browser action) would start what nothing stops any more.
      if (msg.ID && isClosed_.load() != 0) continue;
      dispatch(msg);
      continue;
    }
    if (!msg.ID) continue;
    std::shared_ptr<PendingCall> slot;
    {
      std::lock_guard lock(pendingLock_);
      if (auto it = pending_.find(ResponseID(*msg.ID)); it != pending_.end()) slot = it->second;
    }
    if (slot) slot->deliver(std::move(msg));
  }

  // Set before closing: a start that then fails, whichever way, knows why.
  if (lines.EndReason().empty()) daemonEnded_.store(true);
  // Closed before the waiting calls are released, so that a caller who sees
  // the disconnection also sees a closed client.
  shutdown();
  {
    std::lock_guard lock(pendingLock_);
    for (auto& [id, slot] : pending_) slot->close();
    pending_.clear();
    closeFd(stdoutFd_);
  }
}

void Client::report(const std::string& message) {
  try {
    if (callbacks_ && callbacks_->OnEvent) callbacks_->OnEvent(DaemonError{message});
  } catch (...) {
    // Nowhere left to tell; the reader must go on.
  }
}

void Client::dispatch(JSONRPCMessage& msg) {
  // No exception may end the reader task: the daemon link would die silently.
  try {
    if (msg.ID) {
      handleRequest(msg);
    } else {
      handleNotification(msg);
    }
  } catch (const std::exception& e) {
    report("gagal memproses pesan daemon " + msg.Method + ": " + e.what());
  }
}

void Client::handleNotification(JSONRPCMessage& msg) {
  if (!callbacks_ || !callbacks_->OnEvent) return;
  const std::string& m = msg.Method;
  // It carries nothing, so whatever parameters came are not looked at.
  if (m == "ui.on_model_start") {
    callbacks_->OnEvent(ModelStart{});
    return;
  }
  Params p(msg.Params);
  std::optional<Event> event;
  if (m == "ui.on_chunk") {
    event = Chunk{p.text("text")};
  } else if (m == "ui.on_mcp_wait") {
    event = McpWait{p.texts("servers")};
  } else if (m == "ui.on_model_end") {
    ModelEnd e;
    e.Content = p.text("content");
    e.ModelID = p.text("model_id");
    e.Usage = p.map("usage");
    event = std::move(e);
  } else if (m == "ui.on_tool_start") {
    ToolStart e;
    e.Name = p.text("name");
    e.Arguments = p.map("arguments");
    event = std::move(e);
  } else if (m == "ui.on_tool_output") {
    ToolOutput e;
    e.Name = p.text("name");
    e.Line = p.text("line");
    event = std::move(e);
  } else if (m == "ui.on_tool_end") {
    ToolEnd e;
    e.Name = p.text("name");
    e.Result = p.map("result");
    event = std::move(e);
  } else if (m == "ui.on_retry") {
    Retry e;
    e.Attempt = p.integer("attempt");
    e.Delay = p.number("delay");
    e.Message = p.text("message");
    event = std::move(e);
  } else if (m == "ui.error") {
    event = DaemonError{p.text("message")};
  }
  if (event && p.ok()) callbacks_->OnEvent(std::move(*event));
}

void Client::handleRequest(JSONRPCMessage& msg) {
  const json id = *msg.ID;
  Params p(msg.Params);
  if (msg.Method == "ui.confirm_permission") {
    PermissionQuestion question;
    question.Tool = p.text("tool_name");
    question.Description = p.text("description");
    question.Arguments = p.map("arguments");
    question.OffersNetwork = p.listHolds("choices", "network");
    // Extras: a member of another type is ignored, never a reason to drop
    // the question.
    question.Diff = p.optionalText("diff");
    question.DiffOmitted = p.optionalInteger("diff_omitted");
    question.Guarded = p.optionalTexts("guarded");
    const bool offersNetwork = question.OffersNetwork;
    // Unanswered, wherever it is dropped, the question is refused.
    PermissionResponder respond(
        [to = std::weak_ptr<Writer>(writer_), id, offersNetwork](PermissionReply answer) {
          answerPermission(to, id, offersNetwork, answer);
        },
        PermissionReply(Permission::kDenied));
    if (p.ok() && callbacks_ && callbacks_->OnPermission) {
      callbacks_->OnPermission(PermissionRequest{std::move(question), std::move(respond)});
    }
    return;
  }
  if (msg.Method == "ui.control_browser") {
    BrowserAction action;
    action.Action = p.text("action");
    action.Args = p.map("args");
    if (!p.ok()) {
      answerBrowser(writer_, id, qv::Error(p.error()));
      return;
    }
    if (!browserHandler_) {
      answerBrowser(writer_, id, qv::Error(kNoBrowser));
      return;
    }
    Responder<BrowserOutcome> respond(
        [to = std::weak_ptr<Writer>(writer_), id](BrowserOutcome outcome) {
          answerBrowser(to, id, std::move(outcome));
        },
        BrowserOutcome(qv::Error("browser action dropped")));
    browserHandler_(BrowserRequest{std::move(action), std::move(respond)});
    return;
  }
  // Answered, so that a daemon waiting on it is not left waiting forever.
  JSONRPCMessage response;
  response.ID = id;
  response.Error = JSONRPCError{-32601, "method not found: " + msg.Method, std::nullopt};
  (void)send(response);
}

}  // namespace ipc
