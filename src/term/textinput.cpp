#include "term/textinput.h"

#include <atomic>
#include <chrono>

#include "term/ansi.h"
#include "term/key.h"

namespace term {

namespace {

constexpr auto kBlinkInterval = std::chrono::milliseconds(530);

std::atomic<int> g_next_id{1};

std::u32string Decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    i += DecodeRune(s, i, &cp);
    out.push_back(cp);
  }
  return out;
}

std::string Encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t cp : s) AppendRune(out, cp);
  return out;
}

// Typed or pasted text made fit for one line: line ends become spaces, tabs four spaces, other
// control characters go.
std::u32string Sanitize(std::u32string_view in) {
  std::u32string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char32_t c = in[i];
    if (c == U'\r' && i + 1 < in.size() && in[i + 1] == U'\n') continue;
    if (c == U'\n' || c == U'\r') {
      out.push_back(U' ');
    } else if (c == U'\t') {
      out.append(U"    ");
    } else if (c >= 0x20 && c != 0x7f) {
      out.push_back(c);
    }
  }
  return out;
}

bool IsSpace(char32_t c) {
  return c == U' ';
}

int Cells(std::u32string_view s) {
  int w = 0;
  for (char32_t c : s) w += RuneWidth(c);
  return w;
}

bool IsAltRune(const KeyMsg& k, char c) {
  return k.Alt && k.Type == KeyType::kRunes && k.Runes.size() == 1 && k.Runes[0] == c;
}

}  // namespace

TextInput::TextInput() : id_(g_next_id.fetch_add(1)) {}

void TextInput::SetCharLimit(int limit) {
  const Look before = Snapshot();
  charLimit_ = limit > 0 ? limit : 0;
  if (charLimit_ > 0 && value_.size() > static_cast<std::size_t>(charLimit_)) {
    value_.resize(static_cast<std::size_t>(charLimit_));
    pos_ = std::min(pos_, value_.size());
  }
  Reposition();
  CountIfChanged(before);
}

void TextInput::SetWidth(int cells) {
  const Look before = Snapshot();
  width_ = cells > 0 ? cells : 0;
  Reposition();
  CountIfChanged(before);
}

std::string TextInput::Value() const {
  return Encode(value_);
}

void TextInput::SetValue(std::string_view value) {
  const Look before = Snapshot();
  value_ = Sanitize(Decode(value));
  if (charLimit_ > 0 && value_.size() > static_cast<std::size_t>(charLimit_)) {
    value_.resize(static_cast<std::size_t>(charLimit_));
  }
  pos_ = std::min(pos_, value_.size());
  Reposition();
  CountIfChanged(before);
}

void TextInput::SetCursor(int pos) {
  const Look before = Snapshot();
  pos_ = static_cast<std::size_t>(std::clamp(pos, 0, static_cast<int>(value_.size())));
  Reposition();
  CountIfChanged(before);
}

Cmd TextInput::Focus() {
  const Look before = Snapshot();
  focused_ = true;
  cursorHidden_ = false;
  CountIfChanged(before);
  return NextBlink();
}

void TextInput::Blur() {
  const Look before = Snapshot();
  focused_ = false;
  CountIfChanged(before);
}

Cmd TextInput::Blink() {
  return [] { return Msg(CursorBlinkStartMsg{}); };
}

Cmd TextInput::NextBlink() {
  const int id = id_;
  const int tag = ++tag_;
  return After(kBlinkInterval, CursorBlinkMsg{id, tag});
}

Cmd TextInput::Update(const Msg& msg) {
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
  const KeyMsg& k = *key;
  const Look before = Snapshot();

  if (k.Type == KeyType::kRunes && k.Paste) {
    Insert(Sanitize(Decode(k.Runes)));
  } else if (IsAltRune(k, 'b')) {
    pos_ = WordStartBefore(pos_);
  } else if (IsAltRune(k, 'f')) {
    pos_ = WordEndAfter(pos_);
  } else if (IsAltRune(k, 'd')) {
    DeleteForward(WordEndAfter(pos_) - pos_);
  } else if (k.Type == KeyType::kRunes && !k.Alt) {
    Insert(Sanitize(Decode(k.Runes)));
  } else {
    switch (k.Type) {
      case KeyType::kBackspace:
      case KeyType::kCtrlH:
        if (k.Alt) {
          DeleteBack(pos_ - WordStartBefore(pos_));
        } else {
          DeleteBack(1);
        }
        break;
      case KeyType::kCtrlW:
        DeleteBack(pos_ - WordStartBefore(pos_));
        break;
      case KeyType::kDelete:
      case KeyType::kCtrlD:
        if (k.Alt) {
          DeleteForward(WordEndAfter(pos_) - pos_);
        } else {
          DeleteForward(1);
        }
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
      case KeyType::kCtrlA:
        pos_ = 0;
        break;
      case KeyType::kEnd:
      case KeyType::kCtrlE:
        pos_ = value_.size();
        break;
      case KeyType::kCtrlK:
        value_.erase(pos_);
        break;
      case KeyType::kCtrlU:
        value_.erase(0, pos_);
        pos_ = 0;
        break;
      default:
        return {};  // not an editing key: the cursor keeps blinking as it was
    }
  }
  Reposition();
  // The cursor stays solid while the user types; blinking starts again after a pause.
  cursorHidden_ = false;
  CountIfChanged(before);
  return NextBlink();
}

