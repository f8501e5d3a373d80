/*
 * Parses one complete JSON text into a value, or into an error that names the byte where parsing
 * stopped. It is a recursive descent over a single cursor: the value parser looks at the first
 * byte and hands over to the object, array, string, number or literal parser, and the containers
 * call back into it. Each step returns false on failure, after the message has been stored, and
 * its callers pass that straight up. Strings must be valid UTF-8, and integers keep their exact
 * value as long as 64 bits can hold them.
 */
#include "ipc/json_reader.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "common/utf8.h"

namespace ipc {
namespace {

using nlohmann::json;

// Deep enough for any real message, shallow enough for the stack.
constexpr int kMaxDepth = 512;

// Reads the text in place without copying it, so the text must outlive the parser. One object
// serves one parse, as neither the cursor nor the error is reset.
class Parser {
 public:
  explicit Parser(std::string_view text)
      : p_(text.data()), begin_(text.data()), end_(text.data() + text.size()) {}

  std::variant<json, qv::Error> parse() {
    json value;
    skipSpace();
    if (!parseValue(value, 0)) return qv::Error(std::move(error_));
    skipSpace();
    // The text must hold exactly one value: "1 2" fails at byte 2.
    if (p_ != end_) return fail("unexpected data after the value"), qv::Error(std::move(error_));
    return value;
  }

 private:
  // Keeps only the first message and takes the offset from the cursor, so callers place the cursor
  // on the offending byte beforehand. The result is false so that a caller can return it directly.
  bool fail(const std::string& what) {
    if (error_.empty()) {
      error_ = "invalid JSON at byte " + std::to_string(p_ - begin_) + ": " + what;
    }
    return false;
  }
  bool unexpected() {
    if (p_ == end_) return fail("unexpected end of input");
    unsigned char c = static_cast<unsigned char>(*p_);
    // Printable ASCII is quoted as it is; other bytes are shown in hex, a stray tab as 0x09, which
    // keeps the message readable.
    if (c >= 0x20 && c < 0x7f) return fail(std::string("unexpected character '") + *p_ + "'");
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", c);
    return fail(std::string("unexpected byte ") + hex);
  }

  void skipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  // The length is compared first so that memcmp stays inside the text. On a mismatch the cursor
  // remains on the first letter, so "trux" is reported as an unexpected 't'. What follows the word
  // is left to the caller to check.
  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      return unexpected();
    }
    p_ += word.size();
    return true;
  }

