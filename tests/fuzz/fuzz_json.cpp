// The daemon's JSON reader against nlohmann's parser: what ours accepts,
// nlohmann accepts as the same value; what nlohmann accepts, ours accepts too
// unless it nests deeper than ours allows. Lines then go through the message
// decoder, which must fail cleanly on anything not a message.

#include <cstdint>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "ipc/json_reader.h"
#include "ipc/message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto ours = ipc::ParseJSON(text);
  const nlohmann::json theirs = nlohmann::json::parse(text, nullptr, false);
  if (const auto* value = std::get_if<nlohmann::json>(&ours)) {
    fuzz::Check(!theirs.is_discarded(), "what we accept is JSON", text);
    fuzz::Check(*value == theirs, "the value read is the value written", text);
    // Written out and read again, it is the same value.
    const auto again = ipc::ParseJSON(value->dump());
    fuzz::Check(
        std::holds_alternative<nlohmann::json>(again) && std::get<nlohmann::json>(again) == *value,
        "a value read back from its own text is the same", text);
  } else if (!theirs.is_discarded() && text.find('\0') == std::string_view::npos) {
    // nlohmann takes a NUL byte for the end of the text; ours stops at 512
    // levels, and fewer brackets than that cannot nest deeper.
    size_t brackets = 0;
    for (char c : text) brackets += c == '[' || c == '{';
    fuzz::Check(brackets > 512, "what is JSON we accept", text);
  }
  std::optional<nlohmann::json> replyID;
  (void)ipc::DecodeLine(text, &replyID);
  return 0;
}
