/*
 * Builds styled blocks of terminal text. Builder methods change and return a copy, so a style
 * shared by several callers is not altered through them, and sizes are clamped as they are stored.
 * Render first settles the lines and their cell widths, wrapping when a width is set, then builds
 * the escape prefixes once, and last writes the rows from top border to bottom. In Render, lines
 * and widths run in parallel: each path must add exactly one width per line, or the right-hand
 * padding goes wrong.
 */
#include "term/style.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "term/ansi.h"
#include "term/text.h"
#include "term/wrap.h"

namespace term {

namespace {

struct BorderGlyphs {
  std::string_view TopLeft, TopRight, BottomLeft, BottomRight, Horizontal, Vertical;
};

constexpr BorderGlyphs kRounded{"╭", "╮", "╰", "╯", "─", "│"};
constexpr BorderGlyphs kSquare{"┌", "┐", "└", "┘", "─", "│"};

// No parameters must give no sequence at all, because \x1b[m with nothing in it is itself a reset.
// "1;3" becomes \x1b[1;3m.
std::string Sgr(const std::string& params) {
  return params.empty() ? std::string() : "\x1b[" + params + "m";
}

// An empty p is skipped because a stray ';' would leave an empty parameter, which terminals read
// as 0, a reset.
void AddParam(std::string& params, std::string_view p) {
  if (p.empty()) return;
  if (!params.empty()) params += ';';
  params += p;
}

// Sizes are saturated here so that no arithmetic on them can overflow and no absurd request can
// ask for gigabytes; no terminal is this large.
constexpr int kMaxCells = 1 << 16;

int Clamp(int n) {
  return std::clamp(n, 0, kMaxCells);
}

void AppendSpaces(std::string& out, int n) {
  if (n > 0) out.append(static_cast<std::size_t>(n), ' ');
}

// Text with the style's attributes; an inner reset is followed by the attributes again so that
// pieces rendered in their own styles do not switch this style off.
void AppendStyled(std::string& out, std::string_view line, const std::string& on) {
  if (on.empty() || line.empty()) {
    out += line;
    return;
  }
  out += on;
  std::size_t start = 0;
  // start marks the first byte not yet copied. With on = \x1b[1m, the line a\x1b[0mb becomes
  // \x1b[1ma\x1b[0m\x1b[1mb\x1b[0m, so b stays bold.
  for (std::size_t i = line.find('\x1b'); i != std::string_view::npos; i = line.find('\x1b', i)) {
    const auto len = EscapeLength(line, i);
    if (IsSgrReset(line.substr(i, len))) {
      out.append(line.substr(start, i + len - start));
      out += on;
      start = i + len;
    }
    i += len;
  }
  out.append(line.substr(start));
  out += "\x1b[0m";
}

// Blanks carry the background only, so strikethrough and reverse do not run across the padding.
// When n is 0 not even the colour codes are written.
void AppendBlank(std::string& out, int n, const std::string& bg_on) {
  if (n <= 0) return;
  if (bg_on.empty()) {
    AppendSpaces(out, n);
    return;
  }
  out += bg_on;
  AppendSpaces(out, n);
  out += "\x1b[0m";
}

void AppendRepeated(std::string& out, std::string_view glyph, int n) {
  for (int i = 0; i < n; ++i) out += glyph;
}

}  // namespace

Style Style::Foreground(std::string_view hex) const {
  Style s = *this;
  s.fg_ = ParseHex(hex);
  return s;
}
Style Style::Background(std::string_view hex) const {
  Style s = *this;
  s.bg_ = ParseHex(hex);
  return s;
}
Style Style::Bold(bool on) const {
  Style s = *this;
  s.bold_ = on;
  return s;
}
Style Style::Italic(bool on) const {
  Style s = *this;
  s.italic_ = on;
  return s;
}
Style Style::Strikethrough(bool on) const {
  Style s = *this;
  s.strike_ = on;
  return s;
}
Style Style::Reverse(bool on) const {
  Style s = *this;
  s.reverse_ = on;
  return s;
}
Style Style::Border(BorderKind kind) const {
  Style s = *this;
  s.border_ = kind;
  return s;
}
Style Style::BorderForeground(std::string_view hex) const {
  Style s = *this;
  s.borderFg_ = ParseHex(hex);
  return s;
}
Style Style::Padding(int all) const {
  return Padding(all, all, all, all);
}
Style Style::Padding(int vertical, int horizontal) const {
  return Padding(vertical, horizontal, vertical, horizontal);
}
Style Style::Padding(int top, int right, int bottom, int left) const {
  Style s = *this;
  s.padTop_ = Clamp(top);
  s.padRight_ = Clamp(right);
  s.padBottom_ = Clamp(bottom);
  s.padLeft_ = Clamp(left);
  return s;
}
Style Style::PaddingTop(int n) const {
  return Padding(n, padRight_, padBottom_, padLeft_);
}
Style Style::PaddingRight(int n) const {
  return Padding(padTop_, n, padBottom_, padLeft_);
}
Style Style::PaddingBottom(int n) const {
  return Padding(padTop_, padRight_, n, padLeft_);
}
Style Style::PaddingLeft(int n) const {
  return Padding(padTop_, padRight_, padBottom_, n);
}
Style Style::Width(int cells) const {
  Style s = *this;
  s.width_ = Clamp(cells);
  return s;
}
Style Style::Height(int rows) const {
  Style s = *this;
  s.height_ = Clamp(rows);
  return s;
}

int Style::HorizontalFrame() const {
  return padLeft_ + padRight_ + HorizontalBorder();
}
int Style::VerticalFrame() const {
  return padTop_ + padBottom_ + VerticalBorder();
}

std::string Style::Render(std::string_view text) const {
  return Render(text, DefaultProfile());
}

std::string Style::Render(std::string_view text, Profile profile) const {
  // Declared at this level because text may become a view into it, and lines are views into text
  // in turn, so it has to live until the rows are written.
  std::string normalized;
  if (std::any_of(text.begin(), text.end(), [](char c) { return c == '\t' || c == '\r'; })) {
    normalized = NormalizeText(text);
    text = normalized;
  }
  // Lines are views into the text, or into wrapped pieces kept alive beside them.
  auto lines = SplitLineViews(text);
  std::vector<int> widths;
  widths.reserve(lines.size());
  std::vector<std::string> pieces;

  int inner;
  // With width_ 20 and side padding 2 + 2, inner is 16. With width_ 3 it would be -1 and becomes
  // 1, so the block is then 5 cells wide, more than was asked for.
  if (width_ > 0) {
    // Too narrow for the padding: keep one cell of text rather than fail.
    inner = std::max(1, width_ - padLeft_ - padRight_);
    constexpr std::size_t kFromText = static_cast<std::size_t>(-1);
    // Wrapped rows are noted by index, not by view: pieces can reallocate as it grows, and moving
    // a short string moves the characters stored inside it, which would leave earlier views
    // dangling.
    std::vector<std::pair<std::string_view, std::size_t>> rows;  // text view, or piece index
    rows.reserve(lines.size());
    for (const auto line : lines) {
      const int w = term::Width(line);
      if (w <= inner) {
        rows.emplace_back(line, kFromText);
        widths.push_back(w);
        continue;
      }
      for (auto& piece : WrapLine(line, inner)) {
        int pw = term::Width(piece);
        // A piece may not exceed inner, or the fill computed as inner - widths[i] would turn
        // negative and eat into the right padding. A two-cell character against inner 1 is cut to
        // nothing, and blanks fill its row.
        if (pw > inner) {
          piece = Truncate(piece, inner);
          pw = term::Width(piece);
        }
        rows.emplace_back(std::string_view(), pieces.size());
        pieces.push_back(std::move(piece));
        widths.push_back(pw);
      }
    }
    lines.clear();
    for (const auto& [view, piece] : rows) {
      lines.push_back(piece == kFromText ? view : std::string_view(pieces[piece]));
    }
  } else {
    inner = 0;
    for (const auto line : lines) {
      widths.push_back(term::Width(line));
      inner = std::max(inner, widths.back());
    }
  }

  std::string params;
  if (bold_) AddParam(params, "1");
  if (italic_) AddParam(params, "3");
  if (reverse_) AddParam(params, "7");
  if (strike_) AddParam(params, "9");
  if (fg_) AddParam(params, ColorParams(*fg_, profile, false));
  if (bg_) AddParam(params, ColorParams(*bg_, profile, true));
  const std::string on = Sgr(params);
  // Kept apart from on because padding is drawn with the background alone.
  const std::string bg_on = bg_ ? Sgr(ColorParams(*bg_, profile, true)) : std::string();
  const std::string border_on =
      borderFg_ ? Sgr(ColorParams(*borderFg_, profile, false)) : std::string();
  const std::string border_off = border_on.empty() ? "" : "\x1b[0m";

  const int block_w = padLeft_ + inner + padRight_;
  const int content_rows = padTop_ + static_cast<int>(lines.size()) + padBottom_;
  // A larger height_ adds blank rows below the text, inside the border. With padTop_ 1, two lines
  // and padBottom_ 1 there are 4 rows; height_ 6 makes rows 3 to 5 blank.
  const int rows = std::max(content_rows, height_);
  const BorderGlyphs* glyphs = border_ == BorderKind::kRounded  ? &kRounded
                               : border_ == BorderKind::kSquare ? &kSquare
                                                                : nullptr;

  std::string out;
  out.reserve(text.size() + static_cast<std::size_t>((rows + 2) * (block_w + 16)));
  std::string left_edge, right_edge;
  if (glyphs != nullptr) {
    left_edge = border_on + std::string(glyphs->Vertical) + border_off;
    right_edge = left_edge;
    out += border_on;
    out += glyphs->TopLeft;
    AppendRepeated(out, glyphs->Horizontal, block_w);
    out += glyphs->TopRight;
    out += border_off;
    out += '\n';
  }
  for (int row = 0; row < rows; ++row) {
    // Line feeds go between rows and never after the last, so measuring the result with Height
    // gives the true row count.
    if (row > 0) out += '\n';
    out += left_edge;
    const int index = row - padTop_;
    if (index >= 0 && index < static_cast<int>(lines.size())) {
      const auto i = static_cast<std::size_t>(index);
      AppendBlank(out, padLeft_, bg_on);
      AppendStyled(out, lines[i], on);
      // The fill up to inner and the right padding are one run: inner 10, a line of 7 cells and
      // padRight_ 1 give 4 blanks.
      AppendBlank(out, inner - widths[i] + padRight_, bg_on);
    } else {
      AppendBlank(out, block_w, bg_on);
    }
    out += right_edge;
  }
  if (glyphs != nullptr) {
    out += '\n';
    out += border_on;
    out += glyphs->BottomLeft;
    AppendRepeated(out, glyphs->Horizontal, block_w);
    out += glyphs->BottomRight;
    out += border_off;
  }
  return out;
}

}  // namespace term
