/*
 * Turns messages into single JSON lines and back. Encoding assembles the object text by hand, so
 * members keep a fixed order, and a failure inside the JSON library comes back as an error value.
 * Decoding parses the line, checks the type of each text member and of the error object, and moves
 * the raw values out of the parsed tree. ResponseID then reduces a decoded id to an integer.
 */
#include "ipc/message.h"

#include <cmath>
#include <limits>

#include "ipc/json_reader.h"

namespace ipc {
namespace {

using nlohmann::json;

void appendMember(std::string& out, std::string_view key, const json& value) {
  // A size above 1 means a member already follows the opening brace, so a comma is due.
  if (out.size() > 1) out += ',';
  out += '"';
  // The key is written unescaped, so it must need no JSON escaping.
  out += key;
  out += "\":";
  // dump() throws on invalid UTF-8; EncodeLine's function-level catch turns that into an error.
  out += value.dump();
}

// Returns std::string so that callers can join it to literals with +.
std::string typeName(const json& v) {
  return v.type_name();
}

// A member that must be a text (or null, which reads as empty text).
qv::MaybeError readText(const json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  // `out` keeps its earlier value here, so a caller with a non-empty default must clear it first.
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    return qv::Error("cannot decode " + typeName(*it) + " into message member \"" + key +
                     "\" of type string");
  }
  out = it->get<std::string>();
  return std::nullopt;
}

std::variant<JSONRPCError, qv::Error> readError(const json& v) {
  JSONRPCError err;
  if (!v.is_object()) {
    return qv::Error("cannot decode " + typeName(v) + " into message member \"error\"");
  }
  if (auto it = v.find("code"); it != v.end() && !it->is_null()) {
    if (!it->is_number_integer()) {
      return qv::Error("cannot decode " + it->dump() + " into error member \"code\" of type int");
    }
    err.Code =
        it->is_number_unsigned() ? static_cast<int64_t>(it->get<uint64_t>()) : it->get<int64_t>();
  }
  if (auto e = readText(v, "message", err.Message)) return *e;
  if (auto it = v.find("data"); it != v.end()) err.Data = *it;
  return err;
}

}  // namespace

std::variant<std::string, qv::Error> EncodeLine(const JSONRPCMessage& msg) try {
  std::string out = "{";
  appendMember(out, "jsonrpc", msg.JSONRPC);
  if (!msg.Method.empty()) appendMember(out, "method", msg.Method);
  if (msg.Params) appendMember(out, "params", *msg.Params);
  if (msg.Result) appendMember(out, "result", *msg.Result);
  if (msg.Error) {
    // Built as text because a json object would sort its keys and put "data" before "message".
    std::string body = "{\"code\":" + std::to_string(msg.Error->Code) +
                       ",\"message\":" + json(msg.Error->Message).dump();
    if (msg.Error->Data) body += ",\"data\":" + msg.Error->Data->dump();
    body += '}';
    if (out.size() > 1) out += ',';
    out += "\"error\":";
    out += body;
  }
  if (msg.ID) appendMember(out, "id", *msg.ID);
  out += "}\n";
  return out;
} catch (const nlohmann::json::exception& e) {
  return qv::Error(e.what());
}

std::variant<JSONRPCMessage, qv::Error> DecodeLine(std::string_view line,
                                                   std::optional<nlohmann::json>* replyID) {
  auto parsed = ParseJSON(line);
  if (auto* err = std::get_if<qv::Error>(&parsed)) return *err;
  json& v = std::get<json>(parsed);
  if (!v.is_object()) {
    return qv::Error("cannot decode " + typeName(v) + " into a message object");
  }
  JSONRPCMessage msg;
  // Drops the "2.0" default, so a line without "jsonrpc" decodes to empty text.
  msg.JSONRPC.clear();
  if (auto e = readText(v, "jsonrpc", msg.JSONRPC)) return *e;
  if (auto e = readText(v, "method", msg.Method)) return *e;
  if (auto it = v.find("params"); it != v.end()) msg.Params = std::move(*it);
  if (auto it = v.find("result"); it != v.end()) msg.Result = std::move(*it);
  if (auto it = v.find("error"); it != v.end() && !it->is_null()) {
    auto err = readError(*it);
    if (auto* e = std::get_if<qv::Error>(&err)) {
      // The id has not been moved into msg yet, so it can still be taken from the parsed tree.
      if (auto id = v.find("id");
          replyID != nullptr && msg.Method.empty() && id != v.end() && !id->is_null()) {
        *replyID = std::move(*id);
      }
      return *e;
    }
    msg.Error = std::move(std::get<JSONRPCError>(err));
  }
  if (auto it = v.find("id"); it != v.end() && !it->is_null()) msg.ID = std::move(*it);
  return msg;
}

int64_t ResponseID(const nlohmann::json& id) {
  if (id.is_number_integer()) {
    return id.is_number_unsigned() ? static_cast<int64_t>(id.get<uint64_t>()) : id.get<int64_t>();
  }
  if (id.is_number_float()) {
    // 7.9 becomes 7 and -0.5 becomes 0.
    double d = std::trunc(id.get<double>());
    // Out-of-range and non-finite ids match no call.
    if (!std::isfinite(d) || d < static_cast<double>(std::numeric_limits<int64_t>::min()) ||
        d >= static_cast<double>(std::numeric_limits<int64_t>::max())) {
      return 0;
    }
    // The cast is defined only in range: the int64_t maximum rounds up to 2^63 as a double, hence
    // >= above, while the minimum is exact and allowed.
    return static_cast<int64_t>(d);
  }
  return 0;
}

}  // namespace ipc
