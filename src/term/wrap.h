#pragma once
// Word wrapping of one line of terminal text.

#include <string>
#include <string_view>
#include <vector>

namespace term {

// Breaks one line (no line feeds) into lines of at most width cells. Breaks fall at spaces, which
// are dropped there; a word longer than width is split. Leading spaces stay. Colours that span a
// break are closed at the end of one line and reopened at the start of the next. A width of zero
// or less returns the line unchanged.
std::vector<std::string> WrapLine(std::string_view line, int width);

}  // namespace term
