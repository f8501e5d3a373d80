#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ghost/run_flags.h"

namespace ghost {

using Clock = std::chrono::system_clock;

// Longest line, in bytes, that the typed command holds. A terminal in
// canonical mode keeps at most 4095 bytes of a line and drops the rest, and
// the command is typed before the session's shell may have switched that off.
inline constexpr size_t kMaxTypedLine = 1000;

// Quotes `text` for a POSIX shell so that, typed into an interactive shell,
// it arrives as one literal argument. Printable text, newlines and valid UTF-8
// go inside single quotes; other control bytes and bytes that are not UTF-8
// are produced by printf, since a terminal or line editor would act on them;
// NUL bytes are dropped, as no argument can hold them. Long lines are split
// with backslash-newline outside the quotes. `column` is the length of the
// line the text is appended to.
std::string QuoteForShell(std::string_view text, size_t column = 0);

// What an agent's console prints when it asks permission, before it reads the
// answer from its terminal.
inline constexpr std::string_view kPermissionPrompt = "Izinkan? [Y/n]: ";

// Whether `text`, the end of an agent's output, is the permission prompt at
// its end, perhaps followed by more spaces.
bool EndsWithPermissionPrompt(std::string_view text);

// The line typed into an agent's session: the program in one-shot mode with
// the session's flags and the task, then its exit status as a line
// "[selesai: status N]", both output streams appended by tee to the log file,
// which should exist already; then the shell exits, which ends the session.
// Every value (flags', task, log file) is one quoted word.
std::string AgentCommandLine(std::string_view executable, std::string_view task,
                             std::string_view logFile, const RunFlags& flags = {});

// RFC 3339 in UTC with whole seconds (rounded down), e.g. "2026-12-15T02:40:12Z".
std::string FormatRFC3339UTC(Clock::time_point t);

// Parses RFC 3339 ("T" and "Z" upper case, optional fraction, "Z" or a
// numeric offset); nullopt when malformed or outside the clock's range.
std::optional<Clock::time_point> ParseRFC3339(std::string_view text);

// The metadata file's single line: {"id":N,"task":"...","started_at":"...Z"}.
std::string MetadataLine(int64_t id, std::string_view task, Clock::time_point startedAt);

// The members of a metadata file that are used; absent members stay empty.
struct Metadata {
  std::string Task;
  std::string StartedAt;
};

// Decodes a metadata file: a JSON object whose `id`, when present, is an
// integer and whose `task` and `started_at`, when present, are texts.
std::optional<Metadata> ParseMetadata(std::string_view text);

// The agent number in a metadata file name ".qv-ghost-%d.json" (the project
// root's, from earlier versions), or nullopt.
std::optional<int64_t> AgentNumberFromMetadataName(std::string_view fileName);

// The state folder's agent files: "qv-ghost-N.json" and "qv-ghost-N.log".
std::string AgentFileName(int64_t id, std::string_view extension);
// The agent number in the state folder's metadata file name, only as
// AgentFileName writes it, or nullopt.
std::optional<int64_t> AgentNumberFromStateFileName(std::string_view fileName);

}  // namespace ghost
