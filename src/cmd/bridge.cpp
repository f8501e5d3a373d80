#include "cmd/bridge.h"

#include <algorithm>
#include <variant>

#include "term/program.h"

namespace cmd {

Bridge::Bridge(Post post) : state_(std::make_shared<State>()) {
  state_->PostFn = std::move(post);
}

// Not Program::Send: that waits until the loop takes the message, which slowed
// the reader, and so the daemon's writes, to the loop's pace during a reply.
Bridge::Bridge(term::Program& program)
    : Bridge([&program](term::Msg msg) { return program.Post(std::move(msg)); }) {}

bool Bridge::State::send(term::Msg msg) {
  {
    std::lock_guard lock(Mu);
    if (Ended) return false;
    ++InFlight;
  }
  const bool taken = PostFn(std::move(msg));
  std::lock_guard lock(Mu);
  if (--InFlight == 0) Idle.notify_all();
  return taken;
}

namespace {

// Answered outside the bridge's lock: an answer writes to the daemon.
void refuse(const std::vector<ipc::PermissionResponder>& questions) {
  for (const auto& respond : questions) respond.Answer(ipc::Permission::kDenied);
}

}  // namespace

void Bridge::State::ask(ipc::PermissionRequest request) {
  std::lock_guard posting(QuestionLock);
  bool refused = false;
  {
    std::lock_guard lock(Mu);
    refused = Ended || DaemonGone;
    if (!refused) {
      std::erase_if(Open, [](const auto& respond) { return respond.Answered(); });
      Open.push_back(request.Respond);
    }
  }
  if (refused) {
    request.Respond.Answer(ipc::Permission::kDenied);
    return;
  }
  // A message the loop never takes is dropped with its responder copy; the
  // copy kept above then answers "no" when the bridge ends. One refused at
  // once is answered at once.
  const ipc::PermissionResponder respond = request.Respond;
  if (!send(std::move(request))) respond.Answer(ipc::Permission::kDenied);
}

void Bridge::State::gone(const ipc::DaemonGone& end) {
  std::vector<ipc::PermissionResponder> shown;
  {
    std::lock_guard lock(Mu);
    DaemonGone = true;
    shown.swap(Open);
  }
  // Nobody is left to hear these answers; the interface may still show the
  // questions until it learns of the end below.
  refuse(shown);
  std::lock_guard posting(QuestionLock);
  send(end);
}

void Bridge::End() {
  std::vector<ipc::PermissionResponder> shown;
  {
    std::lock_guard lock(state_->Mu);
    state_->Ended = true;
    shown.swap(state_->Open);
  }
  refuse(shown);
  std::unique_lock lock(state_->Mu);
  state_->Idle.wait(lock, [this] { return state_->InFlight == 0; });
}

ipc::IPCCallbacks Bridge::Callbacks() {
  ipc::IPCCallbacks cb;
  std::shared_ptr<State> s = state_;
  // Each alternative becomes a message of its own type, which is what the
  // interface's update function matches on.
  cb.OnEvent = [s](ipc::Event event) {
    std::visit([&s](auto&& e) { s->send(term::Msg(std::move(e))); }, std::move(event));
  };
  cb.OnPermission = [s](ipc::PermissionRequest request) { s->ask(std::move(request)); };
  cb.OnDaemonGone = [s](const ipc::DaemonGone& end) { s->gone(end); };
  return cb;
}

}  // namespace cmd
