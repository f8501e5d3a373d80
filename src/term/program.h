#pragma once
// The model-update-view runtime: owns a model, feeds it messages on one event-loop thread and
// draws its view on the terminal.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "term/cmd.h"
#include "term/msg.h"

namespace term {

// Update of a value-type model: returns the next model together with a command.
template <class M>
concept ValueUpdate = requires(M m, const Msg& msg) {
  { m.Update(msg) } -> std::same_as<std::pair<M, Cmd>>;
};

// Update of a model changed in place: returns only the command.
template <class M>
concept InPlaceUpdate = requires(M m, const Msg& msg) {
  { m.Update(msg) } -> std::convertible_to<Cmd>;
};

template <class M>
concept InitAndView = requires(M m) {
  { m.Init() } -> std::convertible_to<Cmd>;
  { m.View() } -> std::convertible_to<std::string>;
};

template <class M>
concept Updatable = ValueUpdate<M> || InPlaceUpdate<M>;

// What a program runs: Init once, Update with every message, View for every frame.
template <class M>
concept Model = InitAndView<M> && Updatable<M>;

// A model that counts its own visible changes: Revision() must change whenever View would return
// something different. View is then called only for the first frame, after a resize, or when
// Revision() differs from that of the last frame drawn. A model without it is drawn after every
// message.
template <class M>
concept RevisionedModel = requires(const M m) {
  { m.Revision() } -> std::same_as<std::uint64_t>;
};

struct ProgramOptions {
  // Draw on the alternate screen and give the primary one back at the end; without it, frames are
  // drawn over the primary screen from its top-left corner.
  bool AltScreen = false;
  int InputFd = 0;
  int OutputFd = 1;
  // Install handlers for SIGINT, SIGTERM, SIGHUP, SIGWINCH and fatal signals while running.
  bool HandleSignals = true;
  // Quiet time after which a held Esc is taken as the Esc key rather than an Alt prefix.
  std::chrono::milliseconds EscTimeout{50};
  // How long a paste may go quiet before its end mark is taken as lost.
  std::chrono::milliseconds PasteTimeout{2000};
  int MaxFps = 60;
};

struct RunResult {
  std::string Error;  // empty after a normal quit
  int Signal = 0;     // the signal that ended the run, if one did
  bool ok() const { return Error.empty(); }
};

namespace detail {

struct ModelBase {
  virtual ~ModelBase() = default;
  virtual Cmd Init() = 0;
  virtual Cmd Update(const Msg& msg) = 0;
  virtual std::string View() = 0;
  // Empty for a model without a revision.
  virtual std::optional<std::uint64_t> Revision() const = 0;
};

template <class M>
struct ModelBox final : ModelBase {
  explicit ModelBox(M m) : Model(std::move(m)) {}
  Cmd Init() override { return Model.Init(); }
  Cmd Update(const Msg& msg) override {
    if constexpr (ValueUpdate<M>) {
      auto next = Model.Update(msg);
      Model = std::move(next.first);
      return std::move(next.second);
    } else {
      return Model.Update(msg);
    }
  }
  std::string View() override { return Model.View(); }
  std::optional<std::uint64_t> Revision() const override {
    if constexpr (RevisionedModel<M>) {
      return Model.Revision();
    } else {
      return std::nullopt;
    }
  }
  M Model;
};

}  // namespace detail

// Only one program runs at a time in a process: the terminal and the signal handlers are the
// process's own.
class Program {
 public:
  template <Model M>
  explicit Program(M model, ProgramOptions options = {})
      : Program(std::make_unique<detail::ModelBox<M>>(std::move(model)), options) {}
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Takes over the terminal, calls Init, then Update for every message and View for the frames,
  // until a quit, a stop signal or an exception; gives the terminal back on every way out. Keys
  // typed are handed to Update before the messages queued by then, and a frame is drawn at most
  // once per 1/MaxFps, when something changed.
  RunResult Run();

  // Offers msg to the event loop from any thread and waits until the loop takes it (true), or
  // until the program is shutting down or over (false: msg is dropped). May be called before Run.
  bool Send(Msg msg);

  // Queues msg for the event loop from any thread without waiting: false once the program is over
  // (msg is dropped). A message posted now may still be dropped unseen if the program ends before
  // the loop takes it. Posted and sent messages reach Update in the order they were queued. May be
  // called before Run.
  bool Post(Msg msg);

  // Asks the running program to end, from any thread; does not wait.
  void Quit();

  // The model, for inspection after Run; null when it is not an M.
  template <Model M>
  const M* GetModel() const {
    auto* box = dynamic_cast<const detail::ModelBox<M>*>(model_.get());
    return box != nullptr ? &box->Model : nullptr;
  }

  struct Shared;  // state reached from other threads

 private:
  Program(std::unique_ptr<detail::ModelBase> model, ProgramOptions options);

  std::unique_ptr<detail::ModelBase> model_;
  ProgramOptions options_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace term
