/*
 * Builds and inspects commands, which are handles on a shared, immutable node. A null node is the
 * empty command, and the accessors give it neutral answers. Copying a command shares its node, so
 * batches can be taken apart and rebuilt without touching the originals.
 */
#include "term/cmd.h"

#include <algorithm>

namespace term {

Cmd::Cmd(Kind kind, std::function<Msg()> fn, std::chrono::nanoseconds delay,
         std::vector<Cmd> children) {
  // A run or tick without a function stays the empty command, so Run can call Fn unchecked.
  if ((kind == Kind::kRun || kind == Kind::kTick) && !fn) return;
  node_ = std::make_shared<const Node>(Node{kind, std::move(fn), delay, std::move(children)});
}

Cmd::Kind Cmd::GetKind() const {
  return node_ ? node_->NodeKind : Kind::kNone;
}

bool Cmd::OnLoop() const {
  return node_ && node_->OnLoop;
}

std::chrono::nanoseconds Cmd::Delay() const {
  return node_ ? node_->Delay : std::chrono::nanoseconds{0};
}

const std::vector<Cmd>& Cmd::Children() const {
  static const std::vector<Cmd> kNone;
  return node_ ? node_->Children : kNone;
}

Msg Cmd::Run() const {
  switch (GetKind()) {
    case Kind::kRun:
    case Kind::kTick:
      return node_->Fn();
    case Kind::kQuit:
      return QuitMsg{};
    default:
      return {};
  }
}

Cmd Batch(std::vector<Cmd> cmds) {
  // Empty commands go first so they don't count below: Batch({a, empty}) returns a itself.
  std::erase_if(cmds, [](const Cmd& c) { return !c; });
  // A batch runs its commands side by side, so one inside another is spread
  // into it: the result is the same, with one level fewer to walk.
  if (std::any_of(cmds.begin(), cmds.end(),
                  [](const Cmd& c) { return c.GetKind() == Cmd::Kind::kBatch; })) {
    std::vector<Cmd> flat;
    for (Cmd& c : cmds) {
      if (c.GetKind() != Cmd::Kind::kBatch) {
        flat.push_back(std::move(c));
        continue;
      }
      // One level is enough, since each batch is made here and so holds no batch itself.
      for (const Cmd& child : c.Children()) flat.push_back(child);
    }
    cmds = std::move(flat);
  }
  if (cmds.empty()) return {};
  if (cmds.size() == 1) return std::move(cmds.front());
  return Cmd(Cmd::Kind::kBatch, {}, {}, std::move(cmds));
}

Cmd Tick(std::chrono::nanoseconds delay, std::function<Msg()> fn) {
  return Cmd(Cmd::Kind::kTick, std::move(fn), delay, {});
}

Cmd After(std::chrono::nanoseconds delay, Msg msg) {
  Cmd cmd;
  // Built without the constructor, which would leave OnLoop false.
  cmd.node_ = std::make_shared<const Cmd::Node>(
      Cmd::Node{Cmd::Kind::kTick, [msg] { return msg; }, delay, {}, true});
  return cmd;
}

Cmd Quit() {
  return Cmd(Cmd::Kind::kQuit, {}, {}, {});
}

}  // namespace term
