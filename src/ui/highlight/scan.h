#pragma once
// What the line scanners share: the state carried from line to line, the writer of coloured
// text, and character classes.

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/highlight/languages.h"
#include "ui/highlight/palette.h"

namespace ui::highlight {

// What a line leaves open for the next.
struct State {
  enum class Carry : std::uint8_t { kNone, kBlockComment, kString, kRawString };
  Carry Open = Carry::kNone;
  char Quote = 0;         // kString: the quote that closes it
  bool Triple = false;    // kString: closed by three quotes
  bool Escapes = true;    // kString: a backslash escapes the next character
  std::string Delimiter;  // kRawString: what closes it, such as )x"
  int Depth = 0;          // CSS: braces open

  // HTML: where the scanner stands between tags.
  enum class Markup : std::uint8_t { kText, kTag, kComment, kEmbedded };
  Markup Place = Markup::kText;
  const Language* Embedded = nullptr;  // the language inside <script> or <style>
  const Language* Pending = nullptr;   // the language the tag being read opens
  int YamlBlock = -1;                  // YAML: indent of the key that opened a block scalar
};

// Appends coloured pieces of one line, switching colours only when the token changes.
class LineWriter {
 public:
  LineWriter(const Palette& palette, std::string& out) : palette_(palette), out_(out) {}

  void Put(Token token, std::string_view text) {
    if (text.empty()) return;
    if (palette_.Colored && (!open_ || token != current_)) {
      const auto t = static_cast<std::size_t>(token);
      out_ += (open_ && palette_.Italic[static_cast<std::size_t>(current_)])
                  ? palette_.OnFromItalic[t]
                  : palette_.On[t];
      current_ = token;
      open_ = true;
    }
    out_ += text;
  }
  // Blanks look the same in any colour, so they never switch one.
  void Blank(std::string_view text) {
    if (open_ || !palette_.Colored) {
      out_ += text;
    } else {
      Put(Token::kPlain, text);
    }
  }
  void Finish() {
    if (open_) out_ += "\x1b[0m";
    open_ = false;
  }

 private:
  const Palette& palette_;
  std::string& out_;
  Token current_ = Token::kPlain;
  bool open_ = false;
};

inline bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
inline bool IsAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool IsUpper(char c) {
  return c >= 'A' && c <= 'Z';
}
inline bool IsLower(char c) {
  return c >= 'a' && c <= 'z';
}
// Bytes of non-ASCII characters count as letters, so names in any script stay whole.
inline bool IsNameStart(char c) {
  return IsAlpha(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
inline bool IsNameChar(char c) {
  return IsNameStart(c) || IsDigit(c);
}
inline bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// The end of the run of blanks at or after i.
inline std::size_t SkipBlanks(std::string_view line, std::size_t i) {
  while (i < line.size() && IsBlank(line[i])) ++i;
  return i;
}

// Where a string whose body starts at `from` ends (just past its closing quote), and whether
// it closed on this line.
struct StringEnd {
  std::size_t End;
  bool Closed;
};
StringEnd FindStringEnd(std::string_view line, std::size_t from, char quote, bool triple,
                        bool escapes);

// Whether `prefix` (not empty) starts at line[i].
inline bool StartsAt(std::string_view line, std::size_t i, std::string_view prefix) {
  return !prefix.empty() && i <= line.size() && line.substr(i).starts_with(prefix);
}

// Colours a block comment that starts at `start` and may close from `from` on, or leaves it open
// for the next line; returns where scanning goes on.
std::size_t BlockComment(const Language& lang, std::string_view line, std::size_t start,
                         std::size_t from, State& state, LineWriter& out);

// The end of a number that starts at i; `separators`: 1'000; `dates`: 1979-05-27T07:32:00.
std::size_t NumberEnd(std::string_view line, std::size_t i, bool separators, bool dates = false);

// Scanners of one line each, from the state the line before left.
void ScanCode(const Language& lang, std::string_view line, State& state, LineWriter& out);
void ScanShell(const Language& lang, std::string_view line, State& state, LineWriter& out);
void ScanYaml(const Language& lang, std::string_view line, State& state, LineWriter& out);
void ScanMarkup(const Language& lang, std::string_view line, State& state, LineWriter& out);
void ScanCss(const Language& lang, std::string_view line, State& state, LineWriter& out);

}  // namespace ui::highlight
