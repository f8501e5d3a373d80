#include "ui/codepoints.h"

namespace ui {
namespace {

// Length of the valid UTF-8 sequence at the start of s, or 1 for a stray byte.
size_t sequenceLength(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF && cont(1)) return 2;
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) >= 0xA0)) return 1;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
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
  auto cps = SplitCodePoints(s);
  if (static_cast<int>(cps.size()) <= limit) return std::string(s);
  std::string out;
  for (int i = 0; i < limit - 1; ++i) out += cps[static_cast<size_t>(i)];
  return out + "…";
}

}  // namespace ui
