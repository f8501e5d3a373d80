/*
 * Cuts UTF-8 text into code points and bases the white-space tests and the trimming on that cut.
 * One length function decides which bytes belong together, so splitting, trimming and the
 * leading-space test treat malformed bytes alike. The pieces and the trimmed text are views into
 * the caller's bytes, which must outlive them.
 */
#include "ui/codepoints.h"

#include <algorithm>
#include <array>

#include "term/text.h"

namespace ui {
namespace {

// Length of the valid UTF-8 sequence at the start of s, or 1 for a stray byte.
size_t sequenceLength(std::string_view s) {
  // The first byte is read unchecked, so s must not be empty; later bytes are checked against the
  // size.
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  // C0 and C1 could only start overlong forms of ASCII, so they count as stray bytes.
  if (c >= 0xC2 && c <= 0xDF && cont(1)) return 2;
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    // Overlong forms and surrogates are refused: ED A0 80 gives 1 here, and splitting then yields
    // three single bytes.
    if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) >= 0xA0)) return 1;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    // F0 below 90 is overlong, and F4 from 90 on lies beyond U+10FFFF.
    if ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) >= 0x90)) return 1;
    return 4;
  }
  return 1;
}

}  // namespace

std::vector<std::string_view> SplitCodePoints(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    size_t n = sequenceLength(s);
    out.push_back(s.substr(0, n));
    s.remove_prefix(n);
  }
  return out;
}

std::string Shorten(std::string_view s, int limit) {
  if (limit <= 3) return std::string(s);
  return term::Shorten(s, limit);
}

int Bounded(int n) {
  return std::clamp(n, -kMaxCells, kMaxCells);
}

bool IsSpace(std::string_view cp) {
  static constexpr std::array<std::string_view, 14> kSpaces = {
      "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085",
      "\u00A0", "\u1680", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
  };
  if (std::find(kSpaces.begin(), kSpaces.end(), cp) != kSpaces.end()) return true;
  // U+2000 to U+200A: E2 80 80 to E2 80 8A.
  return cp.size() == 3 && cp[0] == '\xE2' && cp[1] == '\x80' &&
         static_cast<unsigned char>(cp[2]) <= 0x8A;
}

bool StartsWithSpace(std::string_view s) {
  return !s.empty() && IsSpace(s.substr(0, sequenceLength(s)));
}

std::string_view TrimSpace(std::string_view text) {
  auto cps = SplitCodePoints(text);
  size_t first = 0, last = cps.size();
  while (first < last && IsSpace(cps[first])) ++first;
  while (last > first && IsSpace(cps[last - 1])) --last;
  // Nothing but space, or no text at all; cps[last - 1] below needs at least one piece.
  if (first == last) return {};
  const char* begin = cps[first].data();
  const char* end = cps[last - 1].data() + cps[last - 1].size();
  return std::string_view(begin, static_cast<size_t>(end - begin));
}

}  // namespace ui
