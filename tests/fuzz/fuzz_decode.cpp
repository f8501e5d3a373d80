// The decoders of the daemon's answers and notes (status, sessions, models,
// MCP servers): any JSON gives a value or an error, never a crash, and what
// they decode is text that can be drawn (well-formed UTF-8).

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "ipc/catalogue.h"
#include "ipc/decode.h"
#include "ipc/json_reader.h"
#include "ipc/message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = ipc::ParseJSON(text);
  if (const auto* value = std::get_if<nlohmann::json>(&parsed)) {
    // The same value as a call's result, and as the params of a note.
    for (const nlohmann::json* result :
         {value, value->contains("result") ? &(*value)["result"] : value}) {
      std::string s;
      (void)ipc::DecodeResult(*result, &s);
      qv::Map map;
      (void)ipc::DecodeResult(*result, &map);
      std::vector<ipc::ModelInfo> models;
      if (!ipc::DecodeResult(*result, &models)) {
        for (const auto& m : models) {
          fuzz::Check(fuzz::IsUtf8(m.ID) && fuzz::IsUtf8(m.Name), "model text is UTF-8", text);
        }
      }
      std::vector<ipc::SessionInfo> sessions;
      if (!ipc::DecodeResult(*result, &sessions)) {
        for (const auto& x : sessions) {
          fuzz::Check(fuzz::IsUtf8(x.ID) && fuzz::IsUtf8(x.FirstPrompt) && fuzz::IsUtf8(x.Started),
                      "session text is UTF-8", text);
        }
      }
      std::vector<ipc::McpServer> servers;
      (void)ipc::DecodeMcpStatus(*result, &servers);
    }
  }
  (void)ipc::DecodeLine(text);
  return 0;
}
