#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "ipc/callbacks.h"
#include "term/msg.h"

namespace cmd {

// Hands daemon events to the running interface. Posting waits until the event
// loop takes the message; once the interface has ended, events are dropped and
// permission questions are answered "no" at once. When the daemon is gone,
// waiting questions are answered "no", later ones at once, and the interface
// is told with ipc::DaemonGone.
class Bridge {
 public:
  using Post = std::function<bool(term::Msg)>;

  explicit Bridge(Post post);

  // The ten callbacks, each posting its message. They share the bridge's
  // state, so the reader task may still call them after the bridge is gone.
  ipc::IPCCallbacks Callbacks();

  // Stops posting, answers waiting questions "no", and returns once no post
  // is in progress, so the program can go away.
  void End();

 private:
  struct State {
    Post post;
    std::mutex mu;
    std::condition_variable idle;
    int inFlight = 0;
    bool ended = false;
    bool daemonGone = false;
    struct Waiter;
    std::set<std::shared_ptr<Waiter>> waiting;
    // Held while a question is posted and while the daemon's end is: the
    // interface learns of the end after any question it was shown.
    std::mutex questionLock;

    bool send(term::Msg msg);
    ipc::Permission ask(const ipc::PermissionQuestion& question);
    void gone(const std::string& message);
  };

  std::shared_ptr<State> state_;
};

}  // namespace cmd
