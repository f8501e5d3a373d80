#pragma once
// Commands: work the program runs away from its event loop, each yielding at most one message.

#include <chrono>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include "term/msg.h"

namespace term {

class Cmd {
 public:
  enum class Kind { kNone, kRun, kTick, kBatch, kQuit };

  // The empty command: does nothing.
  Cmd() = default;

  // A function run on a task of its own; its message (if not empty) goes to Update.
  template <class F, class = std::enable_if_t<std::is_invocable_r_v<Msg, F&> &&
                                              !std::is_same_v<std::decay_t<F>, Cmd>>>
  Cmd(F fn)  // NOLINT: implicit, so a lambda is a command
      : Cmd(Kind::kRun, std::function<Msg()>(std::move(fn)), {}, {}) {}

  Kind GetKind() const;
  explicit operator bool() const { return GetKind() != Kind::kNone; }

  // The wait of a tick.
  std::chrono::nanoseconds Delay() const;
  // The commands of a batch.
  const std::vector<Cmd>& Children() const;
  // Runs the command here and now, for tests: a run or tick command calls its function (a tick
  // without waiting), quit yields QuitMsg, anything else an empty message.
  Msg Run() const;
  // A timer made by After: its message is delivered on the event loop itself, no task needed.
  bool OnLoop() const;

 private:
  friend Cmd Batch(std::vector<Cmd> cmds);
  friend Cmd Tick(std::chrono::nanoseconds delay, std::function<Msg()> fn);
  friend Cmd After(std::chrono::nanoseconds delay, Msg msg);
  friend Cmd Quit();

  struct Node {
    Kind NodeKind;
    std::function<Msg()> Fn;
    std::chrono::nanoseconds Delay;
    std::vector<Cmd> Children;
    bool OnLoop = false;
  };

  Cmd(Kind kind, std::function<Msg()> fn, std::chrono::nanoseconds delay,
      std::vector<Cmd> children);

  std::shared_ptr<const Node> node_;
};

// Runs all commands at once. Empty commands are dropped; a single one is returned as it is.
Cmd Batch(std::vector<Cmd> cmds);

// A one-shot timer: after delay, fn runs on a task of its own and its message goes to Update.
Cmd Tick(std::chrono::nanoseconds delay, std::function<Msg()> fn);

// A one-shot timer that delivers a ready message after delay. It runs on the
// event loop, so a blink or a spinner step wakes no other thread.
Cmd After(std::chrono::nanoseconds delay, Msg msg);

// Ends the program.
Cmd Quit();

// Runs cmd here and now, then every command that the messages it yields lead
// to, feeding each message to model.Update in order; for tests and tools with
// no event loop. Timers are skipped (a repeating one would never end), and so
// is anything past `depth` rounds.
template <class M>
void Settle(M& model, const Cmd& cmd, int depth = 16) {
  if (depth <= 0) return;
  switch (cmd.GetKind()) {
    case Cmd::Kind::kBatch:
      for (const Cmd& child : cmd.Children()) Settle(model, child, depth);
      return;
    case Cmd::Kind::kRun:
      if (Msg msg = cmd.Run()) Settle(model, Cmd(model.Update(msg)), depth - 1);
      return;
    default:
      return;
  }
}

}  // namespace term
