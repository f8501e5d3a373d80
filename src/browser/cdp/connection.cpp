/*
 * Carries NUL-terminated JSON messages between calling threads and one reader thread. Call
 * registers a slot under a new id, writes the command and sleeps until dispatch fills the slot,
 * the session ends, the stream closes or time runs out. Messages without an id go to the
 * subscribed handlers, among them EventWaiter's. Locks nest in the order handlersMu_, a waiter's
 * mu_, the connection's mu_, so nothing holding the connection's mu_ may run handlers.
 */
#include "browser/cdp/connection.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cdp {
namespace {

// A screenshot of a very long page is the largest message; anything beyond
// this is taken as a broken stream.
constexpr size_t kMaxMessage = size_t{512} << 20;

// Takes both letter cases, since JSON escapes may use either; -1 keeps a non-digit apart from the
// digit 0.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape starting at `pos`, or -1.
int escapedUnit(const std::string& s, size_t pos) {
  // The length test comes first because the caller also probes the position after a high
  // surrogate, where the text may already have ended.
  if (pos + 6 > s.size() || s[pos] != '\\' || s[pos + 1] != 'u') return -1;
  int unit = 0;
  for (size_t i = pos + 2; i < pos + 6; ++i) {
    int h = hexValue(s[i]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

// Joins the parts as "message (data)"; an error without a usable message still yields "protocol
// error".
std::string protocolErrorText(const nlohmann::json& error) {
  std::string text = "protocol error";
  if (auto m = error.find("message"); m != error.end() && m->is_string()) {
    text = m->get<std::string>();
  }
  if (auto d = error.find("data"); d != error.end() && d->is_string() && !d->empty()) {
    text += " (" + d->get<std::string>() + ")";
  }
  return text;
}

}  // namespace

// Whole seconds lose their unit of thousands: 30000 gives "30s", 1500 gives "1500ms" and 0 gives
// "0s".
std::string DurationText(Duration d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

void RepairLoneSurrogates(std::string& json) {
  size_t pos = json.find('\\');
  while (pos != std::string::npos && pos + 1 < json.size()) {
    // An escaped backslash must be skipped as a pair, or a literal backslash followed by "ud83d"
    // in the page's text would be taken for an escape.
    if (json[pos + 1] != 'u') {
      pos = json.find('\\', pos + 2);  // any other escape is two bytes long
      continue;
    }
    int unit = escapedUnit(json, pos);
    size_t next = pos + 6;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      int low = escapedUnit(json, pos + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        next = pos + 12;
      } else {
        json.replace(pos, 6, "\\ufffd");
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      json.replace(pos, 6, "\\ufffd");
    } else if (unit < 0) {
      next = pos + 2;  // malformed; the parser reports it
    }
    pos = json.find('\\', next);
  }
}

Connection::Connection(int fd) : fd_(fd) {
  // A browser that stops reading must not block a command for good.
  timeval tv{};
  // The limit holds for each send. When it expires with nothing written, Call sees an error and
  // shuts the connection down.
  tv.tv_sec = 10;
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  reader_ = std::thread([this] { readLoop(); });
}

// Shutdown wakes the reader out of recv, and the join comes before close so that the descriptor's
// number cannot be reused while the reader still reads from it.
Connection::~Connection() {
  Shutdown();
  if (reader_.joinable()) reader_.join();
  ::close(fd_);
}

bool Connection::Open() const {
  std::lock_guard lock(mu_);
  return open_;
}

// The descriptor stays open here; the reader's recv returns, and finish then tells the handlers.
// Callers must not hold mu_.
void Connection::Shutdown() {
  ::shutdown(fd_, SHUT_RDWR);
  std::lock_guard lock(mu_);
  open_ = false;
  cv_.notify_all();
}

qv::MaybeError Connection::SessionEnded(const std::string& sessionId) const {
  std::lock_guard lock(mu_);
  if (!open_) return qv::Error("browser connection closed");
  if (auto ended = endedSessions_.find(sessionId); ended != endedSessions_.end()) {
    return qv::Error(ended->second);
  }
  return std::nullopt;
}

uint64_t Connection::Subscribe(Handler handler) {
  std::lock_guard lock(handlersMu_);
  uint64_t token = ++nextToken_;
  handlers_.emplace(token, std::move(handler));
  return token;
}

// Taking handlersMu_ waits out a handler in progress, so a handler that called this would lock the
// same mutex twice.
void Connection::Unsubscribe(uint64_t token) {
  std::lock_guard lock(handlersMu_);
  handlers_.erase(token);
}

std::variant<nlohmann::json, qv::Error> Connection::Call(const std::string& method,
                                                         const nlohmann::json& params,
                                                         const std::string& sessionId,
                                                         Duration timeout) {
  auto slot = std::make_shared<Pending>();
  int64_t id = 0;
  {
    // Checking and registering under one lock leaves no gap: a session that ends later finds the
    // slot in pending_. Registering before the write lets even the fastest reply find it.
    std::lock_guard lock(mu_);
    if (!open_) return qv::Error("browser connection closed");
    if (auto ended = endedSessions_.find(sessionId); ended != endedSessions_.end()) {
      return qv::Error(ended->second);
    }
    id = ++nextId_;
    slot->SessionId = sessionId;
    pending_.emplace(id, slot);
  }
  nlohmann::json message = {{"id", id}, {"method", method}, {"params", params}};
  if (!sessionId.empty()) message["sessionId"] = sessionId;
  // Page texts may hold invalid UTF-8; they go out with replacement characters.
  std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The dump escapes control characters, so this is the one NUL in the message.
  text.push_back('\0');

  auto forget = [&] {
    std::lock_guard lock(mu_);
    pending_.erase(id);
  };
  {
    // Held for the whole message, because a partial send would otherwise let another thread's
    // bytes into the middle.
    std::lock_guard lock(writeMu_);
    size_t off = 0;
    while (off < text.size()) {
      // MSG_NOSIGNAL turns a vanished peer into an error code instead of a SIGPIPE that would end
      // the process.
      ssize_t n = ::send(fd_, text.data() + off, text.size() - off, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Saved first, since the calls below may overwrite errno.
        int err = errno;
        forget();
        // The browser has gone or stopped reading: nothing later can work.
        Shutdown();
        return qv::Error(std::string("write to browser: ") + std::strerror(err));
      }
      off += static_cast<size_t>(n);
    }
  }

  std::unique_lock lock(mu_);
  bool answered = cv_.wait_for(lock, timeout, [&] { return slot->Done || !open_; });
  pending_.erase(id);
  // Done is tested before the other outcomes, so a reply that came just as the time ran out or the
  // stream closed still counts.
  if (!slot->Done) {
    if (!answered) {
      return qv::Error("timed out after " + DurationText(timeout) +
                       " waiting for the browser to answer " + method);
    }
    return qv::Error("browser connection closed");
  }
  // With the slot out of pending_, the reader can no longer reach it, so it may be read unlocked.
  lock.unlock();
  if (slot->Failure) return qv::Error(*slot->Failure);
  nlohmann::json& reply = slot->Reply;
  if (auto e = reply.find("error"); e != reply.end()) return qv::Error(protocolErrorText(*e));
  if (auto r = reply.find("result"); r != reply.end()) return std::move(*r);
  return nlohmann::json::object();
}

void Connection::readLoop() {
  std::string buf;
  size_t start = 0;  // first byte of the message being read
  size_t scan = 0;   // bytes before this hold no NUL
  char chunk[1 << 16];
  for (;;) {
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buf.append(chunk, static_cast<size_t>(n));
    for (;;) {
      size_t nul = buf.find('\0', scan);
      if (nul == std::string::npos) {
        scan = buf.size();
        break;
      }
      std::string text = buf.substr(start, nul - start);
      start = scan = nul + 1;
      dispatch(text);
    }
    // Consumed messages are erased once per chunk. With two "{}" messages, their NULs and a lone
    // "{" in the buffer, start is 6 and scan 7; afterwards they are 0 and 1.
    if (start > 0) {
      buf.erase(0, start);
      scan -= start;
      start = 0;
    }
    if (buf.size() > kMaxMessage) break;
  }
  finish();
}

void Connection::dispatch(std::string& text) {
  RepairLoneSurrogates(text);
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return;  // a reply lost this way ends as its call's timeout
  if (auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
    std::lock_guard lock(mu_);
    // An id not found belongs to a call that has given up, and its late reply is dropped.
    if (auto it = pending_.find(id->get<int64_t>()); it != pending_.end()) {
      it->second->Reply = std::move(message);
      it->second->Done = true;
      cv_.notify_all();
    }
    return;
  }
  auto method = message.find("method");
  if (method == message.end() || !method->is_string()) return;
  Event event;
  event.Method = method->get<std::string>();
  if (auto s = message.find("sessionId"); s != message.end() && s->is_string()) {
    event.SessionId = s->get<std::string>();
  }
  if (auto p = message.find("params"); p != message.end()) event.Params = std::move(*p);
  // The end is recorded before the handlers run, so a waiter woken by this event finds the reason
  // when it asks SessionEnded.
  if (event.Method == "Inspector.targetCrashed") {
    endSession(event.SessionId, "page crashed");
  } else if (event.Method == "Inspector.detached") {
    endSession(event.SessionId, "page closed");
  } else if (event.Method == "Target.detachedFromTarget") {
    // This event names the ended session in its parameters; the event's own sessionId is that of
    // the parent.
    if (auto s = event.Params.find("sessionId"); s != event.Params.end() && s->is_string()) {
      endSession(s->get<std::string>(), "page closed");
    }
  }
  std::lock_guard lock(handlersMu_);
  for (auto& [token, handler] : handlers_) handler(&event);
}

void Connection::endSession(const std::string& sessionId, const std::string& reason) {
  if (sessionId.empty()) return;
  std::lock_guard lock(mu_);
  // emplace keeps the first reason, so a crash followed by a detach still reads "page crashed".
  endedSessions_.emplace(sessionId, reason);
  for (auto& [id, slot] : pending_) {
    if (slot->SessionId == sessionId && !slot->Done) {
      slot->Failure = reason;
      slot->Done = true;
    }
  }
  cv_.notify_all();
}

void Connection::finish() {
  {
    // Cleared before the handlers get nullptr, for the waiters they wake check it.
    std::lock_guard lock(mu_);
    open_ = false;
    cv_.notify_all();
  }
  std::lock_guard lock(handlersMu_);
  for (auto& [token, handler] : handlers_) handler(nullptr);
}

EventWaiter::EventWaiter(Connection& conn, std::string sessionId, std::string method)
    : conn_(conn), sessionId_(std::move(sessionId)) {
  // Subscribing comes last because the handler may run on the reader thread at once and uses the
  // other members.
  token_ = conn_.Subscribe([this, method = std::move(method)](const Event* event) {
    std::lock_guard lock(mu_);
    if (event != nullptr && event->SessionId == sessionId_ && event->Method == method) {
      seen_.push_back(event->Params);
    }
    // Anything else may be the end of the session or the stream: Wait checks.
    cv_.notify_all();
  });
}

EventWaiter::~EventWaiter() {
  conn_.Unsubscribe(token_);
}

qv::MaybeError EventWaiter::Wait(Duration timeout, const std::string& what, const Match& match) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mu_);
  size_t checked = 0;
  for (;;) {
    for (; checked < seen_.size(); ++checked) {
      if (match(seen_[checked])) return std::nullopt;
    }
    // Collected events are tried first, so one that arrived before the session ended still
    // satisfies the wait. Checking with mu_ held means the handler's notification cannot slip in
    // between this test and the wait.
    if (auto ended = conn_.SessionEnded(sessionId_)) return ended;
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
      for (; checked < seen_.size(); ++checked) {
        if (match(seen_[checked])) return std::nullopt;
      }
      return qv::Error("timed out after " + DurationText(timeout) + " waiting for " + what);
    }
  }
}

}  // namespace cdp
