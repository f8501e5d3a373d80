// The DevTools message connection against a scripted peer on a socket pair.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "browser/cdp/connection.h"

namespace {

using cdp::Connection;
using cdp::Duration;
using nlohmann::json;

// Generous: the 5 MB message crawls under the thread sanitizer on a busy machine.
constexpr Duration kLong{60000};

// The browser's end of the pipe, driven by the test.
class Peer {
 public:
  // Takes ownership of the descriptor. Close sets it to -1, so the destructor can follow an
  // explicit Close without closing the number twice.
  explicit Peer(int fd) : fd_(fd) {}
  ~Peer() { Close(); }

  // The next message we were sent (null once the stream ends).
  json Read() {
    for (;;) {
      // Messages end with a NUL byte. Bytes after it stay in the buffer for the next Read, since
      // one recv may return parts of several messages.
      size_t nul = buf_.find('\0');
      if (nul != std::string::npos) {
        json message = json::parse(buf_.substr(0, nul));
        buf_.erase(0, nul + 1);
        return message;
      }
      char chunk[4096];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      // Both the end of the stream and a receive error give null, and an incomplete message in the
      // buffer is not reported.
      if (n <= 0) return nullptr;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }
  // Loops because send may accept only part of a large message. The ASSERT needs a void function
  // and returns from this one only, so the calling test goes on after a failure.
  void SendRaw(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return, where SIGPIPE
      // would end the whole test process.
      ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      ASSERT_GT(n, 0);
      off += static_cast<size_t>(n);
    }
  }
  // The terminator is built as a one-character string because appending the literal "\0" would add
  // nothing.
  void Send(const json& message) { SendRaw(message.dump() + std::string(1, '\0')); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  std::string buf_;
};

// Joins a Connection and a Peer through a socket pair. Members are destroyed in reverse order, so
// the peer closes first and the connection sees the end of its stream before it is destroyed.
struct Pair {
  Pair() {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    Conn = std::make_unique<Connection>(sv[0]);
    PeerEnd = std::make_unique<Peer>(sv[1]);
  }
  std::unique_ptr<Connection> Conn;
  std::unique_ptr<Peer> PeerEnd;
};

// A success is turned into text as well, so a comparison with an expected error shows the
// unexpected result.
std::string errorOf(const std::variant<json, qv::Error>& r) {
  if (auto* e = std::get_if<qv::Error>(&r)) return e->Text();
  return "no failure: " + std::get<json>(r).dump();
}

// Call blocks until its reply arrives, so it runs on another thread while the test plays the
// browser. Reading the first request before starting the second call settles which request is
// which.
TEST(Connection, SendsCommandsAndMatchesRepliesById) {
  Pair p;
  auto a = std::async(std::launch::async, [&] {
    return p.Conn->Call("Page.navigate", {{"url", "about:blank"}}, "S1", kLong);
  });
  json first = p.PeerEnd->Read();
  auto b = std::async(std::launch::async, [&] {
    return p.Conn->Call("Browser.getVersion", json::object(), "", kLong);
  });
  json second = p.PeerEnd->Read();

  EXPECT_EQ(first["method"], "Page.navigate");
  EXPECT_EQ(first["params"], (json{{"url", "about:blank"}}));
  EXPECT_EQ(first["sessionId"], "S1");
  EXPECT_EQ(second["method"], "Browser.getVersion");
  EXPECT_FALSE(second.contains("sessionId")) << "browser commands carry no session";
  ASSERT_NE(first["id"], second["id"]);

  // Answered in reverse order, with noise in between.
  p.PeerEnd->Send({{"id", second["id"]}, {"result", {{"product", "Chrome"}}}});
  p.PeerEnd->SendRaw(std::string("not json") + '\0');
  p.PeerEnd->Send({{"id", 999}, {"result", json::object()}});
  p.PeerEnd->Send(
      {{"method", "Page.loadEventFired"}, {"params", json::object()}, {"sessionId", "S1"}});
  p.PeerEnd->Send({{"id", first["id"]}, {"result", {{"frameId", "F"}}}, {"sessionId", "S1"}});
  EXPECT_EQ(std::get<json>(a.get()), (json{{"frameId", "F"}}));
  EXPECT_EQ(std::get<json>(b.get()), (json{{"product", "Chrome"}}));
}

// Covers how a reply maps to an outcome: error data is added in parentheses, an error without a
// message gets a general text, and a reply without a result counts as an empty object.
TEST(Connection, ProtocolErrorsBecomeFailures) {
  struct Case {
    json Reply;
    std::string Outcome;
  };
  const Case cases[] = {
      {{{"error", {{"code", -32000}, {"message", "No node"}}}}, "No node"},
      {{{"error", {{"code", -32602}, {"message", "Invalid params"}, {"data", "url: string"}}}},
       "Invalid params (url: string)"},
      {{{"error", {{"code", 1}}}}, "protocol error"},
      {{{"result", json::object()}}, "{}"},
      {json::object(), "{}"},  // no result at all
  };
  Pair p;
  for (const auto& c : cases) {
    auto call = std::async(std::launch::async,
                           [&] { return p.Conn->Call("X.y", json::object(), "", kLong); });
    json reply = c.Reply;
    // The table cannot know the id the connection will choose, so it is copied from the request
    // just read.
    reply["id"] = p.PeerEnd->Read()["id"];
    p.PeerEnd->Send(reply);
    auto r = call.get();
    std::string outcome =
        std::holds_alternative<json>(r) ? std::get<json>(r).dump() : std::get<qv::Error>(r).Text();
    EXPECT_EQ(outcome, c.Outcome) << c.Reply.dump();
  }
}

TEST(Connection, ReadsMessagesHoweverTheBytesArrive) {
  Pair p;
  // 5 << 20 is 5,242,880 characters, far more than one small read can hold, so the reply has to be
  // put together from many pieces.
  std::string big(5 << 20, 'A');
  auto call = [&](const std::string& method) {
    // The method is captured by value because this lambda's parameter is gone once it returns,
    // while the started thread may still need it.
    return std::async(std::launch::async,
                      [&, method] { return p.Conn->Call(method, json::object(), "", kLong); });
  };
  auto one = call("One");
  json m1 = p.PeerEnd->Read();
  auto two = call("Two");
  json m2 = p.PeerEnd->Read();
  auto three = call("Three");
  json m3 = p.PeerEnd->Read();

  // One reply a byte at a time, two replies in one write, a large one.
  std::string r1 = json{{"id", m1["id"]}, {"result", {{"v", 1}}}}.dump() + '\0';
  for (char c : r1) p.PeerEnd->SendRaw(std::string(1, c));
  // This write holds a whole reply, a NUL and then the large reply, so the reader must split at
  // the NUL and keep the rest for later.
  p.PeerEnd->SendRaw(json{{"id", m2["id"]}, {"result", {{"v", 2}}}}.dump() + '\0' +
                     json{{"id", m3["id"]}, {"result", {{"data", big}}}}.dump() + '\0');
  EXPECT_EQ(std::get<json>(one.get()), (json{{"v", 1}}));
  EXPECT_EQ(std::get<json>(two.get()), (json{{"v", 2}}));
  auto r3 = three.get();
  ASSERT_TRUE(std::holds_alternative<json>(r3)) << errorOf(r3);
  EXPECT_EQ(std::get<json>(r3)["data"].get_ref<const std::string&>().size(), big.size());
}

TEST(Connection, RepliesWithLoneSurrogatesAreRepairedNotLost) {
  Pair p;
  auto call = std::async(std::launch::async, [&] {
    return p.Conn->Call("Runtime.evaluate", json::object(), "", kLong);
  });
  json id = p.PeerEnd->Read()["id"];
  p.PeerEnd->SendRaw(R"({"id":)" + id.dump() + R"(,"result":{"value":"ab\ud83d"}})" + '\0');
  EXPECT_EQ(std::get<json>(call.get())["value"], "ab\xEF\xBF\xBD");
}

TEST(Connection, InvalidUtf8InParametersIsReplacedNotRefused) {
  Pair p;
  auto call = std::async(std::launch::async, [&] {
    // The byte FF never occurs in valid UTF-8, and the JSON library's dump throws on it by
    // default. The request must still go out, with the "a" kept and the bad byte replaced by
    // U+FFFD.
    return p.Conn->Call("Input.insertText", {{"text", "a\xFF"}}, "S", kLong);
  });
  json sent = p.PeerEnd->Read();
  EXPECT_EQ(sent["params"]["text"], "a\xEF\xBF\xBD");
  p.PeerEnd->Send({{"id", sent["id"]}, {"result", json::object()}});
  EXPECT_TRUE(std::holds_alternative<json>(call.get()));
}

TEST(Connection, AnUnansweredCallTimesOutAndALateReplyDisturbsNothing) {
  Pair p;
  auto slow = std::async(std::launch::async, [&] {
    return p.Conn->Call("Slow.method", json::object(), "", Duration(100));
  });
  json late = p.PeerEnd->Read();
  // Waiting for the timeout here makes sure the first call has been given up before its reply is
  // sent below.
  EXPECT_EQ(errorOf(slow.get()),
            "timed out after 100ms waiting for the browser to answer Slow.method");
  auto next = std::async(std::launch::async,
                         [&] { return p.Conn->Call("Next", json::object(), "", kLong); });
  json m = p.PeerEnd->Read();
  // The late reply goes ahead of the awaited one on the same stream, so the connection has to get
  // past it before the second call can finish.
  p.PeerEnd->Send({{"id", late["id"]}, {"result", {{"v", "late"}}}});
  p.PeerEnd->Send({{"id", m["id"]}, {"result", {{"v", "next"}}}});
  EXPECT_EQ(std::get<json>(next.get()), (json{{"v", "next"}}));
  EXPECT_TRUE(p.Conn->Open());
}

TEST(Connection, TheEndOfTheStreamFailsWaitingAndLaterCalls) {
  Pair p;
  std::atomic<int> ends{0};
  // A null event tells a subscriber that the stream has ended; the counter checks that this is
  // heard exactly once.
  p.Conn->Subscribe([&](const cdp::Event* e) {
    if (e == nullptr) ++ends;
  });
  auto waiting =
      std::async(std::launch::async, [&] { return p.Conn->Call("X", json::object(), "", kLong); });
  // Once the request has been read, the call is known to be under way, so closing now tests a
  // waiting call and not a later one.
  p.PeerEnd->Read();
  p.PeerEnd->Close();
  EXPECT_EQ(errorOf(waiting.get()), "browser connection closed");
  EXPECT_FALSE(p.Conn->Open());
  EXPECT_EQ(errorOf(p.Conn->Call("Y", json::object(), "", kLong)), "browser connection closed");
  // This waiter is created after the end of the stream, so it cannot hear the end as an event and
  // has to learn it from the connection's state.
  cdp::EventWaiter after(*p.Conn, "S", "Page.loadEventFired");
  EXPECT_EQ(after.Wait(kLong, "load", [](const json&) { return true; })->Text(),
            "browser connection closed");
  EXPECT_EQ(ends.load(), 1);
}

TEST(Connection, ShutdownOnOurSideFailsAWaitingCall) {
  Pair p;
  auto waiting =
      std::async(std::launch::async, [&] { return p.Conn->Call("X", json::object(), "", kLong); });
  p.PeerEnd->Read();
  p.Conn->Shutdown();
  EXPECT_EQ(errorOf(waiting.get()), "browser connection closed");
  // Read gives null when the stream ends, which shows that Shutdown reaches the other side and
  // does more than fail local calls.
  EXPECT_TRUE(p.PeerEnd->Read().is_null()) << "the peer sees the end too";
}

TEST(EventWaiter, MatchesSessionMethodAndParametersIncludingEarlierEvents) {
  Pair p;
  // Created before the events are sent, because it collects from construction on; Wait may come
  // later and still find them.
  cdp::EventWaiter waiter(*p.Conn, "S1", "Page.lifecycleEvent");
  auto send = [&](const char* session, const char* method, const char* name) {
    json e = {{"method", method}, {"params", {{"name", name}}}};
    // An empty session stands for the browser itself, whose events carry no sessionId key at all.
    if (*session) e["sessionId"] = session;
    p.PeerEnd->Send(e);
  };
  send("S2", "Page.lifecycleEvent", "load");  // another session
  send("", "Page.lifecycleEvent", "load");    // the browser's own
  send("S1", "Page.loadEventFired", "load");  // another method
  send("S1", "Page.lifecycleEvent", "DOMContentLoaded");
  send("S1", "Page.lifecycleEvent", "load");  // before anyone waits
  auto isLoad = [](const json& params) { return params["name"] == "load"; };
  // An empty optional means the event was found. Of the five events sent, only the last has the
  // right session, method and name.
  EXPECT_EQ(waiter.Wait(kLong, "the load", isLoad), std::nullopt);

  auto isIdle = [](const json& params) { return params["name"] == "networkIdle"; };
  // None of the collected events is named networkIdle, so this wait must run out. The same waiter
  // is used again below, which shows that a timeout does not spoil it.
  auto idle = waiter.Wait(Duration(100), "the network to settle", isIdle);
  ASSERT_TRUE(idle.has_value());
  EXPECT_EQ(idle->Text(), "timed out after 100ms waiting for the network to settle");

  // The event may arrive before or after this thread begins to wait; the waiter keeps events, so
  // both orders pass.
  auto later = std::async(std::launch::async, [&] { return waiter.Wait(kLong, "idle", isIdle); });
  send("S1", "Page.lifecycleEvent", "networkIdle");
  EXPECT_EQ(later.get(), std::nullopt);
}

TEST(Connection, UnsubscribedHandlersHearNothingMore) {
  Pair p;
  std::atomic<int> kept{0}, dropped{0};
  p.Conn->Subscribe([&](const cdp::Event* e) {
    if (e != nullptr) ++kept;
  });
  uint64_t token = p.Conn->Subscribe([&](const cdp::Event* e) {
    if (e != nullptr) ++dropped;
  });
  p.PeerEnd->Send({{"method", "A.b"}, {"params", json::object()}});
  // Messages arrive in order, so once the waiter has seen Sync.point, the A.b sent before it has
  // been handled. This replaces a sleep before the counts change.
  cdp::EventWaiter sync(*p.Conn, "", "Sync.point");
  p.PeerEnd->Send({{"method", "Sync.point"}, {"params", json::object()}});
  ASSERT_EQ(sync.Wait(kLong, "sync", [](const json&) { return true; }), std::nullopt);
  p.Conn->Unsubscribe(token);
  cdp::EventWaiter sync2(*p.Conn, "", "Sync.again");
  p.PeerEnd->Send({{"method", "A.b"}, {"params", json::object()}});
  p.PeerEnd->Send({{"method", "Sync.again"}, {"params", json::object()}});
  ASSERT_EQ(sync2.Wait(kLong, "sync", [](const json&) { return true; }), std::nullopt);
  // The kept handler hears A.b and Sync.point twice over, the second time as Sync.again, which
  // makes 4. The dropped one hears only the 2 events before Unsubscribe.
  EXPECT_EQ(kept.load(), 4);
  EXPECT_EQ(dropped.load(), 2);
}

}  // namespace

namespace {

// Each event ends session S1 in its own way, and must fail the waiting command, the waiting event
// and later commands alike. The last case comes from the browser and names the session inside
// params, not in a top-level sessionId.
TEST(Connection, ACrashedOrDetachedSessionFailsItsCommandsAtOnce) {
  struct Case {
    json Event;
    std::string Session;
    std::string Failure;
  };
  const Case cases[] = {
      {{{"method", "Inspector.targetCrashed"}, {"params", json::object()}, {"sessionId", "S1"}},
       "S1",
       "page crashed"},
      {{{"method", "Inspector.detached"}, {"params", {{"reason", "x"}}}, {"sessionId", "S1"}},
       "S1",
       "page closed"},
      {{{"method", "Target.detachedFromTarget"}, {"params", {{"sessionId", "S1"}}}},
       "S1",
       "page closed"},
  };
  for (const auto& c : cases) {
    // A new pair for each case, because the connection remembers that S1 has ended.
    Pair p;
    auto waiting = std::async(std::launch::async, [&] {
      return p.Conn->Call("Runtime.evaluate", json::object(), "S1", kLong);
    });
    // Reading the request makes sure the command is pending when the session ends.
    p.PeerEnd->Read();
    cdp::EventWaiter load(*p.Conn, "S1", "Page.lifecycleEvent");
    auto loading = std::async(std::launch::async, [&] {
      return load.Wait(kLong, "the load", [](const json&) { return true; });
    });
    p.PeerEnd->Send(c.Event);
    EXPECT_EQ(errorOf(waiting.get()), c.Failure) << c.Event.dump();
    auto loadEnd = loading.get();
    ASSERT_TRUE(loadEnd.has_value());
    EXPECT_EQ(loadEnd->Text(), c.Failure);
    // The peer never answers this command, so the failure must come from the remembered end of the
    // session.
    EXPECT_EQ(errorOf(p.Conn->Call("Page.navigate", json::object(), "S1", kLong)), c.Failure);
    ASSERT_TRUE(p.Conn->SessionEnded("S1").has_value());

    // Other sessions and the browser's own go on.
    EXPECT_FALSE(p.Conn->SessionEnded("S2").has_value());
    auto other = std::async(std::launch::async, [&] {
      return p.Conn->Call("Page.enable", json::object(), "S2", kLong);
    });
    json m = p.PeerEnd->Read();
    // The next request on the wire belongs to S2, which also shows that the refused Page.navigate
    // for S1 was never sent.
    EXPECT_EQ(m["sessionId"], "S2");
    p.PeerEnd->Send({{"id", m["id"]}, {"result", json::object()}, {"sessionId", "S2"}});
    EXPECT_TRUE(std::holds_alternative<json>(other.get()));
  }
}

}  // namespace

namespace {

TEST(Connection, AFailedWriteEndsTheConnection) {
  Pair p;
  p.PeerEnd->Close();
  // Whichever notices first, the write or the reader, the outcome is a
  // failure and a closed connection.
  std::string error = errorOf(p.Conn->Call("X", json::object(), "", kLong));
  EXPECT_TRUE(error == "browser connection closed" || error == "write to browser: Broken pipe" ||
              error == "write to browser: Connection reset by peer")
      << error;
  EXPECT_FALSE(p.Conn->Open());
}

}  // namespace
