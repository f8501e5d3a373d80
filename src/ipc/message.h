#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace ipc {

// The error member of a response.
struct JSONRPCError {
  int64_t Code = 0;
  std::string Message;
  std::optional<nlohmann::json> Data;  // ignored on receipt
};

// One message on the wire. Raw members keep the JSON value as received:
// std::nullopt is an absent member, a JSON null is a present one.
struct JSONRPCMessage {
  std::string JSONRPC = "2.0";
  std::string Method;
  std::optional<nlohmann::json> Params;
  std::optional<nlohmann::json> Result;
  std::optional<JSONRPCError> Error;
  std::optional<nlohmann::json> ID;  // absent, or a JSON number or text
};

// Encodes a message as one compact line, members in wire order, empty ones
// omitted, followed by a line feed. Fails on text that is not valid UTF-8.
std::variant<std::string, qv::Error> EncodeLine(const JSONRPCMessage& msg);

// Decodes one line (without its line feed). Fails on malformed JSON and on JSON
// that is not an object of the message's shape. When the line is a response
// (an id, no method) failing only on its error member, `replyID` receives the
// id it answers, so that the call waiting for it can fail instead of waiting on.
std::variant<JSONRPCMessage, qv::Error> DecodeLine(
    std::string_view line, std::optional<nlohmann::json>* replyID = nullptr);

// The call id a response answers: numbers lose their fraction, anything else is 0.
int64_t ResponseID(const nlohmann::json& id);

}  // namespace ipc
