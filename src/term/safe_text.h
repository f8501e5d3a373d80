#pragma once
// Text from outside (a model's reply, a command's output, a file name) made
// safe to put on a terminal.

#include <string>
#include <string_view>

namespace term {

// Keeps printable text and colour sequences (CSI ... m) and drops everything
// else that a terminal would act on: other escape sequences (titles, the
// clipboard, clearing, cursor moves), C0 and C1 controls, DEL, and the
// "conceal" attribute, which would hide text. Tabs become four spaces; line
// feeds stay when `keepLineFeeds`; bytes that are not UTF-8 become U+FFFD, each
// on its own, before anything around them is dropped, so that no two bytes are
// ever joined into a new character. Changes `text` in place; cheap when there
// is nothing to drop.
void KeepOnlyColours(std::string& text, bool keepLineFeeds);

// As KeepOnlyColours, and the colour sequences go too: plain text for output
// that is not a terminal.
void KeepTextOnly(std::string& text, bool keepLineFeeds);

// Text drawn exactly as it is, with nothing in it acting on the terminal or
// hiding: ESC shows as "␛", CR as "↵", DEL as "␡", other C0 controls as their
// control pictures, C1 and bidirectional controls as "<U+XXXX>", bytes that
// are not UTF-8 as U+FFFD. Line feeds stay; tabs become four spaces.
std::string InertText(std::string_view text);

// As InertText, for text shown on one row: line feeds show as spaces.
std::string InertRow(std::string_view text);

}  // namespace term
