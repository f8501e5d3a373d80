/*
 * Turns the daemon's status reply into the message that copyStatus spreads over the sidebar and
 * the board. parseStatusReply reads the JSON section by section through typed helpers, so a
 * missing or mistyped section takes its fallback and the later ones are still read. No state of
 * its own is kept between calls.
 */
#include "ui/layout/status.h"

#include <algorithm>
#include <filesystem>

#include "common/map_fields.h"
#include "ui/version.h"

namespace ui {
namespace {

using nlohmann::json;

constexpr int64_t kDefaultWindow = 262144;

constexpr auto member = qv::Member;
constexpr auto text = qv::TextField;
constexpr auto integer = qv::IntegerField;

double number(const json& obj, const char* key, double fallback) {
  const json* v = member(obj, key);
  return v != nullptr && v->is_number() ? v->get<double>() : fallback;
}

std::string baseName(const std::string& root) {
  // Trailing slashes go first, or nothing would follow the last slash: "/work/app//" becomes
  // "/work/app" and yields "app". The size check keeps "/" from being trimmed to nothing.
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
    // copyStatus takes "?" to mean no model was named and keeps the earlier ModelID.
    return std::string(1, '?');
  }
  return text(models->front(), "model_id");
}

}  // namespace

StatusUpdateMsg parseStatusReply(const qv::Map& reply, const std::string& projectRoot) {
  StatusUpdateMsg msg;
  msg.DaemonVersion = text(reply, "version");
  msg.Version = VersionLabel(msg.DaemonVersion);

  msg.ModelName = modelName(reply);

  const json* ctx = member(reply, "context_info");
  // The conditional makes a temporary, a copy of the section or a null json, and the const
  // reference keeps it alive until the function returns.
  const json& context = ctx != nullptr ? *ctx : json();
  msg.ContextUsed = integer(context, "tokens", 0);
  msg.ContextWindow = integer(context, "window", kDefaultWindow);
  msg.ContextPct = number(context, "pct", 0);

  msg.ProjectName = projectRoot.empty() ? "quovarine" : baseName(projectRoot);

  const json* bar = member(reply, "status_bar_info");
  const json& quota = bar != nullptr ? *bar : json();
  msg.NeuronsRemaining = integer(quota, "neurons_remaining", 0);
  msg.NeuronsQuota = integer(quota, "neurons_quota", 0);

  msg.McpReady = std::max<int64_t>(0, integer(reply, "mcp_ready", 0));
  msg.McpServers = std::max<int64_t>(0, integer(reply, "mcp_servers", 0));
  msg.Mode = text(reply, "mode");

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
