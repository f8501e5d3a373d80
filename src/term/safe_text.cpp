#include "term/safe_text.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "term/ansi.h"

namespace term {
namespace {

// The length of the colour sequence (CSI ... m) at `at`, or 0 when the escape
// there is anything else.
std::size_t sgrLength(std::string_view s, std::size_t at) {
  if (at + 1 >= s.size() || s[at + 1] != '[') return 0;
  std::size_t i = at + 2;
  while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == ';' || s[i] == ':')) ++i;
  return i < s.size() && s[i] == 'm' ? i + 1 - at : 0;
}

// The colour sequence without its conceal parameters (8); empty when nothing
// but conceal was asked for. Colour arguments ("38;5;8") are not conceal.
std::string withoutConceal(std::string_view seq) {
  std::string_view params = seq.substr(2, seq.size() - 3);
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t semi = params.find(';', start);
    parts.push_back(params.substr(start, semi == std::string_view::npos ? semi : semi - start));
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  std::vector<std::string_view> kept;
  bool dropped = false;
  for (std::size_t k = 0; k < parts.size();) {
    const std::string_view p = parts[k];
    std::size_t take = 1;
    if ((p == "38" || p == "48" || p == "58") && k + 1 < parts.size()) {
      take = parts[k + 1] == "5" ? 3 : parts[k + 1] == "2" ? 5 : 1;
    }
    if (p == "8" || p == "08") {
      dropped = true;
    } else {
      for (std::size_t t = 0; t < take && k + t < parts.size(); ++t) kept.push_back(parts[k + t]);
    }
    k += take;
  }
  if (!dropped) return std::string(seq);
  // Nothing but conceal: dropping it whole, since "\x1b[m" would reset.
  if (kept.empty()) return {};
  std::string out = "\x1b[";
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (k) out += ';';
    out += kept[k];
  }
  return out + "m";
}

bool concealable(std::string_view seq) {
  // Quick test before the full parse: a conceal parameter needs an "8".
  return seq.find('8') != std::string_view::npos;
}

// The length of the escape sequence at `at` that goes, in whole characters:
// text is decoded before anything is dropped, so a sequence never ends inside
// a character, and what follows it never begins with a stray byte of one.
// ESC before anything but ASCII goes alone; the character after it stays.
std::size_t droppedEscapeLength(std::string_view s, std::size_t at) {
  const std::size_t n = s.size();
  if (at + 1 >= n) return n - at;
  const auto next = static_cast<unsigned char>(s[at + 1]);
  if (next >= 0x20 && next <= 0x2f) {
    // Intermediates, then a final byte ("ESC ( 0"); a final that is not
    // ASCII is text, and stays.
    std::size_t j = at + 1;
    while (j < n && s[j] >= 0x20 && s[j] <= 0x2f) ++j;
    return j < n && s[j] >= 0x30 && s[j] <= 0x7e ? j + 1 - at : j - at;
  }
  if (next < 0x20 || next >= 0x7f) return 1;
  // CSI stops before any byte outside ASCII; string sequences end on BEL or
  // ESC \ (both ASCII) or at the end of the text: whole characters either way.
  return EscapeLength(s, at);
}

bool isBidiControl(char32_t cp) {
  return cp == 0x061c || cp == 0x200e || cp == 0x200f || (cp >= 0x202a && cp <= 0x202e) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

// A zero-width joiner goes wherever it is: some terminals draw the next non-ASCII character after
// it (an emoji, a letter, even a border further along the line) inside the joiner's cell, others
// draw both; without it every terminal draws both.
constexpr char32_t kJoiner = 0x200d;
constexpr std::string_view kReplacement = "\uFFFD";

void appendCodePoint(std::string& out, char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "<U+%04X>", static_cast<unsigned>(cp));
  out += buf;
}

}  // namespace

void KeepOnlyColours(std::string& text, bool keepLineFeeds) {
  std::string out;
  bool copying = false;  // set at the first byte that changes
  auto startCopy = [&](std::size_t upto) {
    if (copying) return;
    out.reserve(text.size() + 8);
    out.assign(text, 0, upto);
    copying = true;
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0x1b) {
      if (const std::size_t n = sgrLength(text, i); n != 0) {
        std::string_view seq(text.data() + i, n);
        if (concealable(seq)) {
          std::string safe = withoutConceal(seq);
          if (safe != seq) {
            startCopy(i);
            out += safe;
            i += n;
            continue;
          }
        }
        if (copying) out.append(seq);
        i += n;
      } else {
        startCopy(i);
        i += droppedEscapeLength(text, i);  // the whole sequence goes
      }
    } else if (c == '\t') {
      startCopy(i);
      out += "    ";
      ++i;
    } else if ((c < 0x20 && !(c == '\n' && keepLineFeeds)) || c == 0x7f) {
      startCopy(i);
      ++i;
    } else if (c < 0x80) {
      if (copying) out += static_cast<char>(c);
      ++i;
    } else {
      // Decoded before anything around it goes: a byte that begins no
      // character becomes U+FFFD on its own, and can join nothing.
      char32_t cp;
      const std::size_t n = DecodeRune(text, i, &cp);
      if (cp == kJoiner || (cp >= 0x80 && cp <= 0x9f)) {
        startCopy(i);  // C1 controls and the joiner go
      } else if (IsUnassigned(cp) || (cp == 0xfffd && n == 1)) {
        startCopy(i);
        out += kReplacement;
      } else if (copying) {
        out.append(text, i, n);
      }
      i += n;
    }
  }
  if (copying) text = std::move(out);
}

void KeepTextOnly(std::string& text, bool keepLineFeeds) {
  KeepOnlyColours(text, keepLineFeeds);
  if (text.find('\x1b') == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\x1b') {
      i += EscapeLength(text, i);
    } else {
      out += text[i++];
    }
  }
  text = std::move(out);
}

std::string InertText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t n = DecodeRune(text, i, &cp);
    if (cp == '\n') {
      out += '\n';
    } else if (cp == '\t') {
      out += "    ";
    } else if (cp == '\r') {
      out += "↵";
    } else if (cp == 0x1b) {
      out += "␛";
    } else if (cp == 0x7f) {
      out += "␡";
    } else if (cp < 0x20) {
      AppendRune(out, 0x2400 + cp);  // the control pictures: ␀ to ␟
    } else if ((cp >= 0x80 && cp <= 0x9f) || isBidiControl(cp)) {
      appendCodePoint(out, cp);
    } else if (cp == kJoiner) {
      // dropped, as by the colour filter
    } else if (IsUnassigned(cp)) {
      out += kReplacement;
    } else {
      AppendRune(out, cp);  // malformed bytes arrive here as U+FFFD
    }
    i += n;
  }
  return out;
}

std::string InertRow(std::string_view text) {
  std::string out = InertText(text);
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

}  // namespace term