  // Expects white space to be skipped already. The depth counts the containers around the value,
  // and only objects and arrays add to it: 512 nested arrays parse, the next level fails.
  bool parseValue(json& out, int depth) {
    if (p_ == end_) return unexpected();
    switch (*p_) {
      case '{':
        return parseObject(out, depth + 1);
      case '[':
        return parseArray(out, depth + 1);
      case '"': {
        std::string s;
        if (!parseString(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't':
        out = true;
        return literal("true");
      case 'f':
        out = false;
        return literal("false");
      case 'n':
        out = nullptr;
        return literal("null");
      default:
        return parseNumber(out);
    }
  }

  bool parseObject(json& out, int depth) {
    if (depth > kMaxDepth) return fail("nesting too deep");
    ++p_;
    out = json::object();
    skipSpace();
    // The empty object is settled here because the loop demands a key each time round, which is
    // what rejects the last brace of {"a":1,}.
    if (p_ != end_ && *p_ == '}') return ++p_, true;
    for (;;) {
      skipSpace();
      if (p_ == end_ || *p_ != '"') return unexpected();
      std::string key;
      if (!parseString(key)) return false;
      skipSpace();
      if (p_ == end_ || *p_ != ':') return unexpected();
      ++p_;
      skipSpace();
      json value;
      if (!parseValue(value, depth)) return false;
      out[std::move(key)] = std::move(value);  // a repeated key keeps its last value
      skipSpace();
      if (p_ != end_ && *p_ == ',') {
        ++p_;
        continue;
      }
      if (p_ != end_ && *p_ == '}') return ++p_, true;
      return unexpected();
    }
  }

  bool parseArray(json& out, int depth) {
    if (depth > kMaxDepth) return fail("nesting too deep");
    ++p_;
    out = json::array();
    skipSpace();
    // As with objects, only an empty array may close here; in [1,] the bracket is taken for the
    // start of a value and refused.
    if (p_ != end_ && *p_ == ']') return ++p_, true;
    for (;;) {
      skipSpace();
      json value;
      if (!parseValue(value, depth)) return false;
      out.push_back(std::move(value));
      skipSpace();
      if (p_ != end_ && *p_ == ',') {
        ++p_;
        continue;
      }
      if (p_ != end_ && *p_ == ']') return ++p_, true;
      return unexpected();
    }
  }

  // Checks the JSON grammar first and converts afterwards, so the conversion sees only the bytes
  // between start and the cursor. Any byte that cannot begin a value also ends up here and is
  // refused by the first digit check.
  bool parseNumber(json& out) {
    const char* start = p_;
    bool integral = true;
    if (p_ != end_ && *p_ == '-') ++p_;
    if (p_ == end_ || !isDigit(*p_)) return unexpected();
    // A leading zero stands alone: in "01" the number ends after the 0, and the 1 is then refused
    // by whoever called.
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && isDigit(*p_)) ++p_;
    }
    if (p_ != end_ && *p_ == '.') {
      integral = false;
      ++p_;
      if (p_ == end_ || !isDigit(*p_)) return unexpected();
      while (p_ != end_ && isDigit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !isDigit(*p_)) return unexpected();
      while (p_ != end_ && isDigit(*p_)) ++p_;
    }
    if (integral) {
      if (*start == '-') {
        int64_t v = 0;
        if (std::from_chars(start, p_, v).ec == std::errc()) return out = v, true;
      } else {
        uint64_t v = 0;
        if (std::from_chars(start, p_, v).ec == std::errc()) {
          // Signed is preferred whenever it fits: 9223372036854775807 is stored as signed,
          // 9223372036854775808 as unsigned, and 18446744073709551616 goes on to the double.
          if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            out = static_cast<int64_t>(v);
          } else {
            out = v;
          }
          return true;
        }
      }
      // Too large for an integer: falls through to a double, like other decoders.
    }
    double d = 0;
    auto r = std::from_chars(start, p_, d);
    // This error code covers both too large and too small, so strtod tells them apart: 1e400 gives
    // infinity, 1e-400 gives zero. It needs a terminated string, hence the copy.
    if (r.ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; only overflow is an error.
      d = std::strtod(std::string(start, p_).c_str(), nullptr);
      if (std::isinf(d)) {
        // Back to the first byte of the number, so that the reported offset points at it and not
        // behind it.
        p_ = start;
        return fail("number out of range");
      }
    }
    out = d;
    return true;
  }

  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool hex4(unsigned& out) {
    if (end_ - p_ < 4) return p_ = end_, unexpected();
    out = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hexValue(p_[i]);
      if (h < 0) return p_ += i, unexpected();
      out = out * 16 + static_cast<unsigned>(h);
    }
    p_ += 4;
    return true;
  }

  // Length of a valid UTF-8 sequence starting at p_ (a byte >= 0x80), or 0.
  size_t utf8Length() const {
    const auto* u = reinterpret_cast<const unsigned char*>(p_);
    size_t avail = static_cast<size_t>(end_ - p_);
    // The bounds test comes before the read, so a sequence cut off by the end of the text counts
    // as invalid.
    auto cont = [&](size_t i) { return i < avail && (u[i] & 0xC0) == 0x80; };
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (u[0] >= 0xC2 && u[0] <= 0xDF) return cont(1) ? 2 : 0;
    if (u[0] >= 0xE0 && u[0] <= 0xEF) {
      if (!cont(1) || !cont(2)) return 0;
      if (u[0] == 0xE0 && u[1] < 0xA0) return 0;   // overlong
      if (u[0] == 0xED && u[1] >= 0xA0) return 0;  // surrogates
      return 3;
    }
    if (u[0] >= 0xF0 && u[0] <= 0xF4) {
      if (!cont(1) || !cont(2) || !cont(3)) return 0;
      if (u[0] == 0xF0 && u[1] < 0x90) return 0;   // overlong
      if (u[0] == 0xF4 && u[1] >= 0x90) return 0;  // above U+10FFFF
      return 4;
    }
    return 0;
  }

  // Where the string starting at p_ (its opening quote) ends, for sizing.
  const char* closingQuote() const {
    const char* q = p_ + 1;
    for (;;) {
      q = static_cast<const char*>(std::memchr(q, '"', static_cast<size_t>(end_ - q)));
      if (q == nullptr) return end_;
      size_t slashes = 0;
      for (const char* b = q - 1; b > p_ && *b == '\\'; --b) ++slashes;
      if (slashes % 2 == 0) return q;
      ++q;
    }
  }

  // Starts on the opening quote and, on success, leaves the cursor just past the closing one.
  bool parseString(std::string& out) {
    // Sized once: the decoded text is never longer than its source.
    out.reserve(static_cast<size_t>(closingQuote() - p_));
    ++p_;
    for (;;) {
      const char* run = p_;
      // Plain ASCII is gathered into a run and appended in one go; the loop stops at each byte
      // that needs a decision.
      while (p_ != end_) {
        unsigned char c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      out.append(run, static_cast<size_t>(p_ - run));
      if (p_ == end_) return unexpected();
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') return ++p_, true;
      if (c < 0x20) return fail("control character in string");
      if (c >= 0x80) {
        size_t n = utf8Length();
        if (n == 0) return fail("invalid UTF-8 in string");
        out.append(p_, n);
        p_ += n;
        continue;
      }
      // An escape.
      ++p_;
      if (p_ == end_) return unexpected();
      // The cursor is now past the escape letter, where hex4 expects it.
      char e = *p_++;
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return fail("unpaired surrogate");
            p_ += 2;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("unpaired surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return fail("unpaired surrogate");
          }
          qv::AppendUtf8(out, cp);
          break;
        }
        default:
          // Steps back onto the escape letter so that the offset points at it.
          --p_;
          return fail(std::string("invalid escape '\\") + e + "'");
      }
    }
  }

  const char* p_;
  const char* begin_;
  const char* end_;
  // Empty means that nothing has failed yet; fail relies on this to keep the first message.
  std::string error_;
};

}  // namespace

// Empty text is an error too: "invalid JSON at byte 0: unexpected end of input".
std::variant<nlohmann::json, qv::Error> ParseJSON(std::string_view text) {
  return Parser(text).parse();
}

}  // namespace ipc
