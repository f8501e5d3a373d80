#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "ipc/callbacks.h"
#include "term/msg.h"

namespace term {
class Program;
}

namespace cmd {

// Forwards what the daemon sends to the running interface, each event and
// each permission question as its own message, in the order they came.
// Posting only queues the message: the reader goes on reading the daemon
// while the interface is busy drawing. Nothing waits for an answer either,
// which the interface gives later through the question's responder; a
// question whose message the interface never took is answered "no" when the
// bridge ends. Once the interface has ended, nothing is posted and questions
// are answered "no". When the daemon is gone, questions the interface still
// holds are answered "no", later ones at once, and the interface is told with
// ipc::DaemonGone, after any question it was shown.
class Bridge {
 public:
  // Queues a message for the interface without waiting for it; false once
  // the interface is over (the message is dropped).
  using Post = std::function<bool(term::Msg)>;

  explicit Bridge(Post post);
  // Posts to the program's event loop with Program::Post, which never waits.
  explicit Bridge(term::Program& program);

  // The callbacks, each posting its messages. They share the bridge's state,
  // so the reader task may still call them after the bridge is gone.
  ipc::IPCCallbacks Callbacks();

  // Stops posting, answers the questions still open "no", and returns once no
  // post is in progress, so the program can go away.
  void End();

 private:
  struct State {
    Post PostFn;
    std::mutex Mu;
    std::condition_variable Idle;
    int InFlight = 0;
    bool Ended = false;
    bool DaemonGone = false;
    // Questions shown to the interface, to be answered "no" when it ends or
    // the daemon goes; those answered meanwhile are let go as new ones come.
    std::vector<ipc::PermissionResponder> Open;
    // Held while a question is posted and while the daemon's end is: the
    // interface learns of the end after any question it was shown.
    std::mutex QuestionLock;

    bool send(term::Msg msg);
    void ask(ipc::PermissionRequest request);
    void gone(const ipc::DaemonGone& end);
  };

  std::shared_ptr<State> state_;
};

}  // namespace cmd
