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

struct CodeColours::Impl {
  const highlight::Palette* Palette;
  const highlight::Language* Lang;
  highlight::State State;
  DiffRows Diff;
  // Without colours a diff stays plain too: the bold of its file headers is
  // all it would add.
  bool AsDiff() const {
    return Lang != nullptr && Lang->Kind == Scanner::kDiff && Palette->Colored;
  }
};

CodeColours::CodeColours(std::string_view info)
    : impl_(std::make_unique<Impl>(Impl{&highlight::PaletteFor(term::DefaultProfile()),
                                        highlight::FindLanguage(info),
                                        {},
                                        DiffRows()})) {}
CodeColours::CodeColours(const CodeColours& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
CodeColours& CodeColours::operator=(const CodeColours& other) {
  if (this != &other) *impl_ = *other.impl_;
  return *this;
}
CodeColours::~CodeColours() = default;

std::string CodeColours::Next(std::string_view line) {
  Impl& m = *impl_;
  if (m.AsDiff()) {
    auto row = m.Diff.Next(line);
    // Replies often show changed lines without a hunk header; a bare "+" or "-" line opens one.
    if (row == DiffRow::kPlain && (line.starts_with('+') || line.starts_with('-'))) {
      m.Diff.Next("@@");
      row = m.Diff.Next(line);
    }
    return StyleDiffRow(row, std::string(line));
  }
  std::string out;
  // Room for the text and a few colour changes, so that most lines allocate once.
  out.reserve(line.size() * 2 + 32);
  highlight::LineWriter writer(*m.Palette, out);
  if (m.Lang == nullptr) {
    writer.Put(Token::kPlain, line);
  } else {
    ScanLine(*m.Lang, line, m.State, writer);
  }
  writer.Finish();
  return out;
}

std::vector<std::string> HighlightCode(std::string_view code, std::string_view info) {
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(std::count(code.begin(), code.end(), '\n')) + 1);
  CodeColours colours(info);
  ForEachLine(code, [&](std::string_view line) { lines.push_back(colours.Next(line)); });
  return lines;
}

}  // namespace ui
