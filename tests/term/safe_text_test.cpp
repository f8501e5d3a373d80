#include "term/safe_text.h"

#include <gtest/gtest.h>

namespace term {
namespace {

TEST(KeepOnlyColours, DropsWhatActsOnTheTerminalAndKeepsColours) {
  struct Case {
    const char* Name;
    std::string In;
    std::string Out;
  };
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
      {"malformed bytes pass", "a\xff\xe2\x80", "a\xff\xe2\x80"},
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

TEST(InertRow, KeepsToOneRow) {
  EXPECT_EQ(InertRow("a\nb\r\n\x1b[2Jc\td"), "a b↵ ␛[2Jc    d");
  EXPECT_EQ(InertRow(""), "");
}

}  // namespace
}  // namespace term
