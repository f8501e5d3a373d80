/*
 * Measures, splits and cuts text by terminal cells instead of bytes. LineWidth counts one line,
 * Width takes the largest count over the lines, and padding, shortening and fitting build on them.
 * Truncate walks the line itself because it copies while it counts; the two must agree on what
 * each character takes, or padded rows come out uneven. Views from SplitLineViews point into the
 * caller's text, which has to outlive them.
 */
#include "term/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "term/ansi.h"

namespace term {

namespace {

int LineWidth(std::string_view line) {
  // The hottest loop of drawing: plain ASCII, colour sequences and three-byte characters (box
  // drawing, most symbols) are handled here without calls.
  const auto* p = reinterpret_cast<const unsigned char*>(line.data());
  const std::size_t n = line.size();
  int w = 0;
  std::size_t i = 0;
  while (i < n) {
    // Eight printable ASCII bytes at a time while they last.
    while (i + 8 <= n) {
      std::uint64_t x;
      std::memcpy(&x, p + i, 8);
      constexpr std::uint64_t kOnes = 0x0101010101010101ull;
      constexpr std::uint64_t kHigh = 0x8080808080808080ull;
      // Subtracting 0x20 from a smaller byte borrows and sets its high bit: 0x1b does, 'A' (0x41 -
      // 0x20 = 0x21) does not. A borrow can also mark a byte above a real hit, which is harmless
      // as only zero or non-zero matters.
      const std::uint64_t below_space = (x - kOnes * 0x20) & ~x & kHigh;
      const std::uint64_t y = x ^ (kOnes * 0x7f);
      const std::uint64_t is_del = (y - kOnes) & ~y & kHigh;
      if (((x & kHigh) | below_space | is_del) != 0) break;
      w += 8;
      i += 8;
    }
    if (i >= n) break;
    const unsigned c = p[i];
    if (c >= 0x20 && c < 0x7f) {
      ++w;
      ++i;
      continue;
    }
    // For \x1b[31mA, j passes '3' and '1' and takes the final 'm', so 5 bytes are skipped and only
    // A counts. A sequence cut off by the end of the line is skipped whole.
    if (c == 0x1b && i + 1 < n && p[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < n && p[j] >= 0x20 && p[j] < 0x40) ++j;
      if (j < n && p[j] >= 0x40 && p[j] <= 0x7e) ++j;
      i = j;
      continue;
    }
    if (c == 0x1b) {
      i += EscapeLength(line, i);
      continue;
    }
    // "─" is e2 94 80, which gives 0x2000 | 0x500 | 0 = U+2500. An incomplete character fails this
    // test and goes to DecodeRune.
    if (c >= 0xe1 && c <= 0xec && i + 2 < n && (p[i + 1] & 0xc0) == 0x80 &&
        (p[i + 2] & 0xc0) == 0x80) {
      // No overlong forms or surrogates start with these lead bytes.
      w += RuneWidth(((c & 0x0f) << 12) | ((p[i + 1] & 0x3fu) << 6) | (p[i + 2] & 0x3fu));
      i += 3;
      continue;
    }
    char32_t cp;
    i += DecodeRune(line, i, &cp);
    w += RuneWidth(cp);
  }
  return w;
}

}  // namespace

int Width(std::string_view text) {
  int widest = 0;
  std::size_t start = 0;
  while (true) {
    const auto nl = text.find('\n', start);
    const auto line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    widest = std::max(widest, LineWidth(line));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return widest;
}

int Height(std::string_view text) {
  return 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

std::vector<std::string> SplitLines(std::string_view text) {
  const auto views = SplitLineViews(text);
  return {views.begin(), views.end()};
}

std::vector<std::string_view> SplitLineViews(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const auto nl = text.find('\n', start);
    auto line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    // Only a carriage return before a line feed is dropped; one at the very end of the text stays.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::string Shorten(std::string_view text, int width, std::string_view ellipsis) {
  if (Width(text) <= width) return std::string(text);
  // "abcde" at width 3 with a one-cell ellipsis keeps 2 cells, giving "ab…". Truncate closes a
  // colour it cut through, so the ellipsis does not take it on.
  return Truncate(text, std::max(0, width - Width(ellipsis))) + std::string(ellipsis);
}

std::string PadRight(std::string_view text, int width) {
  std::string out(text);
  const int have = Width(text);
  if (have < width) out.append(static_cast<std::size_t>(width - have), ' ');
  return out;
}

std::string Truncate(std::string_view line, int width) {
  std::string out;
  out.reserve(line.size());
  int w = 0;
  bool open = false;  // a colour or attribute is in effect
  std::size_t i = 0;
  while (i < line.size()) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c == 0x1b) {
      const auto len = EscapeLength(line, i);
      const auto seq = line.substr(i, len);
      out.append(seq);
      if (IsSgr(seq)) open = !IsSgrReset(seq);
      i += len;
      continue;
    }
    std::size_t len = 1;
    int cw;
    if (c >= 0x20 && c < 0x7f) {
      cw = 1;
    } else {
      char32_t cp;
      len = DecodeRune(line, i, &cp);
      cw = RuneWidth(cp);
    }
    // "ab世" at width 3 stops at 2 + 2 > 3 and returns "ab", one cell short. Zero-width characters
    // still fit at the edge. Later sequences are not copied, resets included, hence the reset
    // here.
    if (w + cw > width) {
      if (open) out.append("\x1b[0m");
      return out;
    }
    out.append(line.substr(i, len));
    w += cw;
    i += len;
  }
  return out;
}

std::string Fit(std::string_view block, int width, int height) {
  width = std::max(0, width);
  std::string out;
  int row = 0;
  for (std::string_view line : SplitLineViews(block)) {
    if (row == height) break;
    if (row++ > 0) out += '\n';
    // Padding follows the cut because Truncate can return less than width when a two-cell
    // character meets the edge.
    out += PadRight(LineWidth(line) > width ? Truncate(line, width) : std::string(line), width);
  }
  for (; row < height; ++row) {
    if (row > 0) out += '\n';
    out.append(static_cast<size_t>(width), ' ');
  }
  return out;
}

std::string HeadLines(std::string_view text, int rows) {
  size_t end = 0;
  for (int r = 0; r < rows; ++r) {
    end = text.find('\n', end);
    if (end == std::string_view::npos) return std::string(text);
    // The last line feed found is not stepped over, so the result ends before it: two rows of
    // "a\nb\nc" end at index 3, giving "a\nb".
    if (r + 1 < rows) ++end;
  }
  return rows <= 0 ? std::string() : std::string(text.substr(0, end));
}

std::string TailLines(std::string_view text, int rows) {
  if (rows <= 0) return {};
  size_t start = text.size();
  for (int r = 0; r < rows; ++r) {
    // At 0 there is nothing left to search, and start - 1 would wrap around to npos and search the
    // whole text again.
    if (start == 0) return std::string(text);
    start = text.rfind('\n', start - 1);
    if (start == std::string_view::npos) return std::string(text);
  }
  return std::string(text.substr(start + 1));
}

std::string NormalizeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\t') {
      out.append("    ");
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // Only the '\r' is skipped; the next pass copies the '\n'. A lone '\r' is kept.
      continue;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace term
