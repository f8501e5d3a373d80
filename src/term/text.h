#pragma once
// Measuring and cutting text as a terminal shows it: escape sequences take no cells.

#include <string>
#include <string_view>
#include <vector>

namespace term {

// Cells taken by the widest line of text.
int Width(std::string_view text);

// Number of lines in text: one more than the number of line feeds.
int Height(std::string_view text);

// Splits text at "\n" (a "\r\n" counts as one line feed). An empty text is one empty line.
std::vector<std::string> SplitLines(std::string_view text);

// As SplitLines, as views into text.
std::vector<std::string_view> SplitLineViews(std::string_view text);

// Cuts one line to at most width cells. Escape sequences are kept; a colour left open by the cut
// is closed. A two-cell character that would straddle the edge is dropped.
std::string Truncate(std::string_view line, int width);

// At most width cells of text: a wider text is cut, leaving room for
// `ellipsis`, which ends it (the ellipsis alone when there is no room for more).
std::string Shorten(std::string_view text, int width, std::string_view ellipsis = "…");

// The text padded with spaces on the right to width cells; a wider text is left as it is.
std::string PadRight(std::string_view text, int width);

// The block made exactly width by height cells: each line cut or padded on the
// right, rows past the height dropped, missing rows blank.
std::string Fit(std::string_view block, int width, int height);

// The first `rows` lines of text, or the last; all of it when it has fewer.
std::string HeadLines(std::string_view text, int rows);
std::string TailLines(std::string_view text, int rows);

// Replaces each tab by four spaces and each "\r\n" by "\n".
std::string NormalizeText(std::string_view text);

}  // namespace term
