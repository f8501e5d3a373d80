#include "ui/highlight/highlight.h"

#include <algorithm>

#include "term/color.h"
#include "ui/diff/diff_rows.h"
#include "ui/highlight/languages.h"
#include "ui/highlight/palette.h"
#include "ui/highlight/scan.h"

namespace ui {

namespace {

using highlight::Scanner;
using highlight::Token;

// Calls f with each line of code, the final line feed opening none.
template <typename F>
void ForEachLine(std::string_view code, F f) {
  if (code.ends_with('\n')) code.remove_suffix(1);
  if (code.empty()) return;
  std::size_t start = 0;
  while (true) {
    const auto nl = code.find('\n', start);
    f(code.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) return;
    start = nl + 1;
  }
}

std::vector<std::string> DiffBlock(std::string_view code) {
  std::vector<std::string> lines;
  DiffRows rows;
  ForEachLine(code, [&](std::string_view line) {
    auto row = rows.Next(line);
    // Replies often show changed lines without a hunk header; a bare "+" or "-" line opens one.
    if (row == DiffRow::kPlain && (line.starts_with('+') || line.starts_with('-'))) {
      rows.Next("@@");
      row = rows.Next(line);
    }
    lines.push_back(StyleDiffRow(row, std::string(line)));
  });
  return lines;
}

void ScanLine(const highlight::Language& lang, std::string_view line, highlight::State& state,
              highlight::LineWriter& out) {
  switch (lang.Kind) {
    case Scanner::kCode:
      highlight::ScanCode(lang, line, state, out);
      return;
    case Scanner::kShell:
      highlight::ScanShell(lang, line, state, out);
      return;
    case Scanner::kYaml:
      highlight::ScanYaml(lang, line, state, out);
      return;
    case Scanner::kMarkup:
      highlight::ScanMarkup(lang, line, state, out);
      return;
    case Scanner::kCss:
      highlight::ScanCss(lang, line, state, out);
      return;
    case Scanner::kDiff:
      break;  // drawn as a whole by DiffBlock
  }
  out.Put(Token::kPlain, line);
}

}  // namespace

bool KnownLanguage(std::string_view info) {
  return highlight::FindLanguage(info) != nullptr;
}

std::vector<std::string> HighlightCode(std::string_view code, std::string_view info) {
  const auto& palette = highlight::PaletteFor(term::DefaultProfile());
  const highlight::Language* lang = highlight::FindLanguage(info);
  // Without colours a diff stays plain too: the bold of its file headers is all it would add.
  if (lang != nullptr && lang->Kind == Scanner::kDiff && palette.Colored) return DiffBlock(code);
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(std::count(code.begin(), code.end(), '\n')) + 1);
  highlight::State state;
  ForEachLine(code, [&](std::string_view line) {
    std::string out;
    // Room for the text and a few colour changes, so that most lines allocate once.
    out.reserve(line.size() * 2 + 32);
    highlight::LineWriter writer(palette, out);
    if (lang == nullptr) {
      writer.Put(Token::kPlain, line);
    } else {
      ScanLine(*lang, line, state, writer);
    }
    writer.Finish();
    lines.push_back(std::move(out));
  });
  return lines;
}

}  // namespace ui
