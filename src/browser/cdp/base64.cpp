/*
 * Turns each four characters into a 24-bit group through a table built at compile time, then emits
 * its bytes, stopping at the first malformed group.
 */
#include "browser/cdp/base64.h"

#include <array>
#include <cstdint>

namespace cdp {
namespace {

constexpr std::array<int8_t, 256> makeTable() {
  std::array<int8_t, 256> table{};
  // -1 marks bytes outside the alphabet; '=' is one, so misplaced padding fails the lookup.
  for (auto& v : table) v = -1;
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  }
  return table;
}

constexpr std::array<int8_t, 256> kTable = makeTable();

}  // namespace

std::optional<std::string> DecodeBase64(std::string_view text) {
  // Empty text passes and decodes to an empty string.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    uint32_t group = 0;
    // Padding shifts in zeros: "TWE=" gives 0x4D6100 and yields "Ma", while "TWF=" gives 0x4D6140
    // and is refused for its nonzero low byte.
    for (size_t j = 0; j < 4; ++j) {
      int v = 0;
      if (j < 4 - static_cast<size_t>(pad)) {
        v = kTable[static_cast<unsigned char>(text[i + j])];
        if (v < 0) return std::nullopt;
      }
      group = (group << 6) | static_cast<uint32_t>(v);
    }
    // Bits beyond the last whole byte must be zero in the canonical form.
    if ((pad == 1 && (group & 0xFF) != 0) || (pad == 2 && (group & 0xFFFF) != 0)) {
      return std::nullopt;
    }
    out.push_back(static_cast<char>(group >> 16));
    if (pad < 2) out.push_back(static_cast<char>((group >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(group & 0xFF));
  }
  return out;
}

}  // namespace cdp
