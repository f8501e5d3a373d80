/*
 * Runs text holding escapes, controls and broken UTF-8 through four filters and compares the exact
 * results. KeepOnlyColours and KeepTextOnly edit the string in place and drop what they refuse,
 * while InertText and InertRow return a new string in which most controls become visible signs.
 * The join cases go through all four, and expectInert then parses each result on its own, without
 * relying on the expected strings.
 */
#include "term/safe_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace term {
namespace {

// An ESC sequence goes with its parameters, but of a C1 control only the character itself goes, so
// "2J" stays as text. Conceal is cut out of a list, 1;8;31 becoming 1;31, yet an 8 that is an
// operand of 38 or 48 is a colour value and has to stay.
TEST(KeepOnlyColours, DropsWhatActsOnTheTerminalAndKeepsColours) {
  struct Case {
    const char* Name;
    std::string In;
    std::string Out;
  };
  // Replacement counts differ: a noncharacter or unassigned character gives one U+FFFD however
  // many bytes it has, malformed input one for each byte, so FF E2 80 gives three. The joiner
  // U+200D is dropped even between emoji, which then stand side by side.
  const Case cases[] = {
      {"plain", "teks biasa", "teks biasa"},
      {"colours stay", "\x1b[31mmerah\x1b[0m", "\x1b[31mmerah\x1b[0m"},
      {"title",
       "a\x1b]0;judul palsu\x07"
       "b",
       "ab"},
      {"clipboard", "a\x1b]52;c;cm0gLXJmIC8=\x1b\\b", "ab"},
      {"clear screen", "a\x1b[2J\x1b[Hb", "ab"},
      {"carriage return", "ls -la\r\x1b[2Ktouch x", "ls -latouch x"},
      {"conceal alone", "a\x1b[8mtersembunyi\x1b[0m", "atersembunyi\x1b[0m"},
      {"conceal among others", "\x1b[1;8;31mx", "\x1b[1;31mx"},
      {"colour index 8 is not conceal", "\x1b[38;5;8mx\x1b[48;2;8;8;8my",
       "\x1b[38;5;8mx\x1b[48;2;8;8;8my"},
      {"C1 CSI",
       "a\xc2\x9b"
       "2Jb",
       "a2Jb"},
      {"C1 OSC and ST",
       "a\xc2\x9d"
       "0;t\xc2\x9c"
       "b",
       "a0;tb"},
      {"DEL and BEL",
       "a\x7f\x07"
       "b",
       "ab"},
      {"tab", "a\tb", "a    b"},
      {"line feed dropped", "a\nb", "ab"},
      {"unfinished escape at the end", "a\x1b[3", "a"},
      {"joiner between emoji", "👨\u200d👩\u200d👧", "👨👩👧"},
      {"joiner before another script", "क्\u200dष", "क्ष"},
      {"joiner before ascii", "a\u200db", "ab"},
      {"joiner at the end", "😀\u200d", "😀"},
      {"joiner across a dropped escape", "😀\u200d\x1b]0;t\x07😀", "😀😀"},
      {"joiner across a colour", "😀\u200d\x1b[31m😀", "😀\x1b[31m😀"},
      {"noncharacter", "a\ufdd0b\xef\xbf\xbf", "a\ufffdb\ufffd"},
      {"unassigned", "\xcd\xb8\xf0\xaf\xbf\xbd", "\ufffd\ufffd"},
      {"private use stays", "\ue000", "\ue000"},
      {"skin tone, flag, keycap stay", "👍🏽🇫🇷1\ufe0f\u20e3",
       "👍🏽🇫🇷1\ufe0f\u20e3"},
      {"malformed bytes replaced", "a\xff\xe2\x80", "a\ufffd\ufffd\ufffd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string text = c.In;
    KeepOnlyColours(text, false);
    EXPECT_EQ(text, c.Out);
  }
  std::string lines = "a\nb\x1b]0;x\x07\n";
  KeepOnlyColours(lines, true);
  EXPECT_EQ(lines, "a\nb\n");
  std::string plain = "\x1b[1mtebal\x1b[0m\x1b[2J\n";
  KeepTextOnly(plain, true);
  EXPECT_EQ(plain, "tebal\n");
}

TEST(InertText, ShowsEveryControlAndActsOnNothing) {
  struct Case {
    std::string In;
    std::string Out;
  };
  // C0 controls and DEL turn into their control pictures, except that CR shows as ↵, a line feed
  // stays and a tab becomes four spaces. C1 and direction controls are spelled out as <U+009B>.
  // Since ESC is only a picture here, its parameters remain readable as text.
  const Case cases[] = {
      {"", ""},
      {"ls -la", "ls -la"},
      {"ls\r\x1b[2Ktouch x", "ls↵␛[2Ktouch x"},
      {"a\x1b[8mb", "a␛[8mb"},
      {"a\x01\x7f", "a␁␡"},
      {"baris\nkedua\tx", "baris\nkedua    x"},
      {"a\xc2\x9b"
       "b",
       "a<U+009B>b"},
      {"x\u202e"
       "txt.exe",
       "x<U+202E>txt.exe"},
      {"\u2066a\u2069\u200f", "<U+2066>a<U+2069><U+200F>"},
      {"a\xff"
       "b",
       "a\uFFFDb"},
      {"emoji 👻 tetap", "emoji 👻 tetap"},
      {"👨\u200d👩\u200d👧", "👨👩👧"},
      {"a\u200db", "ab"},
      {"😀\u200d\x1b", "😀␛"},
      {"\ufdd0\xef\xbf\xbe\xf3\xa0\x82\x80", "\ufffd\ufffd\ufffd"},
      {"\ue000", "\ue000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.In);
    EXPECT_EQ(InertText(c.In), c.Out);
  }
}

// Bytes that are not UTF-8 around something a filter drops: dropping it must
// not join the bytes on either side into a new character, such as C2 9B (an
// eight-bit CSI: "2J" after it clears the screen) or E2 80 AE (right-to-left
// override).
struct JoinCase {
  const char* Name;
  std::string In;
  // KeepTextOnly is held to this same value, which works because no case contains a colour
  // sequence or a line feed.
  std::string Colours;  // what KeepOnlyColours leaves
  std::string Inert;    // what InertText shows
};

// In the first case, dropping the NUL before decoding would leave C2 9B, one valid character.
// Decoded first, C2 and 9B are each malformed and become two U+FFFD. The explicit length 5 is
// needed because the NUL would otherwise end the string.
const JoinCase kJoinCases[] = {
    {"NUL between C2 and 9B", std::string("\xc2\x00\x9b\x32\x4a", 5), "\ufffd\ufffd2J",
     "\ufffd␀\ufffd2J"},
    {"DEL between C2 and 9D", "\xc2\x7f\x9d", "\ufffd\ufffd", "\ufffd␡\ufffd"},
    {"BEL inside an emoji", "\xf0\x9f\x07\x98\x80", "\ufffd\ufffd\ufffd\ufffd",
     "\ufffd\ufffd␇\ufffd\ufffd"},
    {"CR before the last byte of U+202E", "\xe2\x80\r\xae", "\ufffd\ufffd\ufffd",
     "\ufffd\ufffd↵\ufffd"},
    {"clearing between C2 and 9B", "\xc2\x1b[2J\x9b", "\ufffd\ufffd", "\ufffd␛[2J\ufffd"},
    {"title between C2 and 9D", "\xc2\x1b]0;x\x07\x9d", "\ufffd\ufffd", "\ufffd␛]0;x␇\ufffd"},
    {"ESC before C2 9B",
     "\x1b\xc2\x9b"
     "2J",
     "2J", "␛<U+009B>2J"},
    {"character-set escape before C2 9B", "\x1b(\xc2\x9b", "", "␛(<U+009B>"},
    {"CSI cut before C2 9B",
     "\x1b[\xc2\x9b"
     "2J",
     "2J", "␛[<U+009B>2J"},
    {"lone continuation bytes", "\x9b\x9d\x85", "\ufffd\ufffd\ufffd", "\ufffd\ufffd\ufffd"},
    {"overlong ESC", "\xc0\x9b\xe0\x80\x9b", "\ufffd\ufffd\ufffd\ufffd\ufffd",
     "\ufffd\ufffd\ufffd\ufffd\ufffd"},
    {"surrogate", "\xed\xa0\x80", "\ufffd\ufffd\ufffd", "\ufffd\ufffd\ufffd"},
    {"cut at the end", "ok\xe2\x80", "ok\ufffd\ufffd", "ok\ufffd\ufffd"},
};

// Well-formed UTF-8 with no C1 control in it, and every ESC the start of a
// colour sequence.
void expectInert(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80                 ? 1
                      : c >= 0xc2 && c <= 0xdf ? 2
                      : c >= 0xe0 && c <= 0xef ? 3
                      : c >= 0xf0 && c <= 0xf4 ? 4
                                               : 0;
    // A failed ASSERT returns from this function; going on with a length of 0 would never advance
    // i.
    ASSERT_NE(len, 0u) << "stray byte at " << i;
    ASSERT_LE(i + len, s.size()) << "cut character at " << i;
    for (std::size_t k = 1; k < len; ++k) {
      ASSERT_EQ(static_cast<unsigned char>(s[i + k]) & 0xc0, 0x80) << "at " << i;
    }
    // U+0080 to U+009F are encoded as C2 80 to C2 9F; from C2 A0 on the characters are no longer
    // controls.
    ASSERT_FALSE(c == 0xc2 && static_cast<unsigned char>(s[i + 1]) < 0xa0) << "C1 at " << i;
    if (c == 0x1b) {
      std::size_t j = i + 1;
      ASSERT_TRUE(j < s.size() && s[j] == '[') << "escape at " << i;
      for (++j; j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == ';');)
        ++j;
      ASSERT_TRUE(j < s.size() && s[j] == 'm') << "escape at " << i;
      // Widens the step to the whole sequence: "\x1b[1;31m" moves i on by 7.
      len = j + 1 - i;
    }
    i += len;
  }
}

TEST(TextFilters, DecodeBeforeDroppingSoNothingJoins) {
  for (const JoinCase& c : kJoinCases) {
    SCOPED_TRACE(c.Name);
    std::string colours = c.In;
    KeepOnlyColours(colours, false);
    EXPECT_EQ(colours, c.Colours);
    std::string text = c.In;
    KeepTextOnly(text, true);
    EXPECT_EQ(text, c.Colours);
    EXPECT_EQ(InertText(c.In), c.Inert);
    // InertRow has no expected column in the table, so for these inputs only its form is checked.
    for (const std::string& out : {colours, text, InertText(c.In), InertRow(c.In)}) {
      expectInert(out);
    }
  }
}

TEST(InertRow, KeepsToOneRow) {
  // CR and LF are handled separately: the pair gives ↵ and then a space, while a lone line feed
  // gives just the space.
  EXPECT_EQ(InertRow("a\nb\r\n\x1b[2Jc\td"), "a b↵ ␛[2Jc    d");
  EXPECT_EQ(InertRow(""), "");
}

}  // namespace
}  // namespace term
