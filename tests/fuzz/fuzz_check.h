#pragma once
// What every fuzz target asserts with: a failed property aborts, so that
// libFuzzer keeps the input and the replay test fails on it.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz {

[[noreturn]] inline void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "property failed: %s\n", what);
  if (!detail.empty()) {
    std::fprintf(stderr, "  in: ");
    for (unsigned char c : detail.substr(0, 400)) {
      if (c >= 0x20 && c < 0x7f && c != '\\') {
        std::fputc(c, stderr);
      } else {
        std::fprintf(stderr, "\\x%02x", c);
      }
    }
    std::fputc('\n', stderr);
  }
  std::abort();
}

inline void Check(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) Fail(what, detail);
}

// The length of the well-formed UTF-8 sequence at `i` and its code point, or
// 0 when the bytes there are not one.
inline size_t Utf8At(std::string_view s, size_t i, char32_t* cp) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t len = 0;
  char32_t min = 0;
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  if (c >= 0xc2 && c <= 0xdf) {
    len = 2, *cp = c & 0x1f, min = 0x80;
  } else if (c >= 0xe0 && c <= 0xef) {
    len = 3, *cp = c & 0x0f, min = 0x800;
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4, *cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xc0) != 0x80) return 0;
    *cp = (*cp << 6) | (b & 0x3f);
  }
  if (*cp < min || *cp > 0x10ffff || (*cp >= 0xd800 && *cp <= 0xdfff)) return 0;
  return len;
}

inline bool IsUtf8(std::string_view s) {
  char32_t cp = 0;
  for (size_t i = 0; i < s.size();) {
    const size_t len = Utf8At(s, i, &cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Text safe to hand a terminal: well-formed UTF-8, no C0 control (but line
// feeds where allowed), no DEL, no C1 control, and ESC only as the start of a
// colour sequence (CSI with digits, ';' and ':' only, ending in 'm').
inline const char* WhyNotInert(std::string_view s, bool lineFeeds) {
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '\x1b') {
      if (i + 1 >= s.size() || s[i + 1] != '[') return "escape that is not a colour";
      size_t j = i + 2;
      while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';' || s[j] == ':')) ++j;
      if (j >= s.size() || s[j] != 'm') return "escape that is not a colour";
      i = j + 1;
      continue;
    }
    char32_t cp = 0;
    const size_t len = Utf8At(s, i, &cp);
    if (len == 0) return "bytes that are not UTF-8";
    if ((cp < 0x20 && !(cp == '\n' && lineFeeds)) || cp == 0x7f) return "C0 control or DEL";
    if (cp >= 0x80 && cp <= 0x9f) return "C1 control";
    i += len;
  }
  return nullptr;
}

inline void CheckInert(std::string_view s, bool lineFeeds, std::string_view input) {
  if (const char* why = WhyNotInert(s, lineFeeds)) Fail(why, input);
}

}  // namespace fuzz
