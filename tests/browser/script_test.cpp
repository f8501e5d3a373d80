// Pure helpers of the DevTools client: expression wrapping, value texts,
// trimming, Base64 and the repair of lone surrogates.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "browser/cdp/base64.h"
#include "browser/cdp/connection.h"
#include "browser/cdp/script.h"

namespace {

using nlohmann::json;

// Checks the text helpers with tables of inputs and expected outputs, without a browser. One
// direction turns an expression into the text of a function; the other repairs raw JSON so that it
// parses, decodes Base64 and writes values as text. The number format fixed by the NumberText
// table shows up again inside lists, maps and remote values, so a change there touches several
// tables. Most loops print the input on failure, which identifies the row.
TEST(WrapExpression, FollowsTheFirstRuleThatApplies) {
  struct Case {
    std::string Expression;
    std::string Function;
  };
  // The rules look at the text and do not parse it: "returnValue" becomes a function body because
  // it contains "return", and "functionality" passes unchanged because of its first letters. A
  // leading "function" or "()" or an arrow anywhere wins first, then parentheses at both ends,
  // then "return", then a semicolon. So "[1].map(x => x); return 1" stays as it is, for its arrow.
  const Case cases[] = {
      {"", "() => ()"},
      {"document.title", "() => (document.title)"},
      {"  document.title\n", "() => (  document.title\n)"},  // the template gets it untrimmed
      {"1+1;", "() => { return (1+1;); }"},
      {"a = 1; a + 1", "() => { return (a = 1; a + 1); }"},
      {"return 5", "() => { return 5 }"},
      {"x = 2; return x", "() => { x = 2; return x }"},
      {"returnValue", "() => { returnValue }"},
      {"function() { return 1; }", "function() { return 1; }"},
      {"functionality", "functionality"},
      {"  function f() {}", "  function f() {}"},
      {"\xC2\xA0() => 1", "\xC2\xA0() => 1"},  // no-break space is trimmed first
      {"() => 1", "() => 1"},
      {"()", "()"},
      {"x => x * 2", "x => x * 2"},
      {"[1].map(x => x); return 1", "[1].map(x => x); return 1"},
      {"(a, b)", "() => ((a, b))"},
      {"(a); (b)", "() => ((a); (b))"},  // parentheses win over the semicolon
      {"(return 1)", "() => ((return 1))"},
      {"(a", "() => ((a)"},
      {"a)", "() => (a))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cdp::WrapExpression(c.Expression), c.Function) << c.Expression;
  }
}

TEST(TrimSpace, RemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string In;
    std::string Out;
  };
  // Trimming works on whole UTF-8 characters from both ends and leaves inner spaces alone. An
  // invalid byte stops it: in "\x80 x" the space is no longer at the edge, so it stays.
  const Case cases[] = {
      {"", ""},
      {" ", ""},
      {"x", "x"},
      {" \t\r\n\v\fx y\n", "x y"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},                              // U+00A0, U+3000
      {"\xE2\x80\xA8x\xE2\x80\xA9", "x"},                          // U+2028, U+2029
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B is not white space
      {"x\xFF ", "x\xFF"},                                         // invalid bytes stay
      {"\x80 x", "\x80 x"},
  };
  for (const auto& c : cases) EXPECT_EQ(cdp::TrimSpace(c.In), c.Out) << c.In;
}

TEST(NumberText, ShortestDigitsWithExponentOutsideTheUsualRange) {
  struct Case {
    double Value;
    const char* Text;
  };
  // Plain digits run from 0.0001 up to below a million: 999999 stays plain while 1e6 becomes
  // "1e+06". The exponent has a sign and at least two digits. 9007199254740993 is 2^53 + 1, which
  // a double cannot hold; it rounds to ...992, and the text shows that.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {2, "2"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {100000, "100000"},
      {999999, "999999"},
      {123456.7, "123456.7"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {-12345678, "-1.2345678e+07"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {0.0001, "0.0001"},
      {0.000123, "0.000123"},
      {0.00001, "1e-05"},
      {1.5e-5, "1.5e-05"},
      {1e-100, "1e-100"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {9007199254740993.0, "9.007199254740992e+15"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(cdp::NumberText(c.Value), c.Text) << c.Text;
}

TEST(ValueText, WritesTextsListsAndMapsInKeyOrder) {
  struct Case {
    json Value;
    const char* Text;
  };
  // Integers are written as doubles too, so the largest uint64 rounds to 2^64 and prints as
  // 1.8446744073709552e+19. Texts carry no quotes, even inside lists. Keys are sorted by byte: "B"
  // (0x42) comes before "a" (0x61), and "é" comes last because it starts with 0xC3.
  const Case cases[] = {
      {nullptr, "<nil>"},
      {"", ""},
      {"a b", "a b"},
      {true, "true"},
      {false, "false"},
      {json(7), "7"},
      {json(uint64_t{18446744073709551615u}), "1.8446744073709552e+19"},
      {json(-3), "-3"},
      {json(1e6), "1e+06"},
      {json::array(), "[]"},
      {json::array({1}), "[1]"},
      {json::array({1, "a b", nullptr, json::array({false})}), "[1 a b <nil> [false]]"},
      {json::object(), "map[]"},
      {{{"b", 1}}, "map[b:1]"},
      {{{"b", 1}, {"a", json::array({2, 3})}, {"B", nullptr}, {"\xC3\xA9", "e"}, {"z", {{"y", 1}}}},
       "map[B:<nil> a:[2 3] b:1 z:map[y:1] \xC3\xA9:e]"},
  };
  for (const auto& c : cases) EXPECT_EQ(cdp::ValueText(c.Value), c.Text) << c.Value.dump();
}

TEST(RemoteValueText, CoversValuesThatJsonCannotCarry) {
  struct Case {
    json Remote;
    const char* Text;
  };
  // NaN, the infinities, -0 and big integers have no JSON form, so they arrive as text in
  // unserializableValue. The infinities are respelled to match NumberText, and a big integer loses
  // its final "n".
  const Case cases[] = {
      {{{"type", "undefined"}}, "<nil>"},
      {{{"type", "object"}, {"subtype", "null"}, {"value", nullptr}}, "<nil>"},
      {{{"type", "string"}, {"value", "x"}}, "x"},
      {{{"type", "number"}, {"value", 1000000}}, "1e+06"},
      {{{"type", "number"}, {"unserializableValue", "NaN"}}, "NaN"},
      {{{"type", "number"}, {"unserializableValue", "Infinity"}}, "+Inf"},
      {{{"type", "number"}, {"unserializableValue", "-Infinity"}}, "-Inf"},
      {{{"type", "number"}, {"unserializableValue", "-0"}}, "-0"},
      {{{"type", "bigint"}, {"unserializableValue", "123n"}}, "123"},
      {{{"type", "object"}, {"value", {{"k", json::array({1})}}}}, "map[k:[1]]"},
  };
  for (const auto& c : cases) EXPECT_EQ(cdp::RemoteValueText(c.Remote), c.Text) << c.Remote.dump();
}

TEST(DecodeBase64, AcceptsOnlyPaddedStandardBase64) {
  struct Case {
    std::string In;
    std::optional<std::string> Out;
  };
  // The length must be a multiple of four, and empty input is a valid empty result, not a failure.
  // "Zg==" passes because "g" is 32, binary 100000, whose four unused low bits are zero; "h" is 33
  // and sets one of them. The expected text with a zero byte needs its explicit length, or it
  // would end at that byte.
  const Case cases[] = {
      {"", std::string()},
      {"Zg==", std::string("f")},
      {"Zm8=", std::string("fo")},
      {"Zm9v", std::string("foo")},
      {"Zm9vYg==", std::string("foob")},
      {"Zm9vYmE=", std::string("fooba")},
      {"Zm9vYmFy", std::string("foobar")},
      {"AP8=", std::string("\x00\xFF", 2)},
      {"+/+/", std::string("\xFB\xFF\xBF")},
      {"Zg", std::nullopt},
      {"Zg=", std::nullopt},
      {"Z===", std::nullopt},
      {"====", std::nullopt},
      {"Zg==Zg==", std::nullopt},
      {"Zh==", std::nullopt},  // stray bits after the last byte
      {"Zm9=", std::nullopt},
      {"Zm9v\n", std::nullopt},
      {"Zm-_", std::nullopt},  // the URL alphabet
      {"Zm9v====", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cdp::DecodeBase64(c.In), c.Out) << c.In;
}

TEST(RepairLoneSurrogates, ReplacesOnlyUnpairedEscapes) {
  struct Case {
    std::string In;
    std::string Out;
  };
  const Case cases[] = {
      {"", ""},
      {R"("plain")", R"("plain")"},
      {R"("\ud83d")", R"("\ufffd")"},
      {R"("\uD83D")", R"("\ufffd")"},
      {R"("\ude00")", R"("\ufffd")"},
      {R"("\ud83d\ude00")", R"("\ud83d\ude00")"},
      {R"("\ud83dx")", R"("\ufffdx")"},
      {R"("\ud83d\u0041")", R"("\ufffd\u0041")"},
      {R"("\ud83d\ud83d\ude00")", R"("\ufffd\ud83d\ude00")"},
      {R"("\ude00\ud83d")", R"("\ufffd\ufffd")"},
      {R"("\\ud83d")", R"("\\ud83d")"},  // an escaped backslash, then letters
      {R"("\\\ud83d")", R"("\\\ufffd")"},
      {R"("\n\ud83d\t")", R"("\n\ufffd\t")"},
      {R"({"a":"\ud83d","b":["\udfff"]})", R"({"a":"\ufffd","b":["\ufffd"]})"},
      {R"("\ud8)", R"("\ud8)"},  // malformed: left for the parser
  };
  for (const auto& c : cases) {
    // The repair changes its argument in place, so it works on a copy of the row.
    std::string text = c.In;
    cdp::RepairLoneSurrogates(text);
    EXPECT_EQ(text, c.Out) << c.In;
  }
  // The parser throws on a lone surrogate, so this parse succeeds only after the repair; U+FFFD
  // then comes out as EF BF BD.
  std::string text = R"({"v":"a\ud83d"})";
  cdp::RepairLoneSurrogates(text);
  EXPECT_EQ(json::parse(text)["v"], "a\xEF\xBF\xBD");
}

TEST(DurationText, SecondsWhenWhole) {
  // Durations count milliseconds. A multiple of 1000, zero included, is written in seconds; 1500
  // is not one, so it stays "1500ms" rather than a fraction.
  EXPECT_EQ(cdp::DurationText(cdp::Duration(30000)), "30s");
  EXPECT_EQ(cdp::DurationText(cdp::Duration(0)), "0s");
  EXPECT_EQ(cdp::DurationText(cdp::Duration(1500)), "1500ms");
  EXPECT_EQ(cdp::DurationText(cdp::Duration(250)), "250ms");
}

}  // namespace
