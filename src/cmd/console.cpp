#include "cmd/console.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <variant>

#include "ghost/format.h"
#include "term/markup.h"
#include "term/safe_text.h"
#include "term/text.h"
#include "ui/diff/diff_rows.h"
#include "ui/question.h"

namespace cmd {
namespace {

void print(std::FILE* f, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), f);
  // Flushed per event: one-shot output is often a pipe into a log that is
  // followed live.
  std::fflush(f);
}

std::optional<std::string> readLine(std::FILE* in) {
  char* buf = nullptr;
  size_t cap = 0;
  ssize_t n = ::getline(&buf, &cap, in);
  std::optional<std::string> line;
  if (n >= 0) line.emplace(buf, static_cast<size_t>(n));
  std::free(buf);
  return line;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

term::Profile profileFor(std::FILE* f) {
  return ::isatty(::fileno(f)) ? term::DefaultProfile() : term::Profile::kNoColor;
}

}  // namespace

ConsoleStreams StandardStreams() {
  ConsoleStreams io;
  io.OutProfile = profileFor(io.Out);
  io.ErrProfile = profileFor(io.Err);
  io.InTerminal = ::isatty(::fileno(io.In)) != 0;
  return io;
}

std::string ConsoleText(const std::string& tagged, term::Profile profile) {
  return term::RenderMarkup(tagged, profile);
}

ipc::Permission PermissionAnswer(const std::optional<std::string>& line, bool fromTerminal,
                                 bool offersNetwork) {
  using ipc::Permission;
  const Permission byDefault = fromTerminal ? Permission::kAllowed : Permission::kDenied;
  // Nobody is there to agree: a closed input must never approve a change.
  if (!line) return Permission::kDenied;
  std::string_view s(*line);
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  // Only a person at a terminal takes the "[Y/n]" default by pressing Enter;
  // an empty line from a pipe or a file is no answer at all.
  if (s.empty()) return byDefault;
  for (char c : s) {
    if (isBlank(c)) return byDefault;  // several words cannot be read as one
  }
  if (s == "y" || s == "Y") return Permission::kAllowed;
  if (offersNetwork && (s == "w" || s == "W")) return Permission::kAllowedWithNetwork;
  return Permission::kDenied;
}

std::string QuestionArgumentLines(const qv::Map& args, bool pathOnly) {
  std::string out;
  for (auto& [name, value] : ui::QuestionArguments(args)) {
    if (pathOnly && name != "path") continue;
    // Later lines of a long value stay indented under the first.
    for (size_t at = value.find('\n'); at != std::string::npos; at = value.find('\n', at + 7)) {
      value.replace(at, 1, "\n      ");
    }
    out += "\n    " + name + ": " + value;
  }
  return out;
}

// A file change's diff, in colour where the output has colours.
void addDiff(term::Markup& text, const ipc::PermissionQuestion& q) {
  if (q.Diff.empty()) return;
  ui::DiffRows rows;
  for (const std::string& line : ui::DiffLines(q.Diff)) {
    std::string tag;
    switch (rows.Next(line)) {
      case ui::DiffRow::kHeader:
        tag = "bold";
        break;
      case ui::DiffRow::kHunk:
        tag = "dim";
        break;
      case ui::DiffRow::kAdded:
        tag = "green";
        break;
      case ui::DiffRow::kRemoved:
        tag = "red";
        break;
      case ui::DiffRow::kPlain:
        break;
    }
    if (tag.empty()) {
      text.Tagged("\n    ").Plain(line);
    } else {
      text.Tagged("\n    [" + tag + "]").Plain(line).Tagged("[/" + tag + "]");
    }
  }
  if (q.DiffOmitted > 0) {
    text.Tagged("\n    [dim]… " + std::to_string(q.DiffOmitted) + " baris diff lagi[/dim]");
  }
}

// Shared by the console and its callbacks: the output held back while
// questions are asked, and the thread that asks them.
struct Console::State {
  // A text for one of the streams, or a question.
  struct Held {
    std::FILE* To = nullptr;
    std::string Text;
    std::optional<ipc::PermissionRequest> Question;
  };

  explicit State(ConsoleStreams streams) : Io(streams) {}
  // Waits for a question being asked; a run that cannot wait ends the
  // process instead (see Abandon).
  ~State() {
    {
      std::lock_guard lock(Mu);
      Stopped = true;
    }
    Changed.notify_all();
    if (Asker.joinable()) {
      if (Asker.get_id() == std::this_thread::get_id()) {
        Asker.detach();
      } else {
        Asker.join();
      }
    }
  }

  // Prints at once, or holds the text while questions are under way.
  void show(std::FILE* to, std::string text) {
    std::lock_guard lock(Mu);
    if (Busy) {
      Backlog.push_back({to, std::move(text), std::nullopt});
      return;
    }
    print(to, text);
  }

  void queue(ipc::PermissionRequest request) {
    {
      std::lock_guard lock(Mu);
      if (Abandoned || Stopped) return;  // dropped: the responder says no
      Backlog.push_back({nullptr, {}, std::move(request)});
      Busy = true;
      if (!Asker.joinable()) Asker = std::thread([this] { askAll(); });
    }
    Changed.notify_all();
  }

  // The asker: takes what is held, in order, asking each question in turn.
  void askAll() {
    std::unique_lock lock(Mu);
    for (;;) {
      Changed.wait(lock, [this] { return Stopped || !Backlog.empty(); });
      if (Stopped) return;
      Held next = std::move(Backlog.front());
      Backlog.pop_front();
      if (next.Question) {
        lock.unlock();
        ask(*next.Question);
        next.Question.reset();
        lock.lock();
      } else {
        print(next.To, next.Text);
      }
      if (Backlog.empty()) {
        Busy = false;
        Changed.notify_all();
      }
    }
  }

