#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace ipc {

// One model offered by the daemon.
struct ModelInfo {
  std::string ID;
  std::string Name;
  bool Active = false;
};

// One saved conversation, as "agent.list_sessions" lists it.
struct SessionInfo {
  std::string ID;
  std::string Started;  // RFC 3339, UTC
  std::string FirstPrompt;
  int64_t Turns = 0;
  bool Current = false;       // the session the conversation is saved to now
  bool TooLarge = false;      // over the daemon's bound: listed, never loaded
  bool FromCheckout = false;  // a file git tracks: anyone who commits may have written it
  int64_t Bytes = 0;
};

// Decoders of call results into reply targets. A JSON null leaves the target
// empty; a value of another JSON type fails with a decoder text.
qv::MaybeError DecodeResult(const nlohmann::json& result, std::string* target);
qv::MaybeError DecodeResult(const nlohmann::json& result, qv::Map* target);
qv::MaybeError DecodeResult(const nlohmann::json& result, std::vector<ModelInfo>* target);
qv::MaybeError DecodeResult(const nlohmann::json& result, std::vector<SessionInfo>* target);

}  // namespace ipc
