#pragma once

#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace ipc {

// Parses one JSON text strictly (RFC 8259, UTF-8 only, nothing after the
// value). Built for the daemon's lines: a long text is copied once, straight
// into its value, so a huge message costs little more than its own size.
std::variant<nlohmann::json, qv::Error> ParseJSON(std::string_view text);

}  // namespace ipc
