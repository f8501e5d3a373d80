#include "cmd/console.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "ghost/format.h"
#include "term/markup.h"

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

bool PermissionAnswer(const std::optional<std::string>& line, bool fromTerminal) {
  // Nobody is there to agree: a closed input must never approve a change.
  if (!line) return false;
  std::string_view s(*line);
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  // Only a person at a terminal takes the "[Y/n]" default by pressing Enter;
  // an empty line from a pipe or a file is no answer at all.
  if (s.empty()) return fromTerminal;
  for (char c : s) {
    if (isBlank(c)) return fromTerminal;  // several words cannot be read as one
  }
  return s == "y" || s == "Y";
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
  cb->OnChunk = [io](const std::string& text) { print(io.out, text); };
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
  cb->ConfirmPermission = [io, out](const std::string& tool, const std::string& description,
                                    const qv::Map&) {
    print(io.out, out()
                      .Tagged("\n  [yellow]⚡ ")
                      .Plain(tool)
                      .Tagged("[/yellow] — ")
                      .Plain(description)
                      .Tagged("\n  [yellow]")
                      .Plain(ghost::kPermissionPrompt)
                      .Tagged("[/yellow]")
                      .Take());
    std::optional<std::string> line = readLine(io.in);
    if (!line) print(io.out, out().Tagged("[dim]tidak ada input: ditolak[/dim]").Take());
    return PermissionAnswer(line, io.inTerminal) ? ipc::Permission::kAllowed
                                                 : ipc::Permission::kDenied;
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
