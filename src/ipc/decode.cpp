/*
 * Turns the parsed result of a call into the target the caller asked for, chosen by overload.
 * Success is an empty optional, and a JSON type that does not fit comes back as an error built by
 * one shared helper. The two list decoders differ in strictness: models fail on a member of the
 * wrong type, while sessions read their flags leniently and drop entries without an id.
 */
#include "ipc/decode.h"

#include "common/map_fields.h"

namespace ipc {
namespace {

// Names the JSON type actually found, so the number 5 meant for a string gives "cannot decode
// number result into string".
qv::Error mismatch(const nlohmann::json& result, const char* target) {
  return qv::Error(std::string("cannot decode ") + result.type_name() + " result into " + target);
}

}  // namespace

qv::MaybeError DecodeResult(const nlohmann::json& result, std::string* target) {
  if (result.is_null()) {
    target->clear();
  } else if (result.is_string()) {
    *target = result.get<std::string>();
  } else {
    return mismatch(result, "string");
  }
  return std::nullopt;
}

qv::MaybeError DecodeResult(const nlohmann::json& result, qv::Map* target) {
  if (result.is_null()) {
    *target = nlohmann::json::object();
  } else if (result.is_object()) {
    *target = result;
  } else {
    return mismatch(result, "object");
  }
  return std::nullopt;
}

qv::MaybeError DecodeResult(const nlohmann::json& result, std::vector<ModelInfo>* target) {
  if (result.is_null()) {
    target->clear();
    return std::nullopt;
  }
  if (!result.is_array()) return mismatch(result, "list of models");
  // Collected aside and moved over at the end, so an error in a later entry leaves the target as
  // it was.
  std::vector<ModelInfo> models;
  for (const auto& entry : result) {
    if (entry.is_null()) {
      // A null entry still takes its place in the list, as a model with empty texts that is not
      // active.
      models.emplace_back();
      continue;
    }
    if (!entry.is_object()) return mismatch(entry, "model entry");
    ModelInfo model;
    struct Field {
      const char* Key;
      std::string* Text;
    };
    for (Field f : {Field{"id", &model.ID}, Field{"name", &model.Name}}) {
      auto it = entry.find(f.Key);
      // A missing or null member keeps its default, but one of another type, such as an id of 7,
      // fails the whole list.
      if (it == entry.end() || it->is_null()) continue;
      if (!it->is_string()) return mismatch(*it, "model member of type string");
      *f.Text = it->get<std::string>();
    }
    if (auto it = entry.find("active"); it != entry.end() && !it->is_null()) {
      if (!it->is_boolean()) return mismatch(*it, "model member of type bool");
      model.Active = it->get<bool>();
    }
    models.push_back(std::move(model));
  }
  *target = std::move(models);
  return std::nullopt;
}

qv::MaybeError DecodeResult(const nlohmann::json& result, std::vector<SessionInfo>* target) {
  // Filled in place, unlike the models: after an error the target holds the sessions decoded
  // before the bad entry.
  target->clear();
  if (result.is_null()) return std::nullopt;
  if (!result.is_array()) return mismatch(result, "list of sessions");
  for (const auto& entry : result) {
    if (!entry.is_object()) return mismatch(entry, "session entry");
    SessionInfo session;
    session.ID = qv::TextField(entry, "id");
    session.Started = qv::TextField(entry, "started");
    session.FirstPrompt = qv::TextField(entry, "first_prompt");
    session.Turns = qv::IntegerField(entry, "turns");
    // A flag that is missing or not a boolean reads as false instead of failing the list.
    auto flag = [&entry](const char* name) {
      const qv::Map* member = qv::Member(entry, name);
      return member != nullptr && member->is_boolean() && member->get<bool>();
    };
    session.Current = flag("current");
    session.TooLarge = flag("too_large");
    session.FromCheckout = flag("from_checkout");
    session.Bytes = qv::IntegerField(entry, "bytes");
    // Without an id there is nothing to resume.
    if (!session.ID.empty()) target->push_back(std::move(session));
  }
  return std::nullopt;
}

}  // namespace ipc
