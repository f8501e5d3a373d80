/*
 * Edits a text of code points with a cursor index into it, and draws the placeholder and the
 * cursor cell. Update acts only while the field is focused: a key goes through ApplyKey, which
 * changes value_ and pos_, while a blink message flips the cursor and asks for the next one.
 * Typed, pasted and set text passes through Sanitize and is cut to charLimit_. pos_ stays between
 * 0 and value_.size(), which the word, line and delete helpers rely on.
 */
#include "term/edit_field.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "term/ansi.h"
#include "term/key.h"

namespace term {

namespace {

constexpr auto kBlinkInterval = std::chrono::milliseconds(530);

// Gives each field its own id, so a blink message can be matched to the field that asked for it.
std::atomic<int> g_next_id{1};

// Word motions stop at spaces and line breaks alike.
bool IsSpace(char32_t c) {
  return c == U' ' || c == U'\n';
}

bool IsAltRune(const KeyMsg& k, char c) {
  return k.Alt && k.Type == KeyType::kRunes && k.Runes.size() == 1 && k.Runes[0] == c;
}

}  // namespace

std::u32string DecodeText(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    i += DecodeRune(s, i, &cp);
    out.push_back(cp);
  }
  return out;
}

std::string EncodeText(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t cp : s) AppendRune(out, cp);
  return out;
}

EditField::EditField(bool multiline) : multiline_(multiline), id_(g_next_id.fetch_add(1)) {}

// Typed or pasted text made fit for the field: line ends become "\n" (a space in a one-line
// field), tabs four spaces, other control characters go.
std::u32string EditField::Sanitize(std::u32string_view in) const {
  std::u32string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char32_t c = in[i];
    // The pair counts as one line end, made by the \n that follows, while a lone \r makes its own:
    // a\r\nb\rc becomes a\nb\nc.
    if (c == U'\r' && i + 1 < in.size() && in[i + 1] == U'\n') continue;
    if (c == U'\n' || c == U'\r') {
      out.push_back(multiline_ ? U'\n' : U' ');
    } else if (c == U'\t') {
      out.append(U"    ");
    } else if (c >= 0x20 && c != 0x7f) {
      out.push_back(c);
    }
  }
  return out;
}

// Counts code points, not bytes or cells; zero or less lifts the limit. Text past a new, smaller
// limit is cut off at the end.
void EditField::SetCharLimit(int limit) {
  Change([&] {
    charLimit_ = limit > 0 ? limit : 0;
    if (charLimit_ > 0 && value_.size() > static_cast<std::size_t>(charLimit_)) {
      value_.resize(static_cast<std::size_t>(charLimit_));
      pos_ = std::min(pos_, value_.size());
    }
  });
}

void EditField::SetWidth(int cells) {
  Change([&] { width_ = cells > 0 ? cells : 0; });
}

std::string EditField::Value() const {
  return EncodeText(value_);
}

// The cursor keeps its index, or goes to the end if the new text is shorter than that.
void EditField::SetValue(std::string_view value) {
  Change([&] {
    value_ = Sanitize(DecodeText(value));
    if (charLimit_ > 0 && value_.size() > static_cast<std::size_t>(charLimit_)) {
      value_.resize(static_cast<std::size_t>(charLimit_));
    }
    pos_ = std::min(pos_, value_.size());
  });
}

void EditField::SetCursor(int pos) {
  Change([&] {
    pos_ = static_cast<std::size_t>(std::clamp(pos, 0, static_cast<int>(value_.size())));
  });
}

Cmd EditField::Focus() {
  Change([&] {
    focused_ = true;
    cursorHidden_ = false;
  });
  return NextBlink();
}

void EditField::Blur() {
  Change([&] { focused_ = false; });
}

Cmd EditField::Blink() {
  return [] { return Msg(CursorBlinkStartMsg{}); };
}

