// The scanner of C-like languages and of those that only differ in their table: Python, Go,
// Rust, Java, JavaScript, SQL, JSON, TOML and INI.
#include <algorithm>

#include "ui/highlight/scan.h"

namespace ui::highlight {

namespace {

using Carry = State::Carry;

// Covers the quotes of the table alone; ScanCode asks about the backtick separately. It runs
// before the Lifetimes test there, so a language with lifetimes must leave ' out of Quotes for
// Apostrophe to be reached.
bool OpensString(const Language& lang, char c) {
  return lang.Quotes.find(c) != std::string_view::npos;
}

// Digits and underscores may take part, but at least one capital is required: MAX_2 passes, "__"
// does not. A non-ASCII byte fails the whole word.
bool AllUpper(std::string_view word) {
  bool letter = false;
  for (const char c : word) {
    if (IsLower(c) || static_cast<unsigned char>(c) >= 0x80) return false;
    letter = letter || IsUpper(c);
  }
  return letter;
}

// Colours a string from `start` whose body goes on at `from`, by the quote in the state.
std::size_t FinishString(const Language& lang, std::string_view line, std::size_t start,
                         std::size_t from, State& st, LineWriter& out) {
  // An unclosed string ends at the line's size, so the rest of the line is coloured and the
  // caller's loop stops.
  const auto [end, closed] = FindStringEnd(line, from, st.Quote, st.Triple, st.Escapes);
  // Only triple-quoted and backtick strings go on to the next line; a stray quote colours no
  // more than its own line.
  if (closed || !(st.Triple || st.Quote == '`')) st.Open = Carry::kNone;
  Token token = Token::kString;
  // The colon is looked for past blanks but not consumed: in {"a" : "b"} the first string becomes
  // a key and the second stays a string.
  if (closed && lang.StringKeys) {
    const auto k = SkipBlanks(line, end);
    if (k < line.size() && line[k] == ':') token = Token::kKey;
  }
  out.Put(token, line.substr(start, end - start));
  return end;
}

// A string from `start` (its prefix, if any) whose quote stands at `quote`.
std::size_t OpenString(const Language& lang, std::string_view line, std::size_t start,
                       std::size_t quote, State& st, LineWriter& out) {
  const char q = line[quote];
  // The state is filled before the body is read, because FinishString takes the quote, the
  // tripling and the escapes from it and then clears Open unless the string goes on.
  st.Open = Carry::kString;
  st.Quote = q;
  // Two more quotes must follow on the same line. In "" + x a blank comes third, so this is an
  // empty string that closes at its second quote.
  st.Triple =
      lang.TripleQuotes && quote + 2 < line.size() && line[quote + 1] == q && line[quote + 2] == q;
  // Go's backtick strings and TOML's single-quoted ones are literal.
  st.Escapes = !(q == '`' && lang.BacktickRaw) && !(q == '\'' && lang.Sections);
  return FinishString(lang, line, start, quote + (st.Triple ? 3 : 1), st, out);
}

// Colouring begins at `start`, the search at `from`; a continued line passes 0 for both. While the
// delimiter is not found, Open and Delimiter stay as OpenRawString set them, ready for the next
// line.
std::size_t FinishRawString(std::string_view line, std::size_t start, std::size_t from, State& st,
                            LineWriter& out) {
  const auto close = line.find(st.Delimiter, from);
  if (close == std::string_view::npos) {
    out.Put(Token::kString, line.substr(start));
    return line.size();
  }
  const auto end = close + st.Delimiter.size();
  st.Open = Carry::kNone;
  out.Put(Token::kString, line.substr(start, end - start));
  return end;
}

// R"x( at `start`, the quote at `quote`; false when it is no raw string after all.
bool OpenRawString(std::string_view line, std::size_t start, std::size_t quote, State& st,
                   LineWriter& out, std::size_t* next) {
  constexpr std::size_t kMaxDelimiter = 16;  // as C++ allows
  std::size_t k = quote + 1;
  // At most 16 characters are passed here; with a longer delimiter, the character now at k is not
  // '(' and the test below fails.
  while (k < line.size() && k - quote <= kMaxDelimiter && line[k] != '(' && line[k] != ')' &&
         line[k] != '\\' && !IsBlank(line[k]) && line[k] != '"') {
    ++k;
  }
  // Failing before the state or the output is touched lets Word treat the same text as an ordinary
  // string.
  if (k >= line.size() || line[k] != '(') return false;
  st.Open = Carry::kRawString;
  st.Delimiter.clear();
  // R"x(a)x" gives )x" as the closing text; R"( gives just )".
  st.Delimiter.push_back(')');
  st.Delimiter.append(line.substr(quote + 1, k - quote - 1));
  st.Delimiter.push_back('"');
  *next = FinishRawString(line, start, k + 1, st, out);
  return true;
}

// "#include <x>": the directive in the meta colour, a bracketed file name as a string.
std::size_t Directive(std::string_view line, std::size_t i, LineWriter& out) {
  const auto k = SkipBlanks(line, i + 1);
  auto e = k;
  while (e < line.size() && IsNameChar(line[e])) ++e;
  out.Put(Token::kMeta, line.substr(i, e - i));
  const auto name = line.substr(k, e - k);
  // A quoted file name needs nothing here: scanning resumes at e, where ScanCode handles it like
  // other strings.
  if (name != "include" && name != "import") return e;
  const auto s = SkipBlanks(line, e);
  if (s >= line.size() || line[s] != '<') return e;
  const auto close = line.find('>', s);
  const auto end = close == std::string_view::npos ? line.size() : close + 1;
  out.Blank(line.substr(e, s - e));
  out.Put(Token::kString, line.substr(s, end - s));
  return end;
}

// "[section]" or "[[array.of.tables]]" alone on its line (a comment may follow); 0 otherwise.
std::size_t Section(const Language& lang, std::string_view line, std::size_t first,
                    LineWriter& out) {
  if (first >= line.size() || line[first] != '[') return 0;
  const auto close = line.find(']', first);
  if (close == std::string_view::npos) return 0;
  auto end = close + 1;
  if (end < line.size() && line[end] == ']') ++end;
  // An array's rows also start with '[', but hold commas or have something after them.
  if (line.substr(first, end - first).find(',') != std::string_view::npos) return 0;
  const auto rest = SkipBlanks(line, end);
  if (rest < line.size() && !StartsAt(line, rest, lang.LineComment) &&
      !StartsAt(line, rest, lang.LineComment2)) {
    return 0;
  }
  // Nothing is written until every test has passed, so a 0 leaves ScanCode free to scan the line
  // from its start. A real result is at least 2, since it counts both brackets.
  out.Blank(line.substr(0, first));
  out.Put(Token::kType, line.substr(first, end - first));
  return end;
}

// "a.b-c."d" = …": the key before '=' at the start of a line; 0 when there is none.
std::size_t LeadingKey(std::string_view line, std::size_t first, LineWriter& out) {
  const auto n = line.size();
  std::size_t k = first;
  while (k < n) {
    const char c = line[k];
    // Quoted parts are passed whole, so an '=' inside them does not end the key: in "a=b" = 1 the
    // key is "a=b". Backslashes escape in double quotes alone.
    if (c == '"' || c == '\'') {
      const auto e = FindStringEnd(line, k + 1, c, false, c == '"');
      if (!e.Closed) return 0;
      k = e.End;
    } else if (IsNameChar(c) || c == '-' || c == '.' || IsBlank(c)) {
      ++k;
    } else {
      break;
    }
  }
  // "= 1" has no key and "a == b" is a comparison; both leave the line to the ordinary scan.
  if (k >= n || k == first || line[k] != '=' || (k + 1 < n && line[k + 1] == '=')) return 0;
  auto keyEnd = k;
  while (keyEnd > first && IsBlank(line[keyEnd - 1])) --keyEnd;
  out.Blank(line.substr(0, first));
  out.Put(Token::kKey, line.substr(first, keyEnd - first));
  // The blanks before '=' and the sign itself are left to ScanCode's loop.
  return keyEnd;
}

// Colours the name at i; returns its end. `previous` is the word before, if only blanks lie
// between.
std::size_t Word(const Language& lang, std::string_view line, std::size_t i,
                 std::string_view previous, State& st, LineWriter& out) {
  const auto n = line.size();
  auto j = i + 1;
  while (j < n && (IsNameChar(line[j]) || (lang.DollarInNames && line[j] == '$') ||
                   (lang.DashInNames && line[j] == '-'))) {
    ++j;
  }
  const auto word = line.substr(i, j - i);
  const char after = j < n ? line[j] : '\0';

  // A short word touching a quote is a prefix if all its letters are in StringPrefixes; it then
  // shares the string's colour. With an empty StringPrefixes no word qualifies, as
  // find_first_not_of gives 0.
  if ((after == '"' || after == '\'') && OpensString(lang, after) && word.size() <= 3 &&
      word.find_first_not_of(lang.StringPrefixes) == std::string_view::npos) {
    std::size_t next = 0;
    if (lang.CppRawStrings && word.back() == 'R' && after == '"' &&
        OpenRawString(line, i, j, st, out, &next)) {
      return next;
    }
    return OpenString(lang, line, i, j, st, out);
  }
  // The '!' belongs to the macro's name, except in a!=b, where it is half of an operator.
  if (lang.Macros && after == '!' && (j + 1 >= n || line[j + 1] != '=')) {
    out.Put(Token::kMeta, line.substr(i, j + 1 - i));
    return j + 1;
  }
  Token token = Token::kPlain;
  // LeadingKey sees just the start of a line; this finds later keys, such as b in { a = 1, b = 2
  // }.
  if (lang.EqualsKeys) {
    const auto k = SkipBlanks(line, j);
    if (k < n && line[k] == '=' && (k + 1 >= n || line[k + 1] != '=')) token = Token::kKey;
  }
  // The first answer wins: the table, then the word before, then the shape of the name. So MAX( is
  // a function although it is all capitals, and a lone T skips the constant test and can be a
  // type.
  if (token == Token::kPlain) token = Classify(lang, word);
  if (token == Token::kPlain) token = NamedByPrevious(previous);
  if (token == Token::kPlain) {
    if (after == '(') {
      token = Token::kFunction;
    } else if (!lang.CaseInsensitive && word.size() > 1 && AllUpper(word)) {
      token = Token::kConstant;
    } else if (lang.CapitalTypes && IsUpper(word.front())) {
      token = Token::kType;
    }
  }
  out.Put(token, word);
  return j;
}

// A Rust lifetime ('a) or character ('a', '\n') at i.
std::size_t Apostrophe(std::string_view line, std::size_t i, LineWriter& out) {
  const auto n = line.size();
  // What follows the name decides: 'a in &'a str has no closing quote after it and is a lifetime,
  // while 'a' falls through to the string below. '\n' gets there directly, as a backslash starts
  // no name.
  if (i + 1 < n && IsNameStart(line[i + 1])) {
    auto k = i + 2;
    while (k < n && IsNameChar(line[k])) ++k;
    if (k >= n || line[k] != '\'') {
      out.Put(Token::kMeta, line.substr(i, k - i));
      return k;
    }
  }
  const auto end = FindStringEnd(line, i + 1, '\'', false, true).End;
  out.Put(Token::kString, line.substr(i, end - i));
  return end;
}

}  // namespace

StringEnd FindStringEnd(std::string_view line, std::size_t from, char quote, bool triple,
                        bool escapes) {
  const auto n = line.size();
  auto i = from;
  while (i < n) {
    const char c = line[i];
    if (escapes && c == '\\') {
      // The escaped byte is skipped with its backslash, so \" does not close the string. A
      // backslash ending the line stops at n.
      i = std::min(i + 2, n);
      continue;
    }
    if (c == quote) {
      if (!triple) return {i + 1, true};
      // One or two quotes in a triple-quoted string are part of its body, as in """a "b" c""".
      if (i + 2 < n && line[i + 1] == quote && line[i + 2] == quote) return {i + 3, true};
    }
    ++i;
  }
  return {n, false};
}

// Letters are taken along with digits, so suffixes, units and hex digits stay in one piece: 10px,
// 0xFF. A dot needs a digit after it, so 1..5 ends after the 1. The first character isn't checked;
// callers do that.
std::size_t NumberEnd(std::string_view line, std::size_t i, bool separators, bool dates) {
  const auto n = line.size();
  if (i >= n) return n;
  // In hex an e is a digit, not an exponent: 0x1E+2 ends before the '+', while 1e+2 is taken
  // whole.
  const bool hex = line[i] == '0' && i + 1 < n && (line[i + 1] == 'x' || line[i + 1] == 'X');
  auto j = i;
  while (j < n) {
    const char c = line[j];
    const bool nextDigit = j + 1 < n && IsDigit(line[j + 1]);
    if (IsNameChar(c) || (c == '.' && nextDigit) ||
        ((c == '+' || c == '-') && !hex && j > i && (line[j - 1] == 'e' || line[j - 1] == 'E') &&
         nextDigit) ||
        (separators && c == '\'' && j > i && j + 1 < n && IsNameChar(line[j + 1])) ||
        (dates && (c == '-' || c == ':') && j > i && nextDigit)) {
      ++j;
      continue;
    }
    break;
  }
  return j;
}

std::size_t BlockComment(const Language& lang, std::string_view line, std::size_t start,
                         std::size_t from, State& st, LineWriter& out) {
  const auto close = from <= line.size() ? line.find(lang.BlockClose, from) : line.npos;
  if (close == std::string_view::npos) {
    st.Open = Carry::kBlockComment;
    out.Put(Token::kComment, line.substr(start));
    return line.size();
  }
  st.Open = Carry::kNone;
  const auto end = close + lang.BlockClose.size();
  out.Put(Token::kComment, line.substr(start, end - start));
  return end;
}

// Each step writes the piece it recognises and returns the index just past it, so the line comes
// out complete and in order. A construct still open returns the line's size, which ends the loop
// and leaves `st` to resume it on the next call. Lines must therefore come in order with the same
// State.
void ScanCode(const Language& lang, std::string_view line, State& st, LineWriter& out) {
  const auto n = line.size();
  std::size_t i = 0;
  switch (st.Open) {
    case Carry::kBlockComment:
      i = BlockComment(lang, line, 0, 0, st, out);
      break;
    case Carry::kString:
      i = FinishString(lang, line, 0, 0, st, out);
      break;
    case Carry::kRawString:
      i = FinishRawString(line, 0, 0, st, out);
      break;
    case Carry::kNone:
      break;
  }
  const auto first = SkipBlanks(line, 0);
  // A nonzero i means the line began inside a comment or string, so it cannot start with a section
  // or key. On an empty line i is 0, but both helpers return 0 too.
  if (i == 0 && lang.Sections) i = Section(lang, line, first, out);
  if (i == 0 && lang.EqualsKeys) i = LeadingKey(line, first, out);

  std::string_view previous;  // the word before, for "def name"
  while (i < n) {
    const char c = line[i];
    if (IsBlank(c)) {
      const auto j = SkipBlanks(line, i);
      out.Blank(line.substr(i, j - i));
      i = j;
      continue;
    }
    std::string_view word;
    // Comments are tested before punctuation and names, whose branches would otherwise take their
    // first character. StartsAt refuses an empty prefix, so a language without such a comment
    // never matches.
    if (StartsAt(line, i, lang.LineComment) || StartsAt(line, i, lang.LineComment2)) {
      out.Put(Token::kComment, line.substr(i));
      return;
    }
    if (StartsAt(line, i, lang.BlockOpen)) {
      i = BlockComment(lang, line, i, i + lang.BlockOpen.size(), st, out);
    } else if (lang.Preprocessor && c == '#' && i == first) {
      i = Directive(line, i, out);
    } else if (lang.Decorators && c == '@' && i + 1 < n && IsNameStart(line[i + 1])) {
      auto j = i + 1;
      while (j < n && (IsNameChar(line[j]) || line[j] == '.')) ++j;
      out.Put(Token::kMeta, line.substr(i, j - i));
      i = j;
    } else if (OpensString(lang, c) || (c == '`' && (lang.BacktickRaw || lang.BacktickTemplate))) {
      i = OpenString(lang, line, i, i, st, out);
    } else if (c == '\'' && lang.Lifetimes) {
      i = Apostrophe(line, i, out);
    } else if (IsNameStart(c) || (lang.DollarInNames && c == '$')) {
      const auto j = Word(lang, line, i, previous, st, out);
      word = line.substr(i, j - i);
      i = j;
    } else if (IsDigit(c) || (c == '.' && i + 1 < n && IsDigit(line[i + 1]) &&
                              (i == 0 || !(IsNameChar(line[i - 1]) || line[i - 1] == ')' ||
                                           line[i - 1] == '.')))) {
      // Languages with sections also read dates, so 1979-05-27 is one number there and three
      // numbers with signs between elsewhere.
      const auto j = NumberEnd(line, i, lang.DigitSeparators, lang.Sections);
      out.Put(Token::kNumber, line.substr(i, j - i));
      i = j;
    } else {
      out.Put(Token::kPunct, line.substr(i, 1));
      ++i;
    }
    // Blanks `continue` above and keep the previous word; anything that is not a word clears it.
    // So in "def name" the name sees "def", but in "def (name" it sees nothing.
    previous = word;
  }
}

}  // namespace ui::highlight
