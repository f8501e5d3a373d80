#include "ui/layout/status.h"

#include <cmath>
#include <filesystem>
#include <limits>

#include "ui/version.h"

namespace ui {
namespace {

using nlohmann::json;

constexpr int64_t kDefaultWindow = 262144;

const json* member(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::string text(const json& obj, const char* key) {
  const json* v = member(obj, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

// A JSON number truncated toward zero; `fallback` for anything else. Values
// beyond the integer range saturate instead of overflowing.
int64_t integer(const json& obj, const char* key, int64_t fallback) {
  const json* v = member(obj, key);
  if (v == nullptr || !v->is_number()) return fallback;
  if (v->is_number_integer()) {
    return v->is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(
                                         v->get<uint64_t>(), std::numeric_limits<int64_t>::max()))
                                   : v->get<int64_t>();
  }
  double d = std::trunc(v->get<double>());
  if (std::isnan(d)) return 0;
  if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

double number(const json& obj, const char* key, double fallback) {
  const json* v = member(obj, key);
  return v != nullptr && v->is_number() ? v->get<double>() : fallback;
}

std::string baseName(const std::string& root) {
  std::string trimmed = root;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  if (trimmed == "/") return "/";
  auto slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// The primary model's id: the first entry of model_status.models.
std::string modelName(const json& reply) {
  const json* status = member(reply, "model_status");
  const json* models = status != nullptr ? member(*status, "models") : nullptr;
  if (models == nullptr || !models->is_array() || models->empty() || !models->front().is_object()) {
    return std::string(1, '?');
  }
  return text(models->front(), "model_id");
}

}  // namespace

StatusUpdateMsg parseStatusReply(const qv::Map& reply, const std::string& projectRoot) {
  StatusUpdateMsg msg;
  msg.Version = VersionLabel(text(reply, "version"));

  msg.ModelName = modelName(reply);

  const json* ctx = member(reply, "context_info");
  const json& context = ctx != nullptr ? *ctx : json();
  msg.ContextUsed = integer(context, "tokens", 0);
  msg.ContextWindow = integer(context, "window", kDefaultWindow);
  msg.ContextPct = number(context, "pct", 0);

  msg.ProjectName = projectRoot.empty() ? "quovarine" : baseName(projectRoot);

  const json* bar = member(reply, "status_bar_info");
  const json& quota = bar != nullptr ? *bar : json();
  msg.NeuronsRemaining = integer(quota, "neurons_remaining", 0);
  msg.NeuronsQuota = integer(quota, "neurons_quota", 0);

  if (const json* todos = member(reply, "todos"); todos && todos->is_array()) {
    for (const auto& t : *todos) {
      if (t.is_object()) msg.Todos.push_back({text(t, "content"), text(t, "status")});
    }
  }
  if (const json* cards = member(reply, "kanban_tasks"); cards && cards->is_array()) {
    for (const auto& c : *cards) {
      if (!c.is_object()) continue;
      msg.KanbanTasks.push_back({integer(c, "id", 0), text(c, "title"), text(c, "description"),
                                 text(c, "status"), text(c, "priority"), text(c, "created_at"),
                                 text(c, "updated_at")});
    }
  }
  return msg;
}

}  // namespace ui
