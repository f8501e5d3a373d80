#include "cmd/console.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "ghost/format.h"
#include "term/markup.h"
#include "term/safe_text.h"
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
  io.outProfile = profileFor(io.out);
  io.errProfile = profileFor(io.err);
  io.inTerminal = ::isatty(::fileno(io.in)) != 0;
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

std::string QuestionArgumentLines(const qv::Map& args) {
  std::string out;
  for (auto& [name, value] : ui::QuestionArguments(args)) {
    // Later lines of a long value stay indented under the first.
    for (size_t at = value.find('\n'); at != std::string::npos; at = value.find('\n', at + 7)) {
      value.replace(at, 1, "\n      ");
    }
    out += "\n    " + name + ": " + value;
  }
  return out;
}

std::shared_ptr<ipc::IPCCallbacks> NewConsoleCallbacks(ConsoleStreams io) {
  // Our own texts carry colour tags; what comes from the daemon is added as
  // plain text, so a tag in a model's reply or a file name stays text.
  auto out = [io] { return term::Markup(io.outProfile); };
  auto cb = std::make_shared<ipc::IPCCallbacks>();
  cb->OnModelStart = [io, out] { print(io.out, out().Tagged("\n[dim]mikir...[/dim]").Take()); };
  cb->OnModelEnd = [io](const std::string&, const std::string&, const qv::Map&) {
    print(io.out, "\n");
  };
  cb->OnChunk = [io, out](const std::string& text) { print(io.out, out().Plain(text).Take()); };
  cb->OnToolStart = [io, out](const std::string& name, const qv::Map&) {
    print(io.out, out()
                      .Tagged("\n  [bold cyan]⏺[/bold cyan] memanggil tool ")
                      .Plain(name)
                      .Tagged("...")
                      .Take());
  };
  cb->OnToolEnd = [io, out](const std::string&, const qv::Map& result) {
    auto ok = result.is_object() ? result.find("ok") : result.end();
    if (result.is_object() && ok != result.end() && ok->is_boolean() && !ok->get<bool>()) {
      auto err = result.find("error");
      std::string shown = err == result.end() ? "<nil>" : qv::FormatValue(*err);
      print(io.out, out().Tagged(" [red]✗ (").Plain(shown).Tagged(")[/red]").Take());
    } else {
      print(io.out, out().Tagged(" [green]✓[/green]").Take());
    }
  };
  cb->OnToolOutput = [io, out](const std::string&, const std::string& line) {
    print(io.out, out().Tagged("\n  [dim]│[/dim] ").Plain(line).Take());
  };
  cb->ConfirmPermission = [io, out](const ipc::PermissionQuestion& q) {
    // The question is drawn inert: nothing the daemon sends can rewrite or
    // hide what is being approved, and the arguments that will run are shown.
    auto text = out();
    text.Tagged("\n  [yellow]⚡ ")
        .Plain(term::InertText(q.Tool))
        .Tagged("[/yellow] — ")
        .Plain(term::InertText(q.Description))
        .Plain(QuestionArgumentLines(q.Arguments));
    if (q.OffersNetwork) text.Tagged("\n  [dim]w = izinkan dengan akses jaringan[/dim]");
    text.Tagged("\n  [yellow]").Plain(ghost::kPermissionPrompt).Tagged("[/yellow]");
    print(io.out, text.Take());
    std::optional<std::string> line = readLine(io.in);
    if (!line) print(io.out, out().Tagged("[dim]tidak ada input: ditolak[/dim]").Take());
    return PermissionAnswer(line, io.inTerminal, q.OffersNetwork);
  };
  cb->OnError = [io](const std::string& message) {
    print(io.err, term::Markup(io.errProfile)
                      .Tagged("\n[red]Error: ")
                      .Plain(message)
                      .Tagged("[/red]\n")
                      .Take());
  };
  return cb;
}

}  // namespace cmd
