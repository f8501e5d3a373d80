/*
 * Keeps one table of disputed strings with the column count expected for each, so separate text
 * operations can be tested against the same numbers. Counts add up piece by piece, not by the
 * single glyph a terminal may merge them into.
 */
#pragma once
// Text from outside that terminals are known to draw differently, with the cells it takes once
// made safe: what measuring, cutting, wrapping and drawing must all agree on.

#include <string>
#include <vector>

namespace term_test {

// The table fills these fields by position, so their order matters.
struct WidthCase {
  const char* Name;
  // Converted from a plain literal, so an embedded NUL would cut the case short.
  std::string Text;
  // The joined family is 2+2+2 = 6, its joiners adding nothing; a skin tone adds its own 2, giving
  // 4.
  int Cells;
};

inline const std::vector<WidthCase>& DisputedWidthCases() {
  // Built once, on the first call; the returned reference stays valid until static destruction.
  static const std::vector<WidthCase> cases = {
      {"joined family", "👨\u200d👩\u200d👧", 6},
      {"two emoji joined", "👩\u200d💻", 4},
      {"joined flag with a selector", "🏳\ufe0f\u200d🌈", 3},
      {"joiner before a letter of another script", "क्\u200dष", 2},
      {"joiner after a letter before an emoji", "a\u200d😀", 3},
      {"two joiners", "😀\u200d\u200d😀", 4},
      {"joiner before ascii", "a\u200db", 2},
      {"skin tone", "👍🏽", 4},
      {"skin tone then joined", "👩🏽\u200d💻", 6},
      {"flag", "🇫🇷", 2},
      {"lone regional indicator", "🇫", 1},
      {"keycap", "1\ufe0f\u20e3", 1},
      {"keycap without selector", "1\u20e3", 1},
      {"emoji selector after a symbol", "❤\ufe0f", 1},
      {"emoji selector after a letter", "a\ufe0f", 1},
      {"noncharacter FDD0", "\ufdd0", 1},
      {"noncharacter FDEF", "\ufdef", 1},
      {"noncharacter FFFE", "\xef\xbf\xbe", 1},
      {"noncharacter FFFF", "\xef\xbf\xbf", 1},
      {"noncharacter 1FFFE", "\xf0\x9f\xbf\xbe", 1},
      {"noncharacter 10FFFF", "\xf4\x8f\xbf\xbf", 1},
      {"unassigned 0378", "\xcd\xb8", 1},
      {"unassigned in a wide plane", "\xf0\xaf\xbf\xbd", 1},
      {"unassigned in an emoji block", "\xf0\x9f\xab\xbf", 1},
      {"unassigned tag area", "\xf3\xa0\x82\x80", 1},
      {"private use", "\ue000", 1},
      {"private use plane", "\U000F0000", 1},
      {"replacement character", "\ufffd", 1},
  };
  return cases;
}

}  // namespace term_test
