#include "ghost/format.h"

#include <charconv>
#include <cstdio>
#include <limits>

#include <nlohmann/json.hpp>

namespace ghost {

namespace {

// Length of the valid UTF-8 sequence of two to four bytes at s[i], or 0:
// no overlong forms, no surrogates, nothing above U+10FFFF.
size_t utf8SequenceLength(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  size_t n = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return n;
}

bool isPrintableAscii(unsigned char c) {
  return c >= 0x20 && c < 0x7F;
}

size_t columnOf(std::string_view s, size_t start) {
  size_t nl = s.rfind('\n');
  return nl == std::string_view::npos ? start + s.size() : s.size() - nl - 1;
}

// Builds typed shell words piece by piece, keeping every line short.
class Typed {
 public:
  explicit Typed(size_t column) : column_(column) {}

  // A printable character, a UTF-8 character or a newline, inside single quotes.
  void literal(std::string_view unit) {
    if (unit != "\n") room(unit.size() + (quoted_ ? 0 : 1));
    // Interactive bash reads a line that starts with "^" as a history
    // substitution, even inside quotes; an empty '' in front hides it.
    if (quoted_ && column_ == 0 && unit == "^") put("''");
    if (!quoted_) {
      put("'");
      quoted_ = true;
    }
    put(unit);
  }

  void singleQuote() {
    close();
    room(2);
    put("\\'");
  }

  // Bytes that must not be typed as they are, written out by printf.
  void viaPrintf(std::string_view raw) {
    static constexpr std::string_view kOpen = "\"$(printf '";
    static constexpr std::string_view kShut = "')\"";
    close();
    room(kOpen.size() + 4 + kShut.size());
    put(kOpen);
    for (unsigned char c : raw) {
      if (column_ + 4 + kShut.size() + 2 > kMaxTypedLine) {
        put(kShut);
        put("\\\n");
        put(kOpen);
      }
      char octal[8];
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      put(octal);
    }
    put(kShut);
  }

  // Anything outside quotes, e.g. a redirection; it may start a new line.
  void plain(std::string_view text) {
    close();
    room(text.size());
    put(text);
  }

  std::string finish() {
    close();
    return std::move(out_);
  }
  bool empty() const { return out_.empty(); }

 private:
  void put(std::string_view s) {
    out_ += s;
    column_ = columnOf(s, column_);
  }
  void close() {
    if (!quoted_) return;
    put("'");
    quoted_ = false;
  }
  // Continues on a new line (backslash-newline outside quotes, which the shell
  // removes) unless `n` more bytes, a closing quote and a backslash still fit.
  void room(size_t n) {
    if (column_ + n + 2 <= kMaxTypedLine) return;
    close();
    put("\\\n");
  }

  std::string out_;
  size_t column_;
  bool quoted_ = false;
};

void appendQuoted(Typed& typed, std::string_view text) {
  size_t i = 0;
  bool any = false;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\0') {
      ++i;
    } else if (c == '\'') {
      typed.singleQuote();
      any = true;
      ++i;
    } else if (c == '\n' || isPrintableAscii(c)) {
      typed.literal(text.substr(i, 1));
      any = true;
      ++i;
    } else if (size_t n = utf8SequenceLength(text, i); n > 0) {
      typed.literal(text.substr(i, n));
      any = true;
      i += n;
    } else {
      std::string raw;
      while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b == '\n' || isPrintableAscii(b) || utf8SequenceLength(text, i) > 0) break;
        if (b != '\0') raw.push_back(static_cast<char>(b));
        ++i;
      }
      if (!raw.empty()) {
        typed.viaPrintf(raw);
        any = true;
      }
    }
  }
  if (!any) typed.literal("");  // an empty argument still needs its quotes
}