void TextInput::Insert(std::u32string_view text) {
  if (charLimit_ > 0) {
    const auto room = static_cast<std::size_t>(charLimit_) -
                      std::min(value_.size(), static_cast<std::size_t>(charLimit_));
    text = text.substr(0, room);
  }
  value_.insert(pos_, text);
  pos_ += text.size();
}

void TextInput::DeleteBack(std::size_t n) {
  n = std::min(n, pos_);
  value_.erase(pos_ - n, n);
  pos_ -= n;
}

void TextInput::DeleteForward(std::size_t n) {
  n = std::min(n, value_.size() - pos_);
  value_.erase(pos_, n);
}

std::size_t TextInput::WordStartBefore(std::size_t pos) const {
  while (pos > 0 && IsSpace(value_[pos - 1])) --pos;
  while (pos > 0 && !IsSpace(value_[pos - 1])) --pos;
  return pos;
}

std::size_t TextInput::WordEndAfter(std::size_t pos) const {
  while (pos < value_.size() && IsSpace(value_[pos])) ++pos;
  while (pos < value_.size() && !IsSpace(value_[pos])) ++pos;
  return pos;
}

void TextInput::Reposition() {
  pos_ = std::min(pos_, value_.size());
  if (width_ <= 0) {
    offset_ = 0;
    return;
  }
  offset_ = std::min(offset_, pos_);
  const std::u32string_view v = value_;
  const int cursor_cell = pos_ < v.size() ? RuneWidth(v[pos_]) : 1;
  while (offset_ < pos_ && Cells(v.substr(offset_, pos_ - offset_)) + cursor_cell > width_) {
    ++offset_;
  }
  // Use free room on the right to show more of the text on the left.
  const int end_cell = pos_ == v.size() ? 1 : 0;
  while (offset_ > 0 && Cells(v.substr(offset_ - 1)) + end_cell <= width_) --offset_;
}

std::u32string TextInput::ShownPlaceholder() const {
  std::u32string ph = Decode(placeholder_);
  if (width_ > 0) {
    std::size_t n = 0;
    int cells = 0;
    while (n < ph.size() && cells + RuneWidth(ph[n]) <= width_) cells += RuneWidth(ph[n++]);
    ph.resize(n);
  }
  return ph;
}

bool TextInput::CursorDrawn() const {
  // An empty value shows the placeholder with the cursor on its first character, if any fits.
  return focused_ && (!value_.empty() || placeholder_.empty() || !ShownPlaceholder().empty());
}

std::string TextInput::View() const {
  std::string out = promptStyle_.Render(prompt_);
  const bool show_cursor = focused_ && !cursorHidden_;
  if (value_.empty() && !placeholder_.empty()) {
    const std::u32string ph = ShownPlaceholder();
    if (focused_ && !ph.empty()) {
      const auto first = Encode(std::u32string_view(ph).substr(0, 1));
      out += show_cursor ? cursorStyle_.Render(first) : placeholderStyle_.Render(first);
      out += placeholderStyle_.Render(Encode(std::u32string_view(ph).substr(1)));
    } else {
      out += placeholderStyle_.Render(Encode(ph));
    }
    return out;
  }

  const std::u32string_view v = value_;
  std::size_t end = v.size();
  if (width_ > 0) {
    int cells = 0;
    end = offset_;
    while (end < v.size() && cells + RuneWidth(v[end]) <= width_) cells += RuneWidth(v[end++]);
    if (end < pos_) end = pos_;  // never hide the cursor's character
  }
  out += textStyle_.Render(Encode(v.substr(offset_, pos_ - offset_)));
  if (!focused_) {
    out += textStyle_.Render(Encode(v.substr(pos_, end - pos_)));
    return out;
  }
  const std::string under = pos_ < v.size() ? Encode(v.substr(pos_, 1)) : std::string(" ");
  out += show_cursor ? cursorStyle_.Render(under) : textStyle_.Render(under);
  if (pos_ < end) out += textStyle_.Render(Encode(v.substr(pos_ + 1, end - pos_ - 1)));
  return out;
}

}  // namespace term
