#pragma once
// Colours as 24-bit values and their reduction to what a terminal can show.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace term {

// What a terminal can show, richest first.
enum class Profile { kTrueColor, kAnsi256, kAnsi16, kNoColor };

struct Rgb {
  std::uint8_t R = 0, G = 0, B = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Parses "#RRGGBB" or "#RGB"; anything else gives nothing.
std::optional<Rgb> ParseHex(std::string_view hex);

// Picks the profile from environment variables, read through getenv (which returns null when a
// variable is unset): NO_COLOR or TERM=dumb give none, COLORTERM truecolor/24bit gives true
// colour, TERM ending in 256color gives 256 colours, anything else 16.
Profile DetectProfile(const std::function<const char*(const char*)>& getenv);

// The profile that Style::Render uses when none is given. Detected from the process environment
// on first use; SetDefaultProfile overrides it.
Profile DefaultProfile();
void SetDefaultProfile(Profile profile);

// Index of the nearest colour of the xterm 256-colour palette (16 to 255).
int ToAnsi256(Rgb c);
// Index of the nearest of the 16 basic colours (0 to 15).
int ToAnsi16(Rgb c);

// SGR parameters selecting c as foreground (or background) in profile, such as "38;2;1;2;3";
// empty for kNoColor.
std::string ColorParams(Rgb c, Profile profile, bool background);

}  // namespace term
