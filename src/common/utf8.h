#pragma once
// UTF-8 for text from outside: decoded before anything is filtered, so that
// dropping one character can never join its neighbours into another.

#include <string>
#include <string_view>

namespace qv {

// The code points of `s`; each byte that does not begin a well-formed
// sequence (overlong forms and surrogates included) becomes U+FFFD on its own.
std::u32string DecodeUtf8(std::string_view s);

// Appends `cp` (at most U+10FFFF) encoded as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace qv
