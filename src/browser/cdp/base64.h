#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cdp {

// Decodes standard Base64 with padding (RFC 4648, section 4); nullopt when the
// text is not exactly that.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace cdp
