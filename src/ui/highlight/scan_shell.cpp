// The scanner of shell scripts and console sessions.
#include <algorithm>

#include "ui/highlight/scan.h"

namespace ui::highlight {

namespace {

// Characters that end a word and stand for themselves.
bool IsBreak(char c) {
  return std::string_view(";|&<>(){}`").find(c) != std::string_view::npos;
}

bool IsShellNameStart(char c) {
  return IsAlpha(c) || c == '_';
}

bool IsSpecialParameter(char c) {
  return IsDigit(c) || std::string_view("@#?$!*-").find(c) != std::string_view::npos;
}

// $NAME, ${…}, $1, $? at i; a '$' on its own is punctuation.
std::size_t Variable(std::string_view line, std::size_t i, LineWriter& out) {
  const auto n = line.size();
  const char next = i + 1 < n ? line[i + 1] : '\0';
  std::size_t end = i + 1;
  if (next == '{') {
    const auto close = line.find('}', i + 2);
    end = close == std::string_view::npos ? n : close + 1;
  } else if (IsShellNameStart(next)) {
    end = i + 2;
    while (end < n && (IsShellNameStart(line[end]) || IsDigit(line[end]))) ++end;
  } else if (i + 1 < n && IsSpecialParameter(next)) {
    end = i + 2;
  } else {
    out.Put(Token::kPunct, line.substr(i, 1));
    return i + 1;
  }
  out.Put(Token::kVariable, line.substr(i, end - i));
  return end;
}

// A double-quoted string at i, with the variables in it coloured as such.
std::size_t DoubleQuoted(std::string_view line, std::size_t i, LineWriter& out) {
  const auto n = line.size();
  auto piece = i;
  auto j = i + 1;
  while (j < n) {
    const char c = line[j];
    if (c == '\\') {
      j = std::min(j + 2, n);
    } else if (c == '"') {
      ++j;
      out.Put(Token::kString, line.substr(piece, j - piece));
      return j;
    } else if (c == '$' && j + 1 < n &&
               (line[j + 1] == '{' || IsShellNameStart(line[j + 1]) ||
                IsSpecialParameter(line[j + 1]))) {
      out.Put(Token::kString, line.substr(piece, j - piece));
      j = Variable(line, j, out);
      piece = j;
    } else {
      ++j;
    }
  }
  out.Put(Token::kString, line.substr(piece));
  return n;
}

// NAME=value at the place of a command: the length of NAME, or 0.
std::size_t AssignedName(std::string_view word) {
  if (word.empty() || !IsShellNameStart(word.front())) return 0;
  for (std::size_t k = 1; k < word.size(); ++k) {
    if (word[k] == '=') return k;
    if (!IsShellNameStart(word[k]) && !IsDigit(word[k])) return 0;
  }
  return 0;
}

}  // namespace

void ScanShell(const Language& lang, std::string_view line, State& /*state*/, LineWriter& out) {
  const auto n = line.size();
  std::size_t i = 0;
  if (lang.Prompted) {
    // In a console session only the commands after a "$ " prompt are shell; the rest is output.
    const auto f = SkipBlanks(line, 0);
    if (!(StartsAt(line, f, "$ ") || (f + 1 == n && line[f] == '$'))) {
      out.Put(Token::kPlain, line);
      return;
    }
    out.Blank(line.substr(0, f));
    out.Put(Token::kPunct, "$");
    i = f + 1;
  }
  bool command = true;  // the next word names a command
  std::string_view previous;
  while (i < n) {
    const char c = line[i];
    if (IsBlank(c)) {
      const auto j = SkipBlanks(line, i);
      out.Blank(line.substr(i, j - i));
      i = j;
      continue;
    }
    std::string_view word;
    if (c == '#') {
      // Reached only where a word starts: inside one ("a#b", "$#") it is no comment.
      out.Put(Token::kComment, line.substr(i));
      return;
    }
    if (c == '\'') {
      const auto end = FindStringEnd(line, i + 1, '\'', false, false).End;
      out.Put(Token::kString, line.substr(i, end - i));
      i = end;
      command = false;
    } else if (c == '"') {
      i = DoubleQuoted(line, i, out);
      command = false;
    } else if (c == '$') {
      i = Variable(line, i, out);
      command = false;
    } else if (c == '\\') {
      const auto end = std::min(i + 2, n);
      out.Put(Token::kPlain, line.substr(i, end - i));
      i = end;
    } else if (IsBreak(c)) {
      out.Put(Token::kPunct, line.substr(i, 1));
      command = c != '<' && c != '>' && c != ')' && c != '}';
      ++i;
    } else {
      auto j = i;
      while (j < n && !IsBlank(line[j]) && !IsBreak(line[j]) && line[j] != '\'' && line[j] != '"' &&
             line[j] != '$' && line[j] != '\\') {
        ++j;
      }
      word = line.substr(i, j - i);
      const auto assigned = command ? AssignedName(word) : 0;
      if (assigned > 0) {
        out.Put(Token::kVariable, word.substr(0, assigned));
        out.Put(Token::kPunct, "=");
        out.Put(Token::kPlain, word.substr(assigned + 1));
        i = j;
        previous = {};
        continue;  // FOO=1 cmd: a command still follows
      }
      const Token listed = Classify(lang, word);
      Token token = Token::kPlain;
      if (listed == Token::kKeyword && (command || word == "in")) {
        token = Token::kKeyword;
      } else if (listed == Token::kType && command) {
        token = Token::kType;
      } else if (previous == "function" || (j < n && line[j] == '(')) {
        token = Token::kFunction;
      } else if (word.find_first_not_of("0123456789") == std::string_view::npos) {
        token = Token::kNumber;
      }
      out.Put(token, word);
      // After "if", "then", "do" … comes a command; after "in" and a command's name, arguments.
      command = token == Token::kKeyword && word != "in" && word != "for" && word != "case" &&
                word != "function" && word != "select";
      i = j;
    }
    previous = word;
  }
}

}  // namespace ui::highlight
