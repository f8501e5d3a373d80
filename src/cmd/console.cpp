#include "cmd/console.h"

#include <cstdlib>
#include <string_view>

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

}  // namespace

bool PermissionAnswer(const std::optional<std::string>& line) {
  if (!line) return true;
  std::string_view s(*line);
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  if (s.empty()) return true;  // an empty answer takes the default
  for (char c : s) {
    if (isBlank(c)) return true;  // more than one word cannot be read as one: default
  }
  return s == "y" || s == "Y";
}

std::shared_ptr<ipc::IPCCallbacks> NewConsoleCallbacks(ConsoleStreams io) {
  auto cb = std::make_shared<ipc::IPCCallbacks>();
  cb->OnModelStart = [io] { print(io.out, "\n[dim]mikir...[/dim]"); };
  cb->OnModelEnd = [io](const std::string&, const std::string&, const qv::Map&) {
    print(io.out, "\n");
  };
  cb->OnChunk = [io](const std::string& text) { print(io.out, text); };
  cb->OnToolStart = [io](const std::string& name, const qv::Map&) {
    print(io.out, "\n  [bold cyan]⏺[/bold cyan] memanggil tool " + name + "...");
  };
  cb->OnToolEnd = [io](const std::string&, const qv::Map& result) {
    auto ok = result.is_object() ? result.find("ok") : result.end();
    if (result.is_object() && ok != result.end() && ok->is_boolean() && !ok->get<bool>()) {
      auto err = result.find("error");
      std::string shown = err == result.end() ? "<nil>" : qv::FormatValue(*err);
      print(io.out, " [red]✗ (" + shown + ")[/red]");
    } else {
      print(io.out, " [green]✓[/green]");
    }
  };
  cb->OnToolOutput = [io](const std::string&, const std::string& line) {
    print(io.out, "\n  [dim]│[/dim] " + line);
  };
  cb->ConfirmPermission = [io](const std::string& tool, const std::string& description,
                               const qv::Map&) {
    print(io.out, "\n  [yellow]⚡ " + tool + "[/yellow] — " + description);
    print(io.out, "\n  [yellow]Izinkan? [Y/n]: [/yellow]");
    return PermissionAnswer(readLine(io.in));
  };
  cb->OnError = [io](const std::string& message) {
    print(io.err, "\n[red]Error: " + message + "[/red]\n");
  };
  return cb;
}

}  // namespace cmd