// Raising the tag makes a timer still pending stale: Update drops its message, as the tags differ.
// Without this, each editing key would add another chain and the cursor would flip out of step.
Cmd EditField::NextBlink() {
  const int id = id_;
  const int tag = ++tag_;
  return After(kBlinkInterval, CursorBlinkMsg{id, tag});
}

Cmd EditField::Update(const Msg& msg) {
  // Blurred, it shows no cursor: a blink step that reaches it ends its chain here.
  if (!focused_) return {};
  if (msg.Is<CursorBlinkStartMsg>()) return NextBlink();
  if (const auto* blink = msg.As<CursorBlinkMsg>()) {
    if (blink->Id != id_ || blink->Tag != tag_) return {};
    // Flipped even while the cursor is not drawn, so the phase is right once it is again.
    cursorHidden_ = !cursorHidden_;
    if (CursorDrawn()) ++revision_;
    return NextBlink();
  }
  const auto* key = msg.As<KeyMsg>();
  if (key == nullptr) return {};
  const Look before = Snapshot();
  if (!ApplyKey(*key)) return {};  // not an editing key: the cursor keeps blinking as it was
  Reposition();
  // The cursor stays solid while the user types; blinking starts again after a pause.
  cursorHidden_ = false;
  CountIfChanged(before);
  return NextBlink();
}

// Returns whether the key belongs to the field, not whether anything changed: Backspace at the
// start still gives true, and Update restarts the blinking. Paste is tested first, so pasted text
// goes in even if Alt is set; typed Alt characters other than b, f and d are refused.
bool EditField::ApplyKey(const KeyMsg& k) {
  if (k.Type == KeyType::kRunes && k.Paste) {
    Insert(Sanitize(DecodeText(k.Runes)));
  } else if (IsAltRune(k, 'b')) {
    pos_ = WordStartBefore(pos_);
  } else if (IsAltRune(k, 'f')) {
    pos_ = WordEndAfter(pos_);
  } else if (IsAltRune(k, 'd')) {
    DeleteForward(WordEndAfter(pos_) - pos_);
  } else if (k.Type == KeyType::kRunes && !k.Alt) {
    Insert(Sanitize(DecodeText(k.Runes)));
  } else if (multiline_ && ((k.Type == KeyType::kEnter && k.Alt) || k.Type == KeyType::kCtrlJ)) {
    Insert(U"\n");
  } else {
    switch (k.Type) {
      case KeyType::kBackspace:
      case KeyType::kCtrlH:
        DeleteBack(k.Alt ? pos_ - WordStartBefore(pos_) : 1);
        break;
      case KeyType::kCtrlW:
        DeleteBack(pos_ - WordStartBefore(pos_));
        break;
      case KeyType::kDelete:
      case KeyType::kCtrlD:
        DeleteForward(k.Alt ? WordEndAfter(pos_) - pos_ : 1);
        break;
      case KeyType::kLeft:
      case KeyType::kCtrlB:
        if (k.Alt || k.Ctrl) {
          pos_ = WordStartBefore(pos_);
        } else if (pos_ > 0) {
          --pos_;
        }
        break;
      case KeyType::kRight:
      case KeyType::kCtrlF:
        if (k.Alt || k.Ctrl) {
          pos_ = WordEndAfter(pos_);
        } else if (pos_ < value_.size()) {
          ++pos_;
        }
        break;
      case KeyType::kHome:
      case KeyType::kEnd:
        // The owner of a multi-line field moves through its own content with these.
        if (multiline_) return false;
        pos_ = k.Type == KeyType::kHome ? 0 : value_.size();
        break;
      case KeyType::kCtrlA:
        pos_ = LineStart(pos_);
        break;
      case KeyType::kCtrlE:
        pos_ = LineEnd(pos_);
        break;
      case KeyType::kCtrlK:
        // At the end of a line it takes the line break, joining the next line.
        DeleteForward(pos_ == LineEnd(pos_) ? 1 : LineEnd(pos_) - pos_);
        break;
      case KeyType::kCtrlU:
        DeleteBack(pos_ - LineStart(pos_));
        break;
      default:
        return false;
    }
  }
  return true;
}

