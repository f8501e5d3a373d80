#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace cdp {

using Duration = std::chrono::milliseconds;

// "30s" or "250ms", for failure texts.
std::string DurationText(Duration d);

// One protocol event: the session it belongs to (empty for the browser's own)
// and its method and parameters.
struct Event {
  std::string SessionId;
  std::string Method;
  nlohmann::json Params;
};

// The DevTools message stream over one connected socket: JSON objects, each
// followed by a NUL byte. Commands are matched to replies by id; events go to
// the subscribers. A task of its own reads the stream. A session whose target
// crashes or goes away fails its waiting and later commands at once, since
// their replies would never come.
class Connection {
 public:
  // Takes ownership of `fd` and starts reading.
  explicit Connection(int fd);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends a command (to a session, or to the browser when `sessionId` is
  // empty) and waits at most `timeout` for its reply's `result`. A protocol
  // error, a closed connection and the timeout come back as failures.
  std::variant<nlohmann::json, qv::Error> Call(const std::string& method,
                                               const nlohmann::json& params,
                                               const std::string& sessionId, Duration timeout);

  // Called on the reading task for every event, and once with nullptr when the
  // stream ends. A handler must be quick and must not call into the connection.
  using Handler = std::function<void(const Event* event)>;
  uint64_t Subscribe(Handler handler);
  // After this returns the handler is not running and will not run again.
  void Unsubscribe(uint64_t token);

  // False once the stream has ended or Shutdown was called.
  bool Open() const;
  // Why commands to the session would fail at once: its target crashed or
  // was detached, or the stream ended. Nothing while the session works.
  qv::MaybeError SessionEnded(const std::string& sessionId) const;
  // Stops both directions; waiting calls fail at once.
  void Shutdown();

 private:
  struct Pending {
    std::string SessionId;
    bool Done = false;
    nlohmann::json Reply;
    std::optional<std::string> Failure;  // set instead of a reply
  };

  void readLoop();
  void dispatch(std::string& text);
  void endSession(const std::string& sessionId, const std::string& reason);
  void finish();

  int fd_;
  std::mutex writeMu_;  // one message at a time on the socket

  mutable std::mutex mu_;  // guards the members below
  std::condition_variable cv_;
  bool open_ = true;
  int64_t nextId_ = 0;
  std::map<int64_t, std::shared_ptr<Pending>> pending_;
  std::map<std::string, std::string> endedSessions_;  // session -> why

  std::mutex handlersMu_;  // held while handlers run
  uint64_t nextToken_ = 0;
  std::map<uint64_t, Handler> handlers_;

  std::thread reader_;
};

// Collects the events of one method on one session from the moment it is
// made, so an event that arrives before the command causing it has been
// answered is not missed.
class EventWaiter {
 public:
  using Match = std::function<bool(const nlohmann::json& params)>;
  EventWaiter(Connection& conn, std::string sessionId, std::string method);
  ~EventWaiter();
  EventWaiter(const EventWaiter&) = delete;
  EventWaiter& operator=(const EventWaiter&) = delete;

  // Waits for an event, collected earlier or arriving now, whose parameters
  // satisfy `match`; `what` names the wait in the timeout's text. Fails early
  // when the session or the stream ends.
  qv::MaybeError Wait(Duration timeout, const std::string& what, const Match& match);

 private:
  Connection& conn_;
  const std::string sessionId_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<nlohmann::json> seen_;
  uint64_t token_;
};

// Replaces every escaped lone UTF-16 surrogate ("\ud83d" without its pair) in
// a JSON text with the escaped replacement character, in place (both are six
// bytes). Pages can hold such strings, and the browser sends them as they are,
// but they are not valid JSON for a strict parser.
void RepairLoneSurrogates(std::string& json);

}  // namespace cdp
