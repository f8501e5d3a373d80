/*
 * Wraps one line into rows by terminal cells, not bytes, in two passes. Wrapper gathers characters
 * into a word and counts the spaces before it; AddWord then decides whether both join the current
 * row. CarryColours runs afterwards, because it needs to know where the rows end.
 */
#include "term/wrap.h"

#include <algorithm>

#include "term/ansi.h"
#include "term/text.h"

namespace term {

namespace {

class Wrapper {
 public:
  explicit Wrapper(int width) : width_(width) {}

  void Feed(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size()) {
      const auto c = static_cast<unsigned char>(line[i]);
      if (c == 0x1b) {
        // An escape joins the word without adding to wordW_, so a colour set just before a word
        // moves to the next row with it.
        const auto len = EscapeLength(line, i);
        word_.append(line.substr(i, len));
        i += len;
      } else if (c == ' ') {
        AddWord();
        ++spaces_;
        ++i;
      } else {
        char32_t cp;
        const auto len = DecodeRune(line, i, &cp);
        word_.append(line.substr(i, len));
        wordW_ += RuneWidth(cp);
        i += len;
      }
    }
    AddWord();
    // Trailing spaces fill only the room left on the row and never open a new one.
    const int room = width_ - curW_;
    if (spaces_ > 0 && room > 0)
      cur_.append(static_cast<std::size_t>(std::min(room, spaces_)), ' ');
    lines_.push_back(std::move(cur_));
  }

  std::vector<std::string> Take() { return std::move(lines_); }

 private:
  // With width 10, "hello world" needs 5 + 1 + 5 = 11 cells, so the row breaks, the space is
  // dropped and "world" starts the next row.
  void AddWord() {
    if (wordW_ == 0) {
      // Only escape sequences, or nothing: they take no room, and pending spaces stay pending.
      cur_ += word_;
      word_.clear();
      return;
    }
    if (curW_ + spaces_ + wordW_ <= width_) {
      cur_.append(static_cast<std::size_t>(spaces_), ' ');
      cur_ += word_;
      curW_ += spaces_ + wordW_;
    } else if (curW_ > 0 && wordW_ <= width_) {
      Break();
      cur_ = word_;
      curW_ = wordW_;
    } else {
      if (curW_ > 0) {
        Break();
      } else {
        // The row is still empty, so these are the line's leading spaces; they are kept as text
        // and the word follows them.
        HardSplit(std::string(static_cast<std::size_t>(spaces_), ' '));
      }
      HardSplit(word_);
    }
    word_.clear();
    wordW_ = 0;
    spaces_ = 0;
  }

  void Break() {
    lines_.push_back(std::move(cur_));
    cur_.clear();
    curW_ = 0;
  }

  void HardSplit(std::string_view piece) {
    std::size_t i = 0;
    while (i < piece.size()) {
      if (piece[i] == '\x1b') {
        const auto len = EscapeLength(piece, i);
        cur_.append(piece.substr(i, len));
        i += len;
        continue;
      }
      char32_t cp;
      const auto len = DecodeRune(piece, i, &cp);
      const int cw = RuneWidth(cp);
      // Without the curW_ > 0 test, a character wider than the whole width would push an empty row
      // ahead of itself.
      if (curW_ > 0 && curW_ + cw > width_) Break();
      cur_.append(piece.substr(i, len));
      curW_ += cw;
      i += len;
    }
  }

  int width_;
  std::vector<std::string> lines_;
  std::string cur_;
  int curW_ = 0;
  std::string word_;
  int wordW_ = 0;
  int spaces_ = 0;
};

// Closes colours at each line end and reopens them on the next line, so every line stands alone.
void CarryColours(std::vector<std::string>& lines) {
  std::string active;
  for (auto& line : lines) {
    // active holds the colour codes since the last reset, in order, so replaying them restores the
    // state in which the previous row ended.
    std::string out = active;
    for (std::size_t i = 0; i < line.size();) {
      if (line[i] != '\x1b') {
        ++i;
        continue;
      }
      const auto len = EscapeLength(line, i);
      const auto seq = std::string_view(line).substr(i, len);
      if (IsSgrReset(seq)) {
        active.clear();
      } else if (IsSgr(seq)) {
        active.append(seq);
      }
      i += len;
    }
    if (out.empty() && active.empty()) continue;
    out += line;
    if (!active.empty()) out += "\x1b[0m";
    line = std::move(out);
  }
}

}  // namespace

std::vector<std::string> WrapLine(std::string_view line, int width) {
  if (width <= 0 || Width(line) <= width) return {std::string(line)};
  Wrapper w(width);
  w.Feed(line);
  auto lines = w.Take();
  CarryColours(lines);
  return lines;
}

}  // namespace term
