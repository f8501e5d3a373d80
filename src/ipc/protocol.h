#pragma once
// What the daemon sends the front end, one type per event and per request.
// The link decodes each once and hands it on as it is: the interface takes
// these as its messages, the console prints them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/error.h"

namespace ipc {

// ---- Events: notifications, in wire order ----------------------------------

// "ui.on_mcp_wait": the turn's first model request waits for these MCP
// servers to finish starting. Names from the settings file: draw them inert.
struct McpWait {
  std::vector<std::string> Servers;

  // What both front ends show while it lasts; the names as they came.
  std::string Text() const {
    std::string text = "menunggu server MCP: ";
    for (size_t i = 0; i < Servers.size(); ++i) text += (i ? ", " : "") + Servers[i];
    return text;
  }
};
// "ui.on_model_start": the model begins a reply.
struct ModelStart {};
// "ui.on_model_end".
struct ModelEnd {
  std::string Content;
  std::string ModelID;
  qv::Map Usage;
};
// "ui.on_chunk": a piece of the reply's text.
struct Chunk {
  std::string Text;
};
// "ui.on_tool_start".
struct ToolStart {
  std::string Name;
  qv::Map Arguments;
};
// "ui.on_tool_output": one line a running tool printed.
struct ToolOutput {
  std::string Name;
  std::string Line;
};
// "ui.on_tool_end".
struct ToolEnd {
  std::string Name;
  qv::Map Result;
};
// "ui.on_retry": a failed model call is tried again after Delay seconds.
struct Retry {
  int64_t Attempt = 0;
  double Delay = 0;
  std::string Message;
};
// "ui.error", and a line from the daemon the link could not read.
struct DaemonError {
  std::string Message;
};
// The daemon process ended by itself after a successful start.
struct DaemonGone {
  std::string Message;
};

using Event = std::variant<McpWait, ModelStart, ModelEnd, Chunk, ToolStart, ToolOutput, ToolEnd,
                           Retry, DaemonError>;

// ---- Answers to requests ---------------------------------------------------

// Answers one request exactly once, later, from any thread. Copies share the
// one answer; the first Answer counts and later ones are ignored. When the
// last copy goes without an answer, the fallback given at construction is
// sent, so a request dropped anywhere is still answered (no, or an error).
template <class T>
class Responder {
 public:
  using Send = std::function<void(T)>;

  Responder() = default;
  Responder(Send send, T fallback)
      : state_(std::make_shared<State>(std::move(send), std::move(fallback))) {}

  // Sends the answer unless one was sent already; true when this one went.
  bool Answer(T answer) const { return state_ && state_->answer(std::move(answer)); }
  bool Answered() const { return !state_ || state_->Done.load(); }
  explicit operator bool() const { return state_ != nullptr; }

 private:
  struct State {
    State(Send s, T f) : SendFn(std::move(s)), Fallback(std::move(f)) {}
    ~State() {
      if (!Done.exchange(true) && SendFn) {
        try {
          SendFn(std::move(Fallback));
        } catch (...) {
          // A destructor must not throw; the link reports its own failures.
        }
      }
    }
    bool answer(T value) {
      if (Done.exchange(true)) return false;
      if (SendFn) SendFn(std::move(value));
      return true;
    }
    Send SendFn;
    T Fallback;
    std::atomic<bool> Done{false};
  };
  std::shared_ptr<State> state_;
};

// ---- Requests: the daemon waits for their answers --------------------------

// "ui.confirm_permission", as it came: outside text.
struct PermissionQuestion {
  std::string Tool;
  std::string Description;
  qv::Map Arguments;
  // The answer may let this command reach the network (commands run without
  // it otherwise).
  bool OffersNetwork = false;
  // A file change's unified diff, when the daemon sends one, and the diff
  // lines it left out.
  std::string Diff = {};
  int64_t DiffOmitted = 0;
  // Parts of the project whose contents run later outside the sandbox (such
  // as .venv) that a yes lets this command write: always asked, whatever was
  // granted for the session.
  std::vector<std::string> Guarded = {};
};

// The answer to a permission question. kAllowedWithNetwork counts only where
// the question offers it; kAbortTurn refuses and also stops the whole turn, so
// no later step of it asks again.
enum class Permission { kDenied, kAllowed, kAllowedWithNetwork, kAbortTurn };

// An answer as given: a refusal may carry what the user wants done instead,
// which reaches the model with the refusal.
struct PermissionReply {
  PermissionReply(Permission verdict = Permission::kDenied, std::string reason = {})
      : Verdict(verdict), Reason(std::move(reason)) {}
  Permission Verdict;
  std::string Reason;
};

using PermissionResponder = Responder<PermissionReply>;

// A permission question with its answer; dropped unanswered it is kDenied.
struct PermissionRequest {
  PermissionQuestion Question;
  PermissionResponder Respond;
};

// "ui.control_browser": one browser action for the daemon.
struct BrowserAction {
  std::string Action;
  qv::Map Args;
};

// A browser action's result object, or the failure whose text goes back.
using BrowserOutcome = std::variant<qv::Map, qv::Error>;

// A browser action with its answer; dropped unanswered it is an error.
struct BrowserRequest {
  BrowserAction Action;
  Responder<BrowserOutcome> Respond;
};

}  // namespace ipc