// Text beyond the limit is dropped from its end: with a limit of 10 and 8 characters held, a paste
// of 5 inserts 2. The min keeps the unsigned subtraction from wrapping.
void EditField::Insert(std::u32string_view text) {
  if (charLimit_ > 0) {
    const auto room = static_cast<std::size_t>(charLimit_) -
                      std::min(value_.size(), static_cast<std::size_t>(charLimit_));
    text = text.substr(0, room);
  }
  value_.insert(pos_, text);
  pos_ += text.size();
}

void EditField::DeleteBack(std::size_t n) {
  n = std::min(n, pos_);
  value_.erase(pos_ - n, n);
  pos_ -= n;
}

void EditField::DeleteForward(std::size_t n) {
  n = std::min(n, value_.size() - pos_);
  value_.erase(pos_, n);
}

// Skips the spaces before pos first, then the word before them: in "foo bar " it goes from 8 to 4.
std::size_t EditField::WordStartBefore(std::size_t pos) const {
  while (pos > 0 && IsSpace(value_[pos - 1])) --pos;
  while (pos > 0 && !IsSpace(value_[pos - 1])) --pos;
  return pos;
}

std::size_t EditField::WordEndAfter(std::size_t pos) const {
  while (pos < value_.size() && IsSpace(value_[pos])) ++pos;
  while (pos < value_.size() && !IsSpace(value_[pos])) ++pos;
  return pos;
}

// The search starts at pos - 1, since a break at pos ends the current line: in ab\ncd position 2
// gives 0 and position 3 gives 3. At 0 that subtraction would wrap.
std::size_t EditField::LineStart(std::size_t pos) const {
  const auto nl = pos == 0 ? std::u32string::npos : value_.rfind(U'\n', pos - 1);
  return nl == std::u32string::npos ? 0 : nl + 1;
}

// A pos already on a break is returned as it is, which is how Ctrl+K knows it stands at a line's
// end.
std::size_t EditField::LineEnd(std::size_t pos) const {
  const auto nl = value_.find(U'\n', pos);
  return nl == std::u32string::npos ? value_.size() : nl;
}

// Keeps only whole characters that fit: a width of 3 leaves one of two double-width characters. A
// width of 0 means no limit.
std::u32string EditField::ShownPlaceholder() const {
  std::u32string ph = DecodeText(placeholder_);
  if (width_ > 0) {
    std::size_t n = 0;
    int cells = 0;
    while (n < ph.size() && cells + RuneWidth(ph[n]) <= width_) cells += RuneWidth(ph[n++]);
    ph.resize(n);
  }
  return ph;
}

bool EditField::CursorDrawn() const {
  // An empty value shows the placeholder with the cursor on its first character, if any fits.
  return focused_ && (!value_.empty() || placeholder_.empty() || !ShownPlaceholder().empty());
}

std::string EditField::PlaceholderView() const {
  std::string out = promptStyle_.Render(prompt_);
  const std::u32string ph = ShownPlaceholder();
  // The cursor takes the place of the first character instead of a cell of its own, so the
  // placeholder doesn't shift when focus comes or goes.
  if (focused_ && !ph.empty()) {
    const auto first = EncodeText(std::u32string_view(ph).substr(0, 1));
    out += CursorShown() ? cursorStyle_.Render(first) : placeholderStyle_.Render(first);
    out += placeholderStyle_.Render(EncodeText(std::u32string_view(ph).substr(1)));
  } else {
    out += placeholderStyle_.Render(EncodeText(ph));
  }
  return out;
}

// Past the last character there is nothing under the cursor, so a space gives it a cell to show
// in.
std::string EditField::CursorCell(std::u32string_view under) const {
  const std::string text = under.empty() ? std::string(" ") : EncodeText(under.substr(0, 1));
  return CursorShown() ? cursorStyle_.Render(text) : textStyle_.Render(text);
}

}  // namespace term