  void ask(const ipc::PermissionRequest& request) {
    const ipc::PermissionQuestion& q = request.Question;
    // The question is drawn inert: nothing the daemon sends can rewrite or
    // hide what is being approved, and the arguments that will run are shown.
    auto text = term::Markup(Io.OutProfile);
    text.Tagged("\n  [yellow]⚡ ")
        .Plain(term::InertText(q.Tool))
        .Tagged("[/yellow] — ")
        .Plain(term::InertText(q.Description))
        // With a diff, the change is shown as one; the texts it was made
        // from would only repeat it.
        .Plain(QuestionArgumentLines(q.Arguments, !q.Diff.empty()));
    addDiff(text, q);
    if (q.OffersNetwork) text.Tagged("\n  [dim]w = izinkan dengan akses jaringan[/dim]");
    text.Tagged("\n  [yellow]").Plain(ghost::kPermissionPrompt).Tagged("[/yellow]");
    print(Io.Out, text.Take());
    std::optional<std::string> line = readLine(Io.In);
    if (!line) {
      print(Io.Out,
            term::Markup(Io.OutProfile).Tagged("[dim]tidak ada input: ditolak[/dim]").Take());
    }
    request.Respond.Answer(PermissionAnswer(line, Io.InTerminal, q.OffersNetwork));
  }

  void flush() {
    std::unique_lock lock(Mu);
    Changed.wait(lock, [this] { return !Busy || Stopped; });
  }

  void abandon() {
    std::deque<Held> dropped;
    {
      std::lock_guard lock(Mu);
      Abandoned = true;
      Stopped = true;
      Busy = false;
      dropped.swap(Backlog);
      for (const auto& h : dropped) {
        if (!h.Question) print(h.To, h.Text);
      }
    }
    Changed.notify_all();
    // Refused as they go, outside the lock: an answer writes to the daemon.
    dropped.clear();
  }

  const ConsoleStreams Io;
  std::mutex Mu;
  std::condition_variable Changed;
  std::deque<Held> Backlog;
  // Questions are under way: output is held until the last is answered.
  bool Busy = false;
  bool Abandoned = false;
  bool Stopped = false;
  std::thread Asker;
};

Console::Console(ConsoleStreams io) : state_(std::make_shared<State>(io)) {}

void Console::Flush() {
  state_->flush();
}

void Console::Abandon() {
  state_->abandon();
}

ipc::IPCCallbacks Console::Callbacks() const {
  // Our own texts carry colour tags; what comes from the daemon is added as
  // plain text, so a tag in a model's reply or a file name stays text.
  std::shared_ptr<State> s = state_;
  ipc::IPCCallbacks cb;
  cb.OnEvent = [s](ipc::Event event) {
    const ConsoleStreams& io = s->Io;
    auto out = [&io] { return term::Markup(io.OutProfile); };
    std::visit(
        [&](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, ipc::McpWait>) {
            // Shown where "mikir..." is: the wait is the turn's activity.
            s->show(
                io.Out,
                out().Tagged("\n[dim]").Plain(term::InertRow(e.Text())).Tagged("[/dim]").Take());
          } else if constexpr (std::is_same_v<E, ipc::ModelStart>) {
            s->show(io.Out, out().Tagged("\n[dim]mikir...[/dim]").Take());
          } else if constexpr (std::is_same_v<E, ipc::ModelEnd>) {
            s->show(io.Out, "\n");
          } else if constexpr (std::is_same_v<E, ipc::Chunk>) {
            s->show(io.Out, out().Plain(e.Text).Take());
          } else if constexpr (std::is_same_v<E, ipc::ToolStart>) {
            s->show(io.Out, out()
                                .Tagged("\n  [bold cyan]⏺[/bold cyan] memanggil tool ")
                                .Plain(e.Name)
                                .Tagged("...")
                                .Take());
          } else if constexpr (std::is_same_v<E, ipc::ToolEnd>) {
            const qv::Map& result = e.Result;
            auto ok = result.is_object() ? result.find("ok") : result.end();
            if (result.is_object() && ok != result.end() && ok->is_boolean() && !ok->get<bool>()) {
              // Why it failed, when the result says; nothing is made up.
              auto err = result.find("error");
              if (err == result.end() || err->is_null()) {
                s->show(io.Out, out().Tagged(" [red]✗[/red]").Take());
              } else {
                s->show(io.Out, out()
                                    .Tagged(" [red]✗ (")
                                    .Plain(qv::FormatValue(*err))
                                    .Tagged(")[/red]")
                                    .Take());
              }
            } else {
              s->show(io.Out, out().Tagged(" [green]✓[/green]").Take());
            }
          } else if constexpr (std::is_same_v<E, ipc::ToolOutput>) {
            s->show(io.Out, out().Tagged("\n  [dim]│[/dim] ").Plain(e.Line).Take());
          } else if constexpr (std::is_same_v<E, ipc::DaemonError>) {
            s->show(io.Err, term::Markup(io.ErrProfile)
                                .Tagged("\n[red]Error: ")
                                .Plain(e.Message)
                                .Tagged("[/red]\n")
                                .Take());
          }
          // Retries are not shown.
        },
        event);
  };
  cb.OnPermission = [s](ipc::PermissionRequest request) { s->queue(std::move(request)); };
  return cb;
}

}  // namespace cmd
