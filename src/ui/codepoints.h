#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ui {

// The code points of a UTF-8 text, each as its own bytes; a byte that does not
// start a valid sequence counts as one code point.
std::vector<std::string_view> SplitCodePoints(std::string_view s);

// At most `limit` code points of s: longer texts keep limit − 1 and end in "…".
// Limits of 3 or less leave the text unchanged.
std::string Shorten(std::string_view s, int limit);

// Whether a code point is Unicode white space.
bool IsSpace(std::string_view codePoint);
// Whether s begins with Unicode white space.
bool StartsWithSpace(std::string_view s);
// s without Unicode white space at either end.
std::string_view TrimSpace(std::string_view s);

}  // namespace ui
