/*
 * Turns terminal bytes into key messages by appending each chunk to a buffer and consuming it from
 * the front, one key or sequence at a time. Decode is the loop behind both Feed and Flush: it
 * picks a helper by the byte at hand and the one after Esc, and the helper returns an outcome with
 * the number of bytes used. A key sequence that Feed finds incomplete stays in the buffer and is
 * decoded again from its first byte next time. Between the paste marks, bytes skip key decoding
 * and gather in paste_, which lasts across calls.
 */
#include "term/input.h"

#include <algorithm>
#include <charconv>

namespace term {

namespace {

constexpr std::string_view kPasteEnd = "\x1b[201~";

// kIgnore normally drops Length bytes; with a Length of 0 it means the bytes were no sequence
// after all and must be read as Alt plus a character. The Length of kIncomplete is not used.
enum class Result { kKey, kIgnore, kIncomplete, kPasteStart };

struct Decoded {
  Decoded(Result r, std::size_t len = 0, KeyMsg k = {})
      : Outcome(r), Length(len), Key(std::move(k)) {}
  Result Outcome;
  std::size_t Length;
  KeyMsg Key;
};

// Length of the UTF-8 sequence announced by its first byte (1 for anything malformed).
std::size_t Utf8Length(unsigned char c) {
  if (c >= 0xf0 && c <= 0xf4) return 4;
  // Bytes from 0xf5 up also get here and give 1, since no UTF-8 character starts with them.
  if (c >= 0xe0) return c <= 0xef ? 3 : 1;
  if (c >= 0xc2) return 2;
  return 1;
}

bool IsContinuation(unsigned char c) {
  return (c & 0xc0) == 0x80;
}

// One key from a single byte or UTF-8 character at s[i] (not Esc).
Decoded DecodePlain(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  KeyMsg k;
  switch (c) {
    case 0x0d:
      k.Type = KeyType::kEnter;
      return {Result::kKey, 1, k};
    case 0x09:
      k.Type = KeyType::kTab;
      return {Result::kKey, 1, k};
    case 0x7f:
      k.Type = KeyType::kBackspace;
      return {Result::kKey, 1, k};
    case 0x00:
      k.Type = KeyType::kCtrlAt;
      return {Result::kKey, 1, k};
    case 0x1c:
      k.Type = KeyType::kCtrlBackslash;
      return {Result::kKey, 1, k};
    case 0x1d:
      k.Type = KeyType::kCtrlCloseBracket;
      return {Result::kKey, 1, k};
    case 0x1e:
      k.Type = KeyType::kCtrlCaret;
      return {Result::kKey, 1, k};
    case 0x1f:
      k.Type = KeyType::kCtrlUnderscore;
      return {Result::kKey, 1, k};
    default:
      break;
  }
  if (c < 0x20) {
    // Relies on kCtrlA to kCtrlZ being consecutive in KeyType: byte 0x03 is kCtrlA + 2, which is
    // kCtrlC. Esc (0x1b) must not reach this line, as it would come out as the value after kCtrlZ.
    k.Type = static_cast<KeyType>(static_cast<int>(KeyType::kCtrlA) + (c - 1));
    return {Result::kKey, 1, k};
  }
  if (c < 0x80) {
    k.Runes.assign(1, static_cast<char>(c));
    return {Result::kKey, 1, k};
  }
  const std::size_t want = Utf8Length(c);
  std::size_t have = 1;
  while (have < want && i + have < s.size() &&
         IsContinuation(static_cast<unsigned char>(s[i + have]))) {
    ++have;
  }
  // Waits only if the buffer ran out. e2 82 at the end is incomplete, but e2 82 41 is already
  // malformed: it gives one U+FFFD of length 2, and the 41 is read next as "A".
  if (have < want && i + have == s.size()) return {Result::kIncomplete};
  if (have < want || want == 1) {
    k.Runes = "\xef\xbf\xbd";  // malformed: U+FFFD for each stray byte run
  } else {
    k.Runes.assign(s.substr(i, want));
  }
  return {Result::kKey, have, k};
}

// The parameter is 1 plus a bit mask: 1 Shift, 2 Alt, 4 Ctrl, 8 Meta, which counts as Alt here. So
// 6 gives bits 5, Shift and Ctrl; 0 (missing) and 1 mean no modifier.
void ApplyModifier(KeyMsg& k, int mod) {
  if (mod < 2) return;
  const int bits = mod - 1;
  k.Shift = (bits & 1) != 0;
  k.Alt = (bits & 2) != 0 || (bits & 8) != 0;
  k.Ctrl = (bits & 4) != 0;
}

// Splits "a;b" parameters; missing values are 0.
void ParseParams(std::string_view p, int* first, int* second) {
  *first = 0;
  *second = 0;
  const auto semi = p.find(';');
  const auto a = p.substr(0, semi);
  // from_chars leaves its target alone when there are no digits or the number does not fit, so the
  // zeros set above stand: ";5" gives 0 and 5.
  std::from_chars(a.data(), a.data() + a.size(), *first);
  if (semi != std::string_view::npos) {
    const auto b = p.substr(semi + 1);
    std::from_chars(b.data(), b.data() + b.size(), *second);
  }
}

bool LetterKey(char final, KeyType* type) {
  switch (final) {
    case 'A':
      *type = KeyType::kUp;
      return true;
    case 'B':
      *type = KeyType::kDown;
      return true;
    case 'C':
      *type = KeyType::kRight;
      return true;
    case 'D':
      *type = KeyType::kLeft;
      return true;
    case 'H':
      *type = KeyType::kHome;
      return true;
    case 'F':
      *type = KeyType::kEnd;
      return true;
    case 'P':
      *type = KeyType::kF1;
      return true;
    case 'Q':
      *type = KeyType::kF2;
      return true;
    case 'R':
      *type = KeyType::kF3;
      return true;
    case 'S':
      *type = KeyType::kF4;
      return true;
    default:
      return false;
  }
}

// The codes have gaps (16 and 22 name no key), so function keys cannot be computed by subtraction
// as the control letters are.
bool TildeKey(int code, KeyType* type) {
  switch (code) {
    case 1:
    case 7:
      *type = KeyType::kHome;
      return true;
    case 4:
    case 8:
      *type = KeyType::kEnd;
      return true;
    case 2:
      *type = KeyType::kInsert;
      return true;
    case 3:
      *type = KeyType::kDelete;
      return true;
    case 5:
      *type = KeyType::kPgUp;
      return true;
    case 6:
      *type = KeyType::kPgDown;
      return true;
    case 11:
      *type = KeyType::kF1;
      return true;
    case 12:
      *type = KeyType::kF2;
      return true;
    case 13:
      *type = KeyType::kF3;
      return true;
    case 14:
      *type = KeyType::kF4;
      return true;
    case 15:
      *type = KeyType::kF5;
      return true;
    case 17:
      *type = KeyType::kF6;
      return true;
    case 18:
      *type = KeyType::kF7;
      return true;
    case 19:
      *type = KeyType::kF8;
      return true;
    case 20:
      *type = KeyType::kF9;
      return true;
    case 21:
      *type = KeyType::kF10;
      return true;
    case 23:
      *type = KeyType::kF11;
      return true;
    case 24:
      *type = KeyType::kF12;
      return true;
    default:
      return false;
  }
}

// A CSI sequence starting at s[i] ("ESC [").
Decoded DecodeCsi(std::string_view s, std::size_t i) {
  std::size_t j = i + 2;
  while (j < s.size()) {
    const auto c = static_cast<unsigned char>(s[j]);
    if (c >= 0x40 && c <= 0x7e) break;
    // The offending byte is not counted, so an Esc that cuts a sequence short still starts the
    // next one: "ESC [ 1 ESC [ A" drops three bytes and then gives Up.
    if (c < 0x20 || c > 0x7e) return {Result::kIgnore, j - i};  // broken: drop what we saw
    ++j;
  }
  if (j == s.size()) return {Result::kIncomplete};
  const std::size_t length = j + 1 - i;
  const char final = s[j];
  const auto params = s.substr(i + 2, j - i - 2);
  if (!params.empty() && (params[0] == '<' || params[0] == '?' || params[0] == '>')) {
    return {Result::kIgnore, length};  // mouse reports and terminal replies
  }
  int first, second;
  ParseParams(params, &first, &second);
  KeyMsg k;
  // Parameters are not applied here: the type already means Shift, and setting the flag too would
  // make String give "shift+shift+tab".
  if (final == 'Z') {
    k.Type = KeyType::kShiftTab;
    return {Result::kKey, length, k};
  }
  if (final == '~') {
    // Must come before TildeKey, which does not know 200. A stray end mark (201) outside a paste
    // is unknown there too and gets dropped.
    if (first == 200) return {Result::kPasteStart, length};
    if (!TildeKey(first, &k.Type)) return {Result::kIgnore, length};
    ApplyModifier(k, second);
    return {Result::kKey, length, k};
  }
  if (LetterKey(final, &k.Type)) {
    ApplyModifier(k, second);
    return {Result::kKey, length, k};
  }
  return {Result::kIgnore, length};
}

// An SS3 sequence starting at s[i] ("ESC O").
Decoded DecodeSs3(std::string_view s, std::size_t i) {
  if (i + 2 >= s.size()) return {Result::kIncomplete};
  KeyMsg k;
  if (LetterKey(s[i + 2], &k.Type)) return {Result::kKey, 3, k};
  return {Result::kIgnore, 0};  // not a key: read as Alt+O
}

// Makes CR and CRLF a single LF each. It runs on the whole paste rather than on each chunk, so a
// CRLF split between two reads still becomes one line break.
std::string NormalizePaste(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

std::vector<KeyMsg> InputDecoder::Feed(std::string_view bytes) {
  buffer_.append(bytes);
  std::vector<KeyMsg> out;
  Decode(false, out);
  return out;
}

bool InputDecoder::Pending() const {
  return !inPaste_ && !buffer_.empty();
}

// Inside a paste this does not release the held tail, because the paste branch of Decode ignores
// final; only EndPaste does that.
std::vector<KeyMsg> InputDecoder::Flush() {
  std::vector<KeyMsg> out;
  Decode(true, out);
  return out;
}

std::vector<KeyMsg> InputDecoder::EndPaste() {
  std::vector<KeyMsg> out;
  if (!inPaste_) return out;
  paste_ += buffer_;  // the held tail was not an end mark after all
  buffer_.clear();
  // Sent even when the text is empty, so a paste that was started yields one message.
  out.push_back(KeyMsg{.Type = KeyType::kRunes, .Runes = NormalizePaste(paste_), .Paste = true});
  paste_.clear();
  inPaste_ = false;
  return out;
}

void InputDecoder::Decode(bool final, std::vector<KeyMsg>& out) {
  // A view into buffer_, so the buffer must not change until the loop is done; consumed bytes are
  // counted in i and erased at the end.
  const std::string_view s = buffer_;
  std::size_t i = 0;
  while (i < s.size()) {
    if (inPaste_) {
      const auto end = s.find(kPasteEnd, i);
      if (end == std::string_view::npos) {
        // Keep a tail that could be the start of the end marker.
        const std::size_t keep = std::min(s.size() - i, kPasteEnd.size() - 1);
        // The end mark has 6 bytes, so at most 5 are held: of "hello wo", "hel" moves to paste_
        // and "lo wo" stays in the buffer.
        paste_.append(s.substr(i, s.size() - i - keep));
        i = s.size() - keep;
        break;
      }
      paste_.append(s.substr(i, end - i));
      out.push_back(
          KeyMsg{.Type = KeyType::kRunes, .Runes = NormalizePaste(paste_), .Paste = true});
      paste_.clear();
      inPaste_ = false;
      i = end + kPasteEnd.size();
      continue;
    }
    if (s[i] != '\x1b') {
      const auto d = DecodePlain(s, i);
      if (d.Outcome == Result::kIncomplete) {
        if (!final) break;
        out.push_back(KeyMsg{.Runes = "\xef\xbf\xbd"});
        // An incomplete character always reaches the end of the buffer, so this skips that
        // character and nothing else.
        i = s.size();
        break;
      }
      out.push_back(d.Key);
      i += d.Length;
      continue;
    }
    if (i + 1 == s.size()) {
      if (!final) break;
      out.push_back(Key(KeyType::kEsc));
      ++i;
      continue;
    }
    const char next = s[i + 1];
    Decoded d{Result::kIgnore, 0};
    if (next == '[') {
      d = DecodeCsi(s, i);
    } else if (next == 'O') {
      d = DecodeSs3(s, i);
    } else if (next == '\x1b') {
      // Esc before a whole key sequence is Alt with that key: some terminals send Alt so.
      // Otherwise the first Esc stands alone.
      if (i + 2 == s.size() && !final) break;  // the next bytes decide
      if (i + 2 < s.size() && (s[i + 2] == '[' || s[i + 2] == 'O')) {
        auto inner = s[i + 2] == '[' ? DecodeCsi(s, i + 1) : DecodeSs3(s, i + 1);
        if (inner.Outcome == Result::kIncomplete && !final) break;
        if (inner.Outcome == Result::kKey) {
          // Set after decoding, because ApplyModifier assigns Alt and would overwrite it.
          inner.Key.Alt = true;
          out.push_back(inner.Key);
          // The inner length starts at the second Esc, so the first is added: "ESC ESC [ A"
          // consumes 4 bytes as Alt+Up.
          i += 1 + inner.Length;
          continue;
        }
      }
      // Also reached when the inner sequence is ignored or starts a paste. Only one byte is
      // consumed, so the loop reads that sequence again from its own Esc and a paste start still
      // takes effect.
      out.push_back(Key(KeyType::kEsc));
      ++i;
      continue;
    } else {
      d = DecodePlain(s, i + 1);
      if (d.Outcome == Result::kKey) {
        d.Key.Alt = true;
        d.Length += 1;
      }
    }
    if (d.Outcome == Result::kIncomplete) {
      // Leaving i on the Esc keeps the whole sequence in the buffer. With final set, "ESC [ 1 ;"
      // becomes Alt+[ and then the plain characters "1" and ";".
      if (!final) break;
      // Given up on: Esc plus the next character counts as Alt+character.
      auto alt = DecodePlain(s, i + 1);
      // Only a cut-off UTF-8 character fails to decode here, and it runs to the end of the buffer,
      // so the step below then takes all that is left.
      if (alt.Outcome != Result::kKey) alt.Key.Runes = "\xef\xbf\xbd";
      alt.Key.Alt = true;
      out.push_back(alt.Key);
      i += 1 + (alt.Outcome == Result::kKey ? alt.Length : s.size() - i - 1);
      continue;
    }
    if (d.Outcome == Result::kKey) {
      out.push_back(d.Key);
      i += d.Length;
    } else if (d.Outcome == Result::kPasteStart) {
      inPaste_ = true;
      paste_.clear();
      i += d.Length;
    } else if (d.Length == 0) {
      KeyMsg k{.Runes = std::string(1, next), .Alt = true};  // Alt+O and the like
      out.push_back(k);
      // Takes only the Esc and the "O"; the byte after them is decoded on its own, so "ESC O x"
      // gives Alt+O and then "x".
      i += 2;
    } else {
      i += d.Length;
    }
  }
  buffer_.erase(0, i);
}

}  // namespace term
