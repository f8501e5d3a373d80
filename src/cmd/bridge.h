#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

#include "ipc/callbacks.h"
#include "term/msg.h"
#include "ui/layout/answer.h"

namespace cmd {

// Hands daemon events to the running interface. Posting waits until the event
// loop takes the message; once the interface has ended, events are dropped and
// permission questions are answered "no" at once.
class Bridge {
 public:
  using Post = std::function<bool(term::Msg)>;

  explicit Bridge(Post post) : post_(std::move(post)) {}

  // The nine callbacks, each posting its message.
  ipc::IPCCallbacks Callbacks();

  // Stops posting, answers waiting questions "no", and returns once no post
  // is in progress, so the program can go away.
  void End();

 private:
  bool post(term::Msg msg);
  bool ask(std::shared_ptr<ui::AnswerQueue> queue, term::Msg question, bool& allowed);

  Post post_;
  std::mutex mu_;
  std::condition_variable idle_;
  int inFlight_ = 0;
  bool ended_ = false;
  std::set<std::shared_ptr<ui::AnswerQueue>> waiting_;
};

}  // namespace cmd
