// The scanner of YAML: keys, scalars, anchors and block scalars.
#include <algorithm>

#include "ui/highlight/scan.h"

namespace ui::highlight {

namespace {

bool NumberLike(std::string_view s) {
  std::size_t k = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (k < s.size() && s[k] == '.') ++k;
  if (k >= s.size() || !IsDigit(s[k])) return false;
  return s.find_first_not_of("0123456789abcdefABCDEFxXoO._+-:") == std::string_view::npos;
}

// The colon that ends a key starting at i ("key: …", "\"a b\": …", "key:" at the end), or npos.
std::size_t KeyColon(std::string_view line, std::size_t i) {
  const auto n = line.size();
  if (i >= n || std::string_view("#[{&*!|>%@`-").find(line[i]) != std::string_view::npos) {
    return std::string_view::npos;
  }
  const auto endsKey = [&](std::size_t k) {
    return k < n && line[k] == ':' && (k + 1 == n || IsBlank(line[k + 1]));
  };
  if (line[i] == '"' || line[i] == '\'') {
    const auto e = FindStringEnd(line, i + 1, line[i], false, line[i] == '"');
    return e.Closed && endsKey(e.End) ? e.End : std::string_view::npos;
  }
  for (auto k = i; k < n; ++k) {
    if (endsKey(k)) return k;
    if (line[k] == '#' && IsBlank(line[k - 1])) break;  // k > i: line[i] is no '#'
  }
  return std::string_view::npos;
}

// Colours a value (or the rest of a line) from i.
void Value(const Language& lang, std::string_view line, std::size_t i, int column, State& st,
           LineWriter& out) {
  const auto n = line.size();
  int flow = 0;  // brackets open: [a, b] or {a: 1}
  while (i < n) {
    const char c = line[i];
    if (IsBlank(c)) {
      const auto j = SkipBlanks(line, i);
      out.Blank(line.substr(i, j - i));
      i = j;
      continue;
    }
    if (c == '#' && (i == 0 || IsBlank(line[i - 1]))) {
      out.Put(Token::kComment, line.substr(i));
      return;
    }
    if (c == '"' || c == '\'') {
      const auto end = FindStringEnd(line, i + 1, c, false, c == '"').End;
      const bool key = flow > 0 && end < n && line[end] == ':';
      out.Put(key ? Token::kKey : Token::kString, line.substr(i, end - i));
      i = end;
      continue;
    }
    if (c == '&' || c == '*' || c == '!') {
      auto j = i + 1;
      while (j < n && !IsBlank(line[j]) && line[j] != ',' && line[j] != ']' && line[j] != '}') ++j;
      out.Put(Token::kMeta, line.substr(i, j - i));
      i = j;
      continue;
    }
    if ((c == '|' || c == '>') && flow == 0) {
      // A block scalar: the lines indented deeper than its key are its text.
      auto j = i + 1;
      while (j < n && (line[j] == '-' || line[j] == '+' || IsDigit(line[j]))) ++j;
      out.Put(Token::kPunct, line.substr(i, j - i));
      st.YamlBlock = column;
      i = j;
      continue;
    }
    if (c == '[' || c == '{' || c == ']' || c == '}' || c == ',' || (c == ':' && flow > 0)) {
      if (c == '[' || c == '{') ++flow;
      if ((c == ']' || c == '}') && flow > 0) --flow;
      out.Put(Token::kPunct, line.substr(i, 1));
      ++i;
      continue;
    }
    // A plain scalar: up to a comment, or inside brackets up to the next separator.
    auto j = i;
    while (j < n) {
      const char d = line[j];
      if (d == '#' && IsBlank(line[j - 1])) break;  // j > 0: a '#' at 0 is a comment
      if (flow > 0 && (d == ',' || d == ']' || d == '}' ||
                       (d == ':' && (j + 1 == n || IsBlank(line[j + 1]))))) {
        break;
      }
      ++j;
    }
    auto end = j;
    while (end > i && IsBlank(line[end - 1])) --end;
    if (end == i) end = i + 1;  // never stand still
    const auto scalar = line.substr(i, end - i);
    Token token = Token::kString;
    if (flow > 0 && j < n && line[j] == ':') {
      token = Token::kKey;
    } else if (Classify(lang, scalar) == Token::kConstant) {
      token = Token::kConstant;
    } else if (NumberLike(scalar)) {
      token = Token::kNumber;
    }
    out.Put(token, scalar);
    i = end;
  }
}

}  // namespace

void ScanYaml(const Language& lang, std::string_view line, State& st, LineWriter& out) {
  const auto n = line.size();
  const auto first = SkipBlanks(line, 0);
  if (st.YamlBlock >= 0) {
    if (first == n || static_cast<int>(first) > st.YamlBlock) {
      out.Put(Token::kString, line);
      return;
    }
    st.YamlBlock = -1;
  }
  out.Blank(line.substr(0, first));
  auto i = first;
  if (first == 0 && (line.starts_with("---") || line.starts_with("..."))) {
    out.Put(Token::kPunct, line.substr(0, 3));
    i = 3;
  }
  while (i < n && line[i] == '-' && (i + 1 == n || IsBlank(line[i + 1]))) {
    out.Put(Token::kPunct, "-");
    const auto j = SkipBlanks(line, i + 1);
    out.Blank(line.substr(i + 1, j - i - 1));
    i = j;
  }
  // Counted in bytes, as the indentation that follows is.
  int column = static_cast<int>(std::min<std::size_t>(first, 1 << 20));
  const auto colon = KeyColon(line, i);
  if (colon != std::string_view::npos) {
    column = static_cast<int>(std::min<std::size_t>(i, 1 << 20));
    out.Put(Token::kKey, line.substr(i, colon - i));
    out.Put(Token::kPunct, ":");
    i = colon + 1;
  }
  Value(lang, line, i, column, st, out);
}

}  // namespace ui::highlight
