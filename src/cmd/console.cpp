#include "cmd/console.h"

#include <stdio_ext.h>
#include <termios.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <variant>

#include "cmd/console_writer.h"
#include "ghost/format.h"
#include "term/markup.h"
#include "term/safe_text.h"
#include "term/text.h"
#include "ui/diff/diff_rows.h"
#include "ui/question.h"

namespace cmd {
namespace {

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

std::string_view trimmed(const std::string& line) {
  std::string_view s(line);
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

bool DropTypedAhead(int fd) {
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) return false;
  // Line by line, a terminal gives nothing of a line not yet ended; without
  // it, everything typed is there to read at once, and none is waited for.
  termios now = saved;
  now.c_lflag &= ~static_cast<tcflag_t>(ICANON);
  now.c_cc[VMIN] = 0;
  now.c_cc[VTIME] = 0;
  bool dropped = false;
  if (::tcsetattr(fd, TCSANOW, &now) == 0) {
    char buf[256];
    while (::read(fd, buf, sizeof buf) > 0) dropped = true;
    ::tcsetattr(fd, TCSANOW, &saved);
  }
  ::tcflush(fd, TCIFLUSH);
  return dropped;
}

bool IsRefusalWithWords(const std::optional<std::string>& line) {
  if (!line) return false;
  std::string_view s = trimmed(*line);
  return s == "r" || s == "R";
}

ConsoleStreams StandardStreams() {
  ConsoleStreams io;
  io.OutProfile = profileFor(io.Out);
  io.ErrProfile = profileFor(io.Err);
  io.InTerminal = ::isatty(::fileno(io.In)) != 0;
  io.OutTerminal = ::isatty(::fileno(io.Out)) != 0;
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
  std::string_view s = trimmed(*line);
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
  // An event or a note to print, or a question.
  struct Held {
    std::optional<ipc::Event> Event;
    std::string Note;
    std::optional<ipc::PermissionRequest> Question;
  };

  explicit State(ConsoleStreams streams) : Io(streams), Writer(streams) {}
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

  // Prints at once, or holds it while questions are under way.
  void show(Held item) {
    std::lock_guard lock(Mu);
    if (Busy) {
      Backlog.push_back(std::move(item));
      return;
    }
    print(item);
  }

  // Under the lock.
  void print(const Held& item) {
    if (item.Event) {
      Writer.Show(*item.Event);
    } else {
      Writer.Note(item.Note);
    }
  }

  void queue(ipc::PermissionRequest request) {
    {
      std::lock_guard lock(Mu);
      if (Abandoned || Stopped) return;  // dropped: the responder says no
      Backlog.push_back({std::nullopt, {}, std::move(request)});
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
        // The writer is the asker's alone while Busy: nothing else prints.
        lock.unlock();
        ask(*next.Question);
        next.Question.reset();
        lock.lock();
      } else {
        print(next);
      }
      if (Backlog.empty()) {
        Busy = false;
        Changed.notify_all();
      }
    }
  }

  std::optional<std::string> readAnswer() {
    std::optional<std::string> line = readLine(Io.In);
    if (line && Io.InTerminal) Writer.LineTyped();
    return line;
  }

  void ask(const ipc::PermissionRequest& request) {
    const ipc::PermissionQuestion& q = request.Question;
    // Keys pressed before the question was there answer nothing: they were
    // meant for something else, or typed ahead without seeing what is asked.
    // Dropped before it is drawn, so nothing typed after it is lost.
    if (Io.InTerminal && DropTypedAhead(::fileno(Io.In))) {
      ::__fpurge(Io.In);
      Writer.Note(ConsoleText("[dim](ketikan sebelum pertanyaan dibuang)[/dim]\n", Io.ErrProfile));
    }
    // The question is drawn inert: nothing the daemon sends can rewrite or
    // hide what is being approved, and the arguments that will run are shown.
    auto text = term::Markup(Io.OutProfile);
    text.Tagged("  [yellow]⚡ ")
        .Plain(term::InertText(q.Tool))
        .Tagged("[/yellow] — ")
        .Plain(term::InertText(q.Description))
        // With a diff, the change is shown as one; the texts it was made
        // from would only repeat it.
        .Plain(QuestionArgumentLines(q.Arguments, !q.Diff.empty()));
    addDiff(text, q);
    if (q.OffersNetwork) text.Tagged("\n  [dim]w = izinkan dengan akses jaringan[/dim]");
    text.Tagged("\n  [dim]r = tolak dan beri arahan[/dim]");
    text.Tagged("\n  [yellow]").Plain(ghost::kPermissionPrompt).Tagged("[/yellow]");
    Writer.Begin(text.Take());
    std::optional<std::string> line = readAnswer();
    if (!line) {
      Writer.Continue(
          term::Markup(Io.OutProfile).Tagged("[dim]tidak ada input: ditolak[/dim]").Take());
    }
    if (!IsRefusalWithWords(line)) {
      request.Respond.Answer(PermissionAnswer(line, Io.InTerminal, q.OffersNetwork));
      return;
    }
    // Refused; the next line says what to do instead.
    Writer.Begin(term::Markup(Io.OutProfile).Tagged("  [yellow]Arahan: [/yellow]").Take());
    std::optional<std::string> words = readAnswer();
    request.Respond.Answer(ipc::PermissionReply{
        ipc::Permission::kDenied, words ? std::string(trimmed(*words)) : std::string()});
  }

  void flush() {
    std::unique_lock lock(Mu);
    Changed.wait(lock, [this] { return !Busy || Stopped; });
  }

  void finish() {
    flush();
    std::lock_guard lock(Mu);
    Writer.Finish();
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
        if (!h.Question) print(h);
      }
      Writer.Finish();
    }
    Changed.notify_all();
    // Refused as they go, outside the lock: an answer writes to the daemon.
    dropped.clear();
  }

  const ConsoleStreams Io;
  std::mutex Mu;
  std::condition_variable Changed;
  std::deque<Held> Backlog;
  ConsoleWriter Writer;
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

void Console::Finish() {
  state_->finish();
}

void Console::Note(const std::string& text) {
  state_->show({std::nullopt, text, std::nullopt});
}

void Console::Abandon() {
  state_->abandon();
}

ipc::IPCCallbacks Console::Callbacks() const {
  std::shared_ptr<State> s = state_;
  ipc::IPCCallbacks cb;
  cb.OnEvent = [s](ipc::Event event) { s->show({std::move(event), {}, std::nullopt}); };
  cb.OnPermission = [s](ipc::PermissionRequest request) { s->queue(std::move(request)); };
  return cb;
}

}  // namespace cmd
