#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ui {

// The code points of a UTF-8 text, each as its own bytes; a byte that does not
// start a valid sequence counts as one code point.
std::vector<std::string_view> SplitCodePoints(std::string_view s);

// At most `limit` cells of s: longer texts are cut and end in "…". Limits of
// 3 or less leave the text unchanged.
std::string Shorten(std::string_view s, int limit);

// Sizes beyond any real screen are brought into this range first, so that
// arithmetic on them cannot overflow.
inline constexpr int kMaxCells = 1 << 20;
int Bounded(int n);

// Whether a code point is Unicode white space.
bool IsSpace(std::string_view codePoint);
// Whether s begins with Unicode white space.
bool StartsWithSpace(std::string_view s);
// s without Unicode white space at either end.
std::string_view TrimSpace(std::string_view s);

}  // namespace ui
