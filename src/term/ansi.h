#pragma once
// Low-level scanning of terminal text: escape sequences and UTF-8 code points.

#include <cstddef>
#include <string>
#include <string_view>

namespace term {

// Length of the escape sequence that starts at s[i] (s[i] must be ESC). A sequence cut short by
// the end of the text counts up to that end.
std::size_t EscapeLength(std::string_view s, std::size_t i);

// True when the escape sequence is a colour/attribute change (CSI ... m).
bool IsSgr(std::string_view seq);

// True when the SGR sequence resets every attribute ("\x1b[m" or "\x1b[0m").
bool IsSgrReset(std::string_view seq);

// Decodes the code point at s[i] into *cp and returns its byte length (at least 1). Malformed
// bytes decode as U+FFFD, one byte at a time.
std::size_t DecodeRune(std::string_view s, std::size_t i, char32_t* cp);

// Appends the UTF-8 form of cp.
void AppendRune(std::string& out, char32_t cp);

// Number of terminal cells a code point takes: 0, 1 or 2. An unassigned code point takes one cell,
// as the U+FFFD that text from outside gets in its place.
int RuneWidth(char32_t cp);

// True for noncharacters and code points not yet assigned. Terminals disagree on them (some draw
// nothing, some one or two cells), so text from outside has them replaced by U+FFFD.
bool IsUnassigned(char32_t cp);

}  // namespace term
