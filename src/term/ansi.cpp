#include "term/ansi.h"

#include <utf8proc.h>

#include <array>
#include <bitset>
#include <cstdint>

namespace term {

std::size_t EscapeLength(std::string_view s, std::size_t i) {
  const std::size_t n = s.size();
  if (i + 1 >= n) return n - i;
  const char kind = s[i + 1];
  if (kind == '[') {
    std::size_t j = i + 2;
    while (j < n) {
      const auto c = static_cast<unsigned char>(s[j]);
      if (c >= 0x40 && c <= 0x7e) return j + 1 - i;
      if (c < 0x20 || c > 0x7e) return j - i;  // malformed: stop before the stray byte
      ++j;
    }
    return n - i;
  }
  if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
    // String sequences end with BEL or ST (ESC \).
    for (std::size_t j = i + 2; j < n; ++j) {
      if (s[j] == '\a') return j + 1 - i;
      if (s[j] == '\x1b' && j + 1 < n && s[j + 1] == '\\') return j + 2 - i;
    }
    return n - i;
  }
  if (kind >= 0x20 && kind <= 0x2f) {
    // Intermediate bytes, then one final byte: "ESC ( 0" picks a character set.
    std::size_t j = i + 1;
    while (j < n && s[j] >= 0x20 && s[j] <= 0x2f) ++j;
    return j < n ? j + 1 - i : n - i;
  }
  return 2;
}

bool IsSgr(std::string_view seq) {
  return seq.size() >= 3 && seq[0] == '\x1b' && seq[1] == '[' && seq.back() == 'm';
}

bool IsSgrReset(std::string_view seq) {
  return seq == "\x1b[m" || seq == "\x1b[0m";
}

std::size_t DecodeRune(std::string_view s, std::size_t i, char32_t* cp) {
  // Decoded by hand: this runs for every character of every frame.
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  std::size_t len;
  char32_t value;
  char32_t min;
  if (c >= 0xc2 && c <= 0xdf) {
    len = 2, value = c & 0x1f, min = 0x80;
  } else if (c >= 0xe0 && c <= 0xef) {
    len = 3, value = c & 0x0f, min = 0x800;
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4, value = c & 0x07, min = 0x10000;
  } else {
    *cp = 0xFFFD;
    return 1;
  }
  if (i + len > s.size()) {
    *cp = 0xFFFD;
    return 1;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xc0) != 0x80) {
      *cp = 0xFFFD;
      return 1;
    }
    value = (value << 6) | (b & 0x3f);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    *cp = 0xFFFD;
    return 1;
  }
  *cp = value;
  return len;
}

void AppendRune(std::string& out, char32_t cp) {
  utf8proc_uint8_t buf[4];
  const auto len = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
}

namespace {

int LookUpWidth(char32_t cp) {
  const auto* prop = utf8proc_get_property(static_cast<utf8proc_int32_t>(cp));
  if (prop->category == UTF8PROC_CATEGORY_CN) return 1;  // shown as U+FFFD
  const int w = prop->charwidth;
  return w < 0 ? 0 : (w > 2 ? 2 : w);
}

// Widths of the lower planes' most used part (scripts, symbols, box drawing), looked up once.
constexpr char32_t kTableEnd = 0x3000;

const std::array<std::int8_t, kTableEnd>& WidthTable() {
  static const auto table = [] {
    std::array<std::int8_t, kTableEnd> t{};
    for (char32_t cp = 0; cp < kTableEnd; ++cp) t[cp] = static_cast<std::int8_t>(LookUpWidth(cp));
    return t;
  }();
  return table;
}

// The basic plane's unassigned code points, looked up once: every non-ASCII character of every
// frame line is checked.
constexpr char32_t kPlaneEnd = 0x10000;

const std::bitset<kPlaneEnd>& UnassignedTable() {
  static const auto table = [] {
    std::bitset<kPlaneEnd> t;
    for (char32_t cp = 0; cp < kPlaneEnd; ++cp) {
      t[cp] = utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_CN;
    }
    return t;
  }();
  return table;
}

}  // namespace

bool IsUnassigned(char32_t cp) {
  if (cp < kPlaneEnd) return UnassignedTable()[cp];
  return cp > 0x10FFFF ||
         utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_CN;
}

int RuneWidth(char32_t cp) {
  if (cp < 0x7f) return cp >= 0x20 ? 1 : 0;
  if (cp < kTableEnd) return WidthTable()[cp];
  return LookUpWidth(cp);
}

}  // namespace term
