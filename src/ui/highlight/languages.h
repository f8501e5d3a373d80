#pragma once
// The table of languages: their words, comments, strings and peculiarities.

#include <string_view>
#include <utility>
#include <vector>

#include "ui/highlight/token.h"

namespace ui::highlight {

// How a language's lines are scanned.
enum class Scanner : std::uint8_t { kCode, kShell, kYaml, kMarkup, kCss, kDiff };

struct Language {
  std::string_view Name;
  Scanner Kind = Scanner::kCode;
  std::string_view LineComment, LineComment2;  // such as "//" and "#"
  std::string_view BlockOpen, BlockClose;      // such as "/*" and "*/"
  std::string_view Quotes = "\"'";             // characters that open a string ending on its line
  std::string_view StringPrefixes;             // letters that may stand before a quote: f"…"
  bool CaseInsensitive = false;                // SQL
  bool TripleQuotes = false;                   // """…""" across lines
  bool BacktickRaw = false;                    // Go: `…` across lines, no escapes
  bool BacktickTemplate = false;               // JavaScript: `…` across lines, with escapes
  bool CppRawStrings = false;                  // R"x(…)x"
  bool DigitSeparators = false;                // 1'000
  bool Preprocessor = false;                   // #include at the start of a line
  bool Decorators = false;                     // @name
  bool Lifetimes = false;                      // 'a
  bool Macros = false;                         // name!
  bool DollarInNames = false;                  // $ in identifiers
  bool DashInNames = false;                    // bare-key-with-dashes
  bool CapitalTypes = false;                   // Name is a type, NAME a constant
  bool StringKeys = false;                     // JSON: "key": value
  bool EqualsKeys = false;                     // TOML: key = value
  bool Sections = false;                       // TOML/INI: [section]
  bool Prompted = false;                       // console: only "$ " lines are commands
  bool EmbedsScripts = false;                  // HTML: <script> and <style> contents
  // Words and their tokens, sorted; lower case when CaseInsensitive.
  std::vector<std::pair<std::string_view, Token>> Words;
};

// The language the first word of an info string names, or null.
const Language* FindLanguage(std::string_view info);

// The languages an HTML page embeds.
const Language& JavaScript();
const Language& Css();

// The token of a word in the language's table; kPlain when it has none.
Token Classify(const Language& lang, std::string_view word);

// Words that name what the next word is: "def" a function, "class" a type.
Token NamedByPrevious(std::string_view previous);

}  // namespace ui::highlight
