#pragma once
// Syntax colours for the code blocks of Markdown replies.

#include <string>
#include <string_view>
#include <vector>

namespace ui {

// Whether the first word of a code fence's info string names a language we colour.
bool KnownLanguage(std::string_view info);

// The lines of a code block, each coloured for the language the info string names,
// in term::DefaultProfile(). `code` must already be safe to draw (term::InertText:
// no control characters, tabs already expanded). An unknown or empty language gives
// every line in the plain code colour. The line feed that ends the last line opens
// no empty line; an empty code gives no lines. Every line closes its own colours,
// so each stands alone.
std::vector<std::string> HighlightCode(std::string_view code, std::string_view info);

}  // namespace ui
