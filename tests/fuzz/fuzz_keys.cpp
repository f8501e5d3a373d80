// The key decoder: bytes from the terminal give the same keys however the
// reads cut them, held-back sequences included. The first byte picks the
// cuts.

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "term/input.h"

namespace {

void drain(term::InputDecoder& decoder, std::vector<term::KeyMsg>& keys) {
  for (term::KeyMsg& k : decoder.Flush()) keys.push_back(std::move(k));
  if (decoder.InPaste()) {
    for (term::KeyMsg& k : decoder.EndPaste()) keys.push_back(std::move(k));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t knob = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  term::InputDecoder once;
  std::vector<term::KeyMsg> whole = once.Feed(bytes);
  drain(once, whole);

  term::InputDecoder cut;
  std::vector<term::KeyMsg> pieces;
  uint32_t state = 0x85ebca6bu ^ knob;
  for (size_t at = 0; at < bytes.size();) {
    state = state * 1664525u + 1013904223u;
    const size_t n = std::min(bytes.size() - at, size_t{1} + (state >> 8) % 7);
    for (term::KeyMsg& k : cut.Feed(bytes.substr(at, n))) pieces.push_back(std::move(k));
    at += n;
  }
  drain(cut, pieces);

  fuzz::Check(whole == pieces, "the keys do not depend on how the reads cut the bytes", bytes);
  return 0;
}