bool readDigits(std::string_view s, size_t& pos, size_t count, int& value) {
  if (pos + count > s.size()) return false;
  value = 0;
  for (size_t k = 0; k < count; ++k) {
    char c = s[pos + k];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return true;
}

bool expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::string QuoteForShell(std::string_view text, size_t column) {
  Typed typed(column);
  appendQuoted(typed, text);
  return typed.finish();
}

std::string AgentCommandLine(std::string_view executable, std::string_view task,
                             std::string_view logFile, const RunFlags& flags) {
  // The status line starts with a line feed of its own, as the output need
  // not end with one; POSIX shells cannot tell cheaply whether it did.
  Typed typed(0);
  typed.plain("{ ");
  typed.plain(executable);
  typed.plain(" --non-interactive");
  for (const RunArgument& arg : RunArguments(flags)) {
    typed.plain(" " + arg.Option);
    if (arg.Value) {
      typed.plain(" ");
      appendQuoted(typed, *arg.Value);
    }
  }
  typed.plain(" --task ");
  appendQuoted(typed, task);
  // Appends to the fresh log the manager created just before, rather than
  // truncating whatever the name leads to.
  typed.plain("; printf '\\n[selesai: status %d]\\n' \"$?\"; } 2>&1 | tee -a ");
  appendQuoted(typed, logFile);
  typed.plain("; exit");
  return typed.finish();
}

bool EndsWithPermissionPrompt(std::string_view text) {
  while (!text.ends_with(kPermissionPrompt) && text.ends_with(' ')) text.remove_suffix(1);
  return text.ends_with(kPermissionPrompt);
}

std::string FormatRFC3339UTC(Clock::time_point t) {
  using namespace std::chrono;
  auto secs = floor<seconds>(t);
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss<seconds> hms{secs - day};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

std::optional<Clock::time_point> ParseRFC3339(std::string_view s) {
  using namespace std::chrono;
  size_t pos = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  if (!readDigits(s, pos, 4, y) || !expect(s, pos, '-') || !readDigits(s, pos, 2, mo) ||
      !expect(s, pos, '-') || !readDigits(s, pos, 2, d) || !expect(s, pos, 'T') ||
      !readDigits(s, pos, 2, h) || !expect(s, pos, ':') || !readDigits(s, pos, 2, mi) ||
      !expect(s, pos, ':') || !readDigits(s, pos, 2, sec)) {
    return std::nullopt;
  }
  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t digits = 0;
    int64_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (digits < 9) nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
  }
  int64_t offset = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int oh = 0, om = 0;
    if (!readDigits(s, pos, 2, oh) || !expect(s, pos, ':') || !readDigits(s, pos, 2, om)) {
      return std::nullopt;
    }
    if (oh > 23 || om > 59) return std::nullopt;
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;

  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  int64_t total = static_cast<int64_t>(sys_days{ymd}.time_since_epoch().count()) * 86400 +
                  h * 3600 + mi * 60 + sec - offset;
  // The clock counts nanoseconds in 64 bits: about 1678 to 2262.
  const int64_t limit = duration_cast<seconds>(Clock::duration::max()).count() - 1;
  if (total > limit || total < -limit) return std::nullopt;
  return Clock::time_point(duration_cast<Clock::duration>(seconds(total) + nanoseconds(nanos)));
}

std::string MetadataLine(int64_t id, std::string_view task, Clock::time_point startedAt) {
  // Written by hand to keep the members in this order; text that is not UTF-8
  // becomes U+FFFD rather than failing the write.
  std::string taskJSON = nlohmann::json(std::string(task))
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return "{\"id\":" + std::to_string(id) + ",\"task\":" + taskJSON + ",\"started_at\":\"" +
         FormatRFC3339UTC(startedAt) + "\"}";
}

std::optional<Metadata> ParseMetadata(std::string_view text) {
  nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  Metadata m;
  if (auto it = j.find("id"); it != j.end() && !it->is_null()) {
    if (it->is_number_unsigned()) {
      if (it->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return std::nullopt;
      }
    } else if (!it->is_number_integer()) {
      return std::nullopt;
    }
  }
  for (auto [key, target] : {std::pair{"task", &m.Task}, std::pair{"started_at", &m.StartedAt}}) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_string()) return std::nullopt;
    *target = it->get<std::string>();
  }
  return m;
}

namespace {

std::optional<int64_t> numberBetween(std::string_view name, std::string_view prefix,
                                     std::string_view suffix) {
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix)) {
    return std::nullopt;
  }
  std::string_view number = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (number.starts_with('+')) {
    number.remove_prefix(1);
    if (number.starts_with('-')) return std::nullopt;
  }
  if (number.empty()) return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<int64_t> AgentNumberFromMetadataName(std::string_view name) {
  return numberBetween(name, ".qv-ghost-", ".json");
}

std::string AgentFileName(int64_t id, std::string_view extension) {
  return "qv-ghost-" + std::to_string(id) + std::string(extension);
}

std::optional<int64_t> AgentNumberFromStateFileName(std::string_view name) {
  // Only the names we write: "qv-ghost-03.json" would share agent 3's log.
  std::optional<int64_t> id = numberBetween(name, "qv-ghost-", ".json");
  if (!id || AgentFileName(*id, ".json") != name) return std::nullopt;
  return id;
}

}  // namespace ghost
