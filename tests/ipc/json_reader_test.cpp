/*
 * Checks ParseJSON with tables of texts to accept or reject, with a string of several megabytes,
 * and with random edits of messages whose outcome is compared with nlohmann's own parser.
 * ParseJSON returns either a json value or a qv::Error; parse() reduces that to an optional for
 * the tests that need no error text.
 */
#include "ipc/json_reader.h"

#include <gtest/gtest.h>

#include <random>

namespace ipc {
namespace {

using nlohmann::json;

// An empty optional means the text was rejected. The text "null" is accepted and gives an optional
// that holds a JSON null, so callers must test has_value().
std::optional<json> parse(std::string_view text) {
  auto r = ParseJSON(text);
  if (auto* v = std::get_if<json>(&r)) return *v;
  return std::nullopt;
}

TEST(ParseJSON, Accepts) {
  // Integers keep full precision up to the largest unsigned 64-bit value; one more,
  // 18446744073709551616, becomes a double. Of two equal keys the later one wins.
  const std::pair<const char*, json> cases[] = {
      {"{}", json::object()},
      {" [ ] ", json::array()},
      {"null", nullptr},
      {"true", true},
      {"-0", 0},
      {"12", 12},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"18446744073709551615", std::numeric_limits<uint64_t>::max()},
      {"18446744073709551616", 18446744073709551616.0},
      {"3.9", 3.9},
      {"1e2", 100.0},
      {"-1.5E-3", -0.0015},
      {R"("")", ""},
      {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
      {R"("\u00e9\u20AC\ud83d\ude00")", "é€😀"},
      {"\"é€😀\"", "é€😀"},
      {R"({"a":[1,{"b":null}],"c":"d"})", json{{"a", {1, {{"b", nullptr}}}}, {"c", "d"}}},
      {R"({"k":1,"k":2})", json{{"k", 2}}},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    auto got = parse(text);
    // The second parse runs only when the assertion fails, which is when the variant holds an
    // Error; after a success std::get would throw.
    ASSERT_TRUE(got.has_value()) << std::get<qv::Error>(ParseJSON(text)).Text();
    EXPECT_EQ(*got, want);
    // json's == compares numbers by value across types, so 100 equals 100.0. The type check is
    // what makes "1e2" a double and "12" a signed integer.
    EXPECT_EQ(got->type(), want.type());
  }
}

TEST(ParseJSON, Rejects) {
  // Offsets count bytes from 0, and running out of input is reported at the length of the text: 6
  // for the six bytes of {"a":1. An overflowing number is reported where it starts, an unpaired
  // surrogate just after its escape, at 7.
  const std::pair<std::string, const char*> cases[] = {
      {"", "invalid JSON at byte 0: unexpected end of input"},
      {"not json{", "invalid JSON at byte 0: unexpected character 'n'"},
      {"{\"a\":1", "invalid JSON at byte 6: unexpected end of input"},
      {"{\"a\" 1}", "invalid JSON at byte 5: unexpected character '1'"},
      {"[1,]", "invalid JSON at byte 3: unexpected character ']'"},
      {"{} {}", "invalid JSON at byte 3: unexpected data after the value"},
      {"01", "invalid JSON at byte 1: unexpected data after the value"},
      {"1.", "invalid JSON at byte 2: unexpected end of input"},
      {"-", "invalid JSON at byte 1: unexpected end of input"},
      {"1e999", "invalid JSON at byte 0: number out of range"},
      {"tru", "invalid JSON at byte 0: unexpected character 't'"},
      {"\"a\nb\"", "invalid JSON at byte 2: control character in string"},
      {"\"\\x\"", "invalid JSON at byte 2: invalid escape '\\x'"},
      {"\"\\u12g4\"", "invalid JSON at byte 5: unexpected character 'g'"},
      {"\"\\ud83d\"", "invalid JSON at byte 7: unpaired surrogate"},
      {"\"\\ude00\"", "invalid JSON at byte 7: unpaired surrogate"},
      {"\"\xff\"", "invalid JSON at byte 1: invalid UTF-8 in string"},
      {"\"\xc3\"", "invalid JSON at byte 1: invalid UTF-8 in string"},
      {"\"\xed\xa0\x80\"", "invalid JSON at byte 1: invalid UTF-8 in string"},
      {"\"abc", "invalid JSON at byte 4: unexpected end of input"},
      {std::string(600, '[') + std::string(600, ']'), "nesting too deep"},
      {"\x01", "invalid JSON at byte 0: unexpected byte 0x01"},
  };
  for (const auto& [text, want] : cases) {
    // Cut short so that the case with 1200 brackets does not flood the trace.
    SCOPED_TRACE(text.substr(0, 40));
    auto r = ParseJSON(text);
    ASSERT_TRUE(std::holds_alternative<qv::Error>(r));
    EXPECT_NE(std::get<qv::Error>(r).Text().find(want), std::string::npos)
        << std::get<qv::Error>(r).Text();
  }
}

TEST(ParseJSON, LongTextsSurviveIntact) {
  std::string body(3 << 20, 'x');
  // The quote has to be escaped in the text, so the decoder must join the stretches on both sides
  // of an escape.
  body[12345] = '"';
  std::string text = "\"" + json(body).dump().substr(1);
  auto got = parse(text);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->get_ref<const std::string&>(), body);
}

// Differential check against a second, independent decoder: random mutations
// of real messages must be accepted or rejected alike, with equal values.
TEST(ParseJSON, AgreesWithAReferenceDecoderOnMutatedMessages) {
  const std::string seeds[] = {
      R"({"jsonrpc":"2.0","method":"ui.on_chunk","params":{"text":"h\u00e9llo \"x\"\n"}})",
      R"({"jsonrpc":"2.0","result":{"models":[{"id":"a","active":true},null,-1.25e3]},"id":3.9})",
      R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"no"},"id":"r1"})",
      R"([0,-0,1e-7,12345678901234567890,"\ud83d\ude00",false,{}])",
  };
  // Structural characters, pieces of numbers and literals, and raw bytes: C3 A9 is valid UTF-8
  // only when the two stand together, and FF is never valid.
  const char alphabet[] = "{}[]\":,\\-+.eE0123456789tfnulrsa \t\n\x7f\xc3\xa9\xff";
  // A fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 rng(20261215);
  int agreed = 0;
  for (int round = 0; round < 100000; ++round) {
    std::string text = seeds[rng() % std::size(seeds)];
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      size_t at = rng() % text.size();
      // The minus one leaves out the literal's closing NUL.
      char c = alphabet[rng() % (sizeof(alphabet) - 1)];
      switch (rng() % 3) {
        case 0:
          text[at] = c;
          break;
        case 1:
          // Inserts before an existing character, since at is less than the size; nothing is ever
          // added after the last one.
          text.insert(text.begin() + static_cast<long>(at), c);
          break;
        default:
          text.erase(at, 1);
          break;
      }
    }
    auto mine = parse(text);
    // With exceptions off, a bad text comes back as a discarded value instead of a throw.
    json reference = json::parse(text, nullptr, /*allow_exceptions=*/false);
    bool refOk = !reference.is_discarded();
    ASSERT_EQ(mine.has_value(), refOk) << text;
    if (refOk) {
      // Compares values but not types: nlohmann's parser stores 12 as unsigned, where the table
      // above wants it signed.
      ASSERT_EQ(*mine, reference) << text;
      ++agreed;
    }
  }
  EXPECT_GT(agreed, 5000);  // the mutations must also produce valid texts
}

}  // namespace
}  // namespace ipc
