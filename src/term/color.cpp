/*
 * Reads hex colours, settles how many colours the terminal can show, and turns a colour into SGR
 * parameters for that profile. ColorParams writes true colour as it is and reduces the rest
 * through ToAnsi256 or ToAnsi16. The default profile sits in one atomic, so threads share it
 * without a lock.
 */
#include "term/color.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>

namespace term {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

int Distance(Rgb a, Rgb b) {
  const int dr = a.R - b.R, dg = a.G - b.G, db = a.B - b.B;
  // Weighted towards green, as the eye is; cheap and good enough to pick a palette entry.
  return 2 * dr * dr + 4 * dg * dg + 3 * db * db;
}

constexpr std::array<int, 6> kCubeLevels = {0, 95, 135, 175, 215, 255};

// Returns the index of the level, not the level. A tie keeps the lower one: 115 is 20 from both 95
// and 135 and gives 1.
int NearestCubeLevel(int v) {
  int best = 0;
  for (int i = 1; i < 6; ++i) {
    if (std::abs(kCubeLevels[i] - v) < std::abs(kCubeLevels[best] - v)) best = i;
  }
  return best;
}

constexpr int kUnset = -1;
std::atomic<int> g_default_profile{kUnset};

}  // namespace

std::optional<Rgb> ParseHex(std::string_view hex) {
  if (hex.empty() || hex[0] != '#') return std::nullopt;
  hex.remove_prefix(1);
  if (hex.size() != 6 && hex.size() != 3) return std::nullopt;
  std::array<int, 6> d{};
  for (std::size_t i = 0; i < hex.size(); ++i) {
    d[i] = HexDigit(hex[i]);
    if (d[i] < 0) return std::nullopt;
  }
  // In the short form a digit stands for itself doubled, and d * 16 + d is d * 17: #f80 gives 255,
  // 136, 0.
  if (hex.size() == 3) {
    return Rgb{static_cast<std::uint8_t>(d[0] * 17), static_cast<std::uint8_t>(d[1] * 17),
               static_cast<std::uint8_t>(d[2] * 17)};
  }
  return Rgb{static_cast<std::uint8_t>(d[0] * 16 + d[1]),
             static_cast<std::uint8_t>(d[2] * 16 + d[3]),
             static_cast<std::uint8_t>(d[4] * 16 + d[5])};
}

Profile DetectProfile(const std::function<const char*(const char*)>& getenv) {
  // Asked first, so it wins over COLORTERM; set but empty, it counts as unset.
  const char* no_color = getenv("NO_COLOR");
  if (no_color != nullptr && *no_color != '\0') return Profile::kNoColor;
  const char* term_env = getenv("TERM");
  const std::string_view term = term_env != nullptr ? term_env : "";
  if (term == "dumb") return Profile::kNoColor;
  const char* colorterm_env = getenv("COLORTERM");
  const std::string_view colorterm = colorterm_env != nullptr ? colorterm_env : "";
  if (colorterm == "truecolor" || colorterm == "24bit") return Profile::kTrueColor;
  if (EndsWith(term, "256color")) return Profile::kAnsi256;
  return Profile::kAnsi16;
}

Profile DefaultProfile() {
  int p = g_default_profile.load(std::memory_order_relaxed);
  if (p == kUnset) {
    p = static_cast<int>(DetectProfile([](const char* name) { return std::getenv(name); }));
    // If a profile was stored since the load, the exchange fails and puts that one in expected, so
    // a SetDefaultProfile made meanwhile is kept.
    int expected = kUnset;
    if (!g_default_profile.compare_exchange_strong(expected, p)) p = expected;
  }
  return static_cast<Profile>(p);
}

void SetDefaultProfile(Profile profile) {
  g_default_profile.store(static_cast<int>(profile), std::memory_order_relaxed);
}

int ToAnsi256(Rgb c) {
  const int ri = NearestCubeLevel(c.R), gi = NearestCubeLevel(c.G), bi = NearestCubeLevel(c.B);
  const Rgb cube{static_cast<std::uint8_t>(kCubeLevels[ri]),
                 static_cast<std::uint8_t>(kCubeLevels[gi]),
                 static_cast<std::uint8_t>(kCubeLevels[bi])};
  const int cube_index = 16 + 36 * ri + 6 * gi + bi;
  // The grey ramp 232..255 runs from 8 to 238 in steps of 10.
  const int mean = (c.R + c.G + c.B) / 3;
  // Adding 5 rounds to the nearest step; the clamp is needed at the top, where a mean of 255 would
  // give step 25.
  int gi_ramp = (mean - 8 + 5) / 10;
  gi_ramp = gi_ramp < 0 ? 0 : (gi_ramp > 23 ? 23 : gi_ramp);
  const auto level = static_cast<std::uint8_t>(8 + 10 * gi_ramp);
  const Rgb grey{level, level, level};
  // (100, 100, 100) has cube entry 59 at level 95 and grey step 9 at level 98; the grey is closer,
  // so the result is 241. A tie goes to the cube.
  return Distance(c, grey) < Distance(c, cube) ? 232 + gi_ramp : cube_index;
}

int ToAnsi16(Rgb c) {
  // By hue rather than by distance: a muted red should stay red, not turn grey.
  const int hi = std::max({c.R, c.G, c.B});
  const int lo = std::min({c.R, c.G, c.B});
  if (hi < 72) return 0;
  const bool bright = hi >= 200;
  // Too little spread to tell a hue, so brightness picks the grey. Past this test the spread is at
  // least 18, since hi is 72 or more, and d is never zero.
  if (hi - lo < hi / 4) {
    if (hi < 160) return 8;
    return hi < 224 ? 7 : 15;
  }
  const double d = hi - lo;
  double hue;
  if (hi == c.R) {
    hue = 60.0 * ((c.G - c.B) / d);
  } else if (hi == c.G) {
    hue = 60.0 * ((c.B - c.R) / d) + 120.0;
  } else {
    hue = 60.0 * ((c.R - c.G) / d) + 240.0;
  }
  if (hue < 0) hue += 360.0;
  // Red, yellow, green, cyan, blue, magenta at 0, 60, ... 300 degrees.
  constexpr std::array<int, 6> kByHue = {1, 3, 2, 6, 4, 5};
  // Adding 30 puts each colour in the middle of its sector, and % 6 brings hues from 330 up back
  // to red. (200, 60, 100) has a hue of about 343, sector 0, and is bright: 1 + 8 = 9.
  const int sector = static_cast<int>((hue + 30.0) / 60.0) % 6;
  return kByHue[static_cast<std::size_t>(sector)] + (bright ? 8 : 0);
}

std::string ColorParams(Rgb c, Profile profile, bool background) {
  switch (profile) {
    case Profile::kTrueColor:
      return std::string(background ? "48;2;" : "38;2;") + std::to_string(c.R) + ";" +
             std::to_string(c.G) + ";" + std::to_string(c.B);
    case Profile::kAnsi256:
      return std::string(background ? "48;5;" : "38;5;") + std::to_string(ToAnsi256(c));
    case Profile::kAnsi16: {
      const int i = ToAnsi16(c);
      // Index 9 as foreground gives 90 + 1 = 91, index 3 as background 40 + 3 = 43.
      const int base = (i < 8 ? 30 : 90) + (background ? 10 : 0);
      return std::to_string(base + i % 8);
    }
    case Profile::kNoColor:
      break;
  }
  return {};
}

}  // namespace term
