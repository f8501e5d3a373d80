// The scanners of HTML/XML and of CSS.
#include <algorithm>

#include "ui/highlight/scan.h"

namespace ui::highlight {

namespace {

using Place = State::Markup;

// Changes ASCII letters alone, so bytes of other characters pass unaltered and must match exactly.
char Lower(char c) {
  return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

// The sizes are compared first because std::equal reads as many characters from b as a has.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

// Where `lower` (in lower case) occurs in line from `from` on, in any case; npos if nowhere.
std::size_t FindNoCase(std::string_view line, std::string_view lower, std::size_t from) {
  // An empty needle is refused here, before lower[0] is read below.
  if (lower.empty() || line.size() < lower.size()) return std::string_view::npos;
  for (auto i = from; i + lower.size() <= line.size(); ++i) {
    if (Lower(line[i]) == lower[0] && EqualsNoCase(line.substr(i, lower.size()), lower)) return i;
  }
  return std::string_view::npos;
}

// A new comment passes a `from` beyond "<!--", so the dashes of its opening cannot serve as its
// end. A continued one passes the same index twice. kComment holds until a line contains "-->".
std::size_t Comment(std::string_view line, std::size_t start, std::size_t from, State& st,
                    LineWriter& out) {
  const auto close = line.find("-->", from);
  if (close == std::string_view::npos) {
    st.Place = Place::kComment;
    out.Put(Token::kComment, line.substr(start));
    return line.size();
  }
  st.Place = Place::kText;
  out.Put(Token::kComment, line.substr(start, close + 3 - start));
  return close + 3;
}

// Text between tags from i: entities, the start of a tag or comment, plain text.
std::size_t Text(const Language& lang, std::string_view line, std::size_t i, State& st,
                 LineWriter& out) {
  const auto n = line.size();
  const char c = line[i];
  const char next = i + 1 < n ? line[i + 1] : '\0';
  if (c == '<' && StartsAt(line, i, "<!--")) return Comment(line, i, i + 4, st, out);
  // Tested after "<!--", which also begins with "<!". Without a '>' the rest of the line is taken,
  // and the next line is read as text.
  if (c == '<' && (next == '!' || next == '?')) {
    const auto close = line.find('>', i);
    const auto end = close == std::string_view::npos ? n : close + 1;
    out.Put(Token::kMeta, line.substr(i, end - i));
    return end;
  }
  // A '<' before anything else, as in "a < b", is no tag and falls through to the plain text
  // below.
  if (c == '<' && (IsNameStart(next) || next == '/')) {
    const bool closing = next == '/';
    const auto j = i + (closing ? 2 : 1);
    out.Put(Token::kPunct, line.substr(i, j - i));
    auto k = j;
    while (k < n && (IsNameChar(line[k]) || line[k] == '-' || line[k] == ':' || line[k] == '.')) {
      ++k;
    }
    const auto name = line.substr(j, k - j);
    out.Put(Token::kTag, name);
    st.Place = Place::kTag;
    // Pending is chosen at the name but takes effect at the tag's '>', since attributes may come
    // between, even on later lines. Clearing it first keeps closing tags from opening a script.
    st.Pending = nullptr;
    if (!closing && lang.EmbedsScripts) {
      if (EqualsNoCase(name, "script")) st.Pending = &JavaScript();
      if (EqualsNoCase(name, "style")) st.Pending = &Css();
    }
    return k;
  }
  if (c == '&') {
    auto j = i + 1;
    while (j < n && j - i < 32 && (IsNameChar(line[j]) || line[j] == '#')) ++j;
    // "&amp;" is an entity; "&;" and "a & b" are not, and their '&' goes on as plain text. The
    // scan above stops after 31 characters.
    if (j < n && line[j] == ';' && j > i + 1) {
      out.Put(Token::kConstant, line.substr(i, j + 1 - i));
      return j + 1;
    }
  }
  // Starting one past i passes over a lone '<' or '&', so the caller's loop moves on.
  auto j = i + 1;
  while (j < n && line[j] != '<' && line[j] != '&') ++j;
  out.Put(Token::kPlain, line.substr(i, j - i));
  return j;
}

// Inside a tag from i: attributes, their values, the tag's end.
std::size_t Tag(std::string_view line, std::size_t i, State& st, LineWriter& out) {
  const auto n = line.size();
  const char c = line[i];
  if (IsBlank(c)) {
    const auto j = SkipBlanks(line, i);
    out.Blank(line.substr(i, j - i));
    return j;
  }
  if (c == '>' || (c == '/' && i + 1 < n && line[i + 1] == '>')) {
    const auto end = i + (c == '>' ? 1 : 2);
    out.Put(Token::kPunct, line.substr(i, end - i));
    // <script> opens a script; <script/> does not.
    st.Embedded = c == '>' ? st.Pending : nullptr;
    // This is where Pending becomes Embedded. Open and Depth are shared with the embedded
    // scanners, so both are cleared below for the script or style sheet to start afresh.
    st.Place = st.Embedded != nullptr ? Place::kEmbedded : Place::kText;
    st.Pending = nullptr;
    st.Open = State::Carry::kNone;
    st.Depth = 0;
    return end;
  }
  if (c == '"' || c == '\'') {
    // A backslash is ordinary in an attribute, so "C:\" closes at its second quote.
    const auto end = FindStringEnd(line, i + 1, c, false, false).End;
    out.Put(Token::kString, line.substr(i, end - i));
    return end;
  }
  if (c == '=') {
    out.Put(Token::kPunct, "=");
    return i + 1;
  }
  auto j = i + 1;
  // A '/' ends the piece just when '>' follows: href=/a/b/> gives the value /a/b and then "/>".
  while (j < n && !IsBlank(line[j]) && line[j] != '=' && line[j] != '>' && line[j] != '"' &&
         line[j] != '\'' && !(line[j] == '/' && j + 1 < n && line[j + 1] == '>')) {
    ++j;
  }
  // A name, or a value without quotes right after '='.
  const bool value = i > 0 && line[i - 1] == '=';
  out.Put(value ? Token::kString : Token::kKey, line.substr(i, j - i));
  return j;
}

// The contents of <script> or <style> from i, up to the tag that closes them.
std::size_t Embedded(std::string_view line, std::size_t i, State& st, LineWriter& out) {
  // Needs st.Embedded set; ScanMarkup checks it before calling.
  const Language& inner = *st.Embedded;
  const bool css = inner.Kind == Scanner::kCss;
  // The closing tag is found first and the inner scanner gets just the part before it, so a string
  // or comment left open in the script cannot swallow "</script".
  const auto close = FindNoCase(line, css ? "</style" : "</script", i);
  const auto end = close == std::string_view::npos ? line.size() : close;
  if (end > i) {
    const auto part = line.substr(i, end - i);
    if (css) {
      ScanCss(inner, part, st, out);
    } else {
      ScanCode(inner, part, st, out);
    }
  }
  // The result points at the '<', which Text then reads as an ordinary closing tag. If the tag
  // stands right at i, no character is consumed, but the change of Place keeps ScanMarkup's loop
  // going.
  if (close != std::string_view::npos) {
    st.Place = Place::kText;
    st.Embedded = nullptr;
    // Drops whatever the script left open, such as a template string without its end.
    st.Open = State::Carry::kNone;
  }
  return end;
}

// CSS: the name of a property, selector or function from i (letters, digits, '-', '_').
std::size_t CssNameEnd(std::string_view line, std::size_t i) {
  while (i < line.size() && (IsNameChar(line[i]) || line[i] == '-')) ++i;
  return i;
}

// The index must lie inside the line. "-5px" starts no name, because a digit follows the dash;
// callers treat it as a number.
bool CssNameStart(std::string_view line, std::size_t i) {
  const char c = line[i];
  if (IsNameStart(c)) return true;
  // -webkit-box, --custom
  return c == '-' && i + 1 < line.size() && (IsNameStart(line[i + 1]) || line[i + 1] == '-');
}

}  // namespace

// Place picks the reader of the next piece, and that reader may change Place, so <b>x</b> goes
// from text to tag and back twice. Place survives the line's end, which lets tags, comments and
// scripts span lines.
void ScanMarkup(const Language& lang, std::string_view line, State& st, LineWriter& out) {
  std::size_t i = 0;
  while (i < line.size()) {
    switch (st.Place) {
      case Place::kComment:
        i = Comment(line, i, i, st, out);
        break;
      case Place::kEmbedded:
        if (st.Embedded == nullptr) {
          st.Place = Place::kText;
        } else {
          i = Embedded(line, i, st, out);
        }
        break;
      case Place::kTag:
        i = Tag(line, i, st, out);
        break;
      case Place::kText:
        i = Text(lang, line, i, st, out);
        break;
    }
  }
}

// Colours depend on where a name stands: "a" is a tag in a selector, a key before a property's
// colon and plain in its value. Depth is carried between lines; the flags below belong to one
// call.
void ScanCss(const Language& lang, std::string_view line, State& st, LineWriter& out) {
  const auto n = line.size();
  std::size_t i = 0;
  if (st.Open == State::Carry::kBlockComment) i = BlockComment(lang, line, 0, 0, st, out);
  bool value = false;   // after a property's ':'
  bool atRule = false;  // after "@media" and the like, up to its '{' or ';'
  // Whether a name at i is in a declaration (inside braces, and no '{' before the next ';'),
  // found again only after passing the character that answered it, so a line is read once.
  bool known = false;
  std::size_t stop = 0;
  char stopChar = '\0';
  const auto inDeclaration = [&](std::size_t at) {
    // Outside braces everything is a selector. Inside, the next of "{;}" tells: "a:hover {" within
    // @media is a selector, "color: red;" a declaration. If the line has none of them, a
    // declaration is assumed.
    if (st.Depth == 0) return false;
    if (!known || stop < at) {
      known = true;
      stop = line.find_first_of("{;}", at);
      stopChar = stop == std::string_view::npos ? '\0' : line[stop];
      if (stop == std::string_view::npos) stop = n;
    }
    return stopChar != '{';
  };
  while (i < n) {
    const char c = line[i];
    const char next = i + 1 < n ? line[i + 1] : '\0';
    if (IsBlank(c)) {
      const auto j = SkipBlanks(line, i);
      out.Blank(line.substr(i, j - i));
      i = j;
      continue;
    }
    if (StartsAt(line, i, lang.BlockOpen)) {
      i = BlockComment(lang, line, i, i + 2, st, out);
      continue;
    }
    if (c == '"' || c == '\'') {
      const auto end = FindStringEnd(line, i + 1, c, false, true).End;
      out.Put(Token::kString, line.substr(i, end - i));
      i = end;
      continue;
    }
    if (c == '{' || c == '}' || c == ';') {
      // The cap keeps endless opening braces from overflowing Depth, and the floor keeps a stray
      // '}' from making it negative, which the Depth == 0 test would miss.
      if (c == '{') st.Depth = std::min(st.Depth + 1, 1 << 20);
      if (c == '}') st.Depth = std::max(st.Depth - 1, 0);
      value = false;
      atRule = false;
      out.Put(Token::kPunct, line.substr(i, 1));
      ++i;
      continue;
    }
    if ((c == '@' || c == '!') && IsNameStart(next)) {
      const auto j = CssNameEnd(line, i + 1);
      out.Put(Token::kKeyword, line.substr(i, j - i));  // @media, !important
      // "!important" leaves atRule as it was, so the value around it is read on as before.
      atRule = atRule || c == '@';
      i = j;
      continue;
    }
    if (atRule) {
      // (max-width: 600px): a feature and its value.
      std::size_t j = i + 1;
      Token token = Token::kPunct;
      if (IsDigit(c) || ((c == '.' || c == '-') && IsDigit(next))) {
        // Scanning starts after the first character, because NumberEnd does not accept a leading
        // '-' and would return the same index.
        j = NumberEnd(line, i + 1, false);
        token = Token::kNumber;
      } else if (CssNameStart(line, i)) {
        j = CssNameEnd(line, i);
        const auto k = SkipBlanks(line, j);
        // In "screen and (max-width: 600px)" the colon makes max-width a key, while screen and
        // "and" stay plain.
        token = k < n && line[k] == ':' ? Token::kKey : Token::kPlain;
      }
      out.Put(token, line.substr(i, j - i));
      i = j;
      continue;
    }
    const bool declaration = value || inDeclaration(i);
    std::size_t j = i + 1;
    Token token = Token::kPunct;
    if (!declaration) {
      // The mark and its name form one piece. The same '#' within a declaration starts a colour
      // instead, which is why `declaration` is settled first.
      if ((c == '.' || c == '#') && i + 1 < n && CssNameStart(line, i + 1)) {
        j = CssNameEnd(line, i + 1);
        token = Token::kType;  // .class, #id
      } else if (c == ':') {
        j = i + 1;
        while (j < n && line[j] == ':') ++j;
        // If no name follows, the run of colons is written as punctuation.
        if (j < n && CssNameStart(line, j)) {
          j = CssNameEnd(line, j);
          token = Token::kKeyword;  // :hover, ::before
        }
      } else if (CssNameStart(line, i)) {
        j = CssNameEnd(line, i);
        token = Token::kTag;
      }
    } else if (c == '#' && i + 1 < n && IsNameChar(next)) {
      j = CssNameEnd(line, i + 1);
      token = Token::kNumber;  // a colour
    } else if (IsDigit(c) || ((c == '.' || c == '-' || c == '+') && IsDigit(next))) {
      j = NumberEnd(line, i + 1, false);
      if (j < n && line[j] == '%') ++j;
      token = Token::kNumber;
    } else if (CssNameStart(line, i)) {
      j = CssNameEnd(line, i);
      // In "color: rgb(0, 0, 0)" the name before the colon is a key, and rgb is a function because
      // '(' touches it.
      token = !value ? Token::kKey : (j < n && line[j] == '(') ? Token::kFunction : Token::kPlain;
    } else if (c == ':' && !value) {
      // Holds until ';' or a brace, so a later colon in the same value is mere punctuation.
      value = true;
    }
    out.Put(token, line.substr(i, j - i));
    i = j;
  }
}

}  // namespace ui::highlight
