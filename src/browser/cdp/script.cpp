/*
 * Turns script text into functions a page can call, and the page's results back into plain text.
 * WrapExpression judges a trimmed view of its input, which TrimSpace finds by walking UTF-8 code
 * points with decodeAt, and then returns the original text or sets it into a function body. On the
 * way back, RemoteValueText handles the values JSON has no form for and passes an ordinary value
 * to ValueText, which recurses through lists and objects and leaves numbers to NumberText. No
 * state is kept between calls.
 */
#include "browser/cdp/script.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace cdp {
namespace {

// Decodes the code point at `pos` (of length `len`), or returns false for a
// malformed sequence.
bool decodeAt(std::string_view s, size_t pos, char32_t& cp, size_t& len) {
  auto b = static_cast<unsigned char>(s[pos]);
  if (b < 0x80) {
    cp = b;
    len = 1;
    return true;
  }
  // The lead byte fixes the length. 0x80 to 0xC1 are continuation bytes or overlong leads, and
  // 0xF5 upwards would pass U+10FFFF, so both ranges count as malformed.
  if (b >= 0xC2 && b < 0xE0) {
    len = 2;
  } else if (b >= 0xE0 && b < 0xF0) {
    len = 3;
  } else if (b >= 0xF0 && b < 0xF5) {
    len = 4;
  } else {
    return false;
  }
  if (pos + len > s.size()) return false;
  // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
  // 0x07 for four. For C2 A0 this gives 2, and the loop then makes (2 << 6) | 0x20 = 0xA0, a
  // no-break space.
  cp = b & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    auto c = static_cast<unsigned char>(s[pos + i]);
    if ((c & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (c & 0x3F);
  }
  return true;
}

bool isSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// The format must contain "%s", since the result of find is used unchecked. The value is inserted
// without being scanned, so a "%s" inside it stays as it is.
std::string replaceVerb(std::string_view format, const std::string& value) {
  std::string out;
  size_t at = format.find("%s");
  out.append(format.substr(0, at));
  out.append(value);
  out.append(format.substr(at + 2));
  return out;
}

}  // namespace

// The result is a view into the caller's text and must not outlive it. A malformed byte counts as
// content and ends the trimming on its side.
std::string_view TrimSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp;
    size_t len;
    if (!decodeAt(text, begin, cp, len) || !isSpace(cp)) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the first byte of the last code point.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t cp;
    size_t len;
    // The decoded length must reach exactly to the end. With a space followed by a stray 0x80, the
    // step back lands on the space, whose length of 1 falls short, so the trimming stops there.
    if (!decodeAt(text, start, cp, len) || start + len != end || !isSpace(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string WrapExpression(const std::string& expression) {
  std::string_view t = TrimSpace(expression);
  if (startsWith(t, "function") || startsWith(t, "()") || contains(t, "=>")) return expression;
  // This has to come before the search for "return": "(function(){ return 1; })()" is an
  // expression with a value, and as a plain function body its value would be dropped.
  if (startsWith(t, "(") && t.size() >= 2 && t.back() == ')') {
    return replaceVerb("() => (%s)", expression);
  }
  bool hasReturn = contains(t, "return");
  bool hasSemicolon = contains(t, ";");
  if (!hasReturn && !hasSemicolon) return replaceVerb("() => (%s)", expression);
  if (!hasReturn) return replaceVerb("() => { return (%s); }", expression);
  return replaceVerb("() => { %s }", expression);
}

std::string NumberText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // Negative zero compares equal to zero, so only the sign bit tells them apart.
  if (value == 0) return std::signbit(value) ? "-0" : "0";

  // Shortest round-trip digits, read off the scientific form "d.ddde±XX".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());

  std::string out = negative ? "-" : "";
  // 1500000 gives digits "15" and exponent 6, and so reads "1.5e+06".
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exp < 0 ? "e-" : "e+";
    int mag = std::abs(exp);
    if (mag < 10) out += '0';
    out += std::to_string(mag);
  } else if (exp < 0) {
    out += "0.";
    // For 0.00012 the digits are "12" and the exponent is -4, so three zeros go in between.
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
  } else {
    // The count of digits before the point. 1500 has digits "15" and needs 4, so two zeros are
    // added; 12.5 has "125" and needs 2, so the point falls after "12".
    size_t whole = static_cast<size_t>(exp) + 1;
    if (digits.size() <= whole) {
      out += digits;
      out.append(whole - digits.size(), '0');
    } else {
      out.append(digits, 0, whole);
      out += '.';
      out.append(digits, whole);
    }
  }
  return out;
}

std::string ValueText(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return "<nil>";
    case nlohmann::json::value_t::string:
      return value.get<std::string>();
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      // Integers take the same path as fractions, so 1000000 and 1000000.0 both read "1e+06".
      return NumberText(value.get<double>());
    case nlohmann::json::value_t::array: {
      std::string out = "[";
      for (size_t i = 0; i < value.size(); ++i) {
        if (i > 0) out += ' ';
        // Nested texts are neither quoted nor escaped, so ["a b", "c"] reads "[a b c]" and cannot
        // be parsed back.
        out += ValueText(value[i]);
      }
      return out + "]";
    }
    case nlohmann::json::value_t::object: {
      // The object keeps its keys sorted byte-wise.
      std::string out = "map[";
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ' ';
        first = false;
        out += key;
        out += ':';
        out += ValueText(item);
      }
      return out + "]";
    }
    case nlohmann::json::value_t::binary:
      break;
  }
  return value.dump();
}

std::string RemoteValueText(const nlohmann::json& remoteObject) {
  // Checked before "value", because a result of this kind would otherwise look like one with no
  // value and read "<nil>".
  if (auto u = remoteObject.find("unserializableValue");
      u != remoteObject.end() && u->is_string()) {
    const std::string& text = u->get_ref<const std::string&>();
    if (text == "NaN") return "NaN";
    if (text == "Infinity") return "+Inf";
    if (text == "-Infinity") return "-Inf";
    if (!text.empty() && text.back() == 'n') return text.substr(0, text.size() - 1);  // BigInt
    return text;                                                                      // "-0"
  }
  auto v = remoteObject.find("value");
  if (v == remoteObject.end()) return "<nil>";  // undefined, or nothing returnable
  return ValueText(*v);
}

}  // namespace cdp
