/*
 * Gathers a session's options into RunFlags and turns those flags into command-line options. Only
 * what departs from a plain run yields an option, so default flags give an empty list.
 */
#include "ghost/run_flags.h"

#include <filesystem>

#include "common/map_fields.h"

namespace ghost {

namespace {

// Only a JSON true counts: a missing member, the text "true" or the number 1 reads as false.
bool flagSet(const qv::Map& opts, const char* key) {
  const qv::Map* v = qv::Member(opts, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

}  // namespace

RunFlags RunFlagsFor(const qv::Map& initOptions, const std::string& configPath, bool trusted) {
  RunFlags f;
  f.AiStudio = flagSet(initOptions, "aistudio");
  f.Agy = flagSet(initOptions, "agy");
  f.Model = qv::TextField(initOptions, "model");
  f.Mode = qv::TextField(initOptions, "mode");
  // An explicit mode wins over the older flag: {"mode": "ask", "plan": true} stays "ask".
  if (f.Mode.empty() && flagSet(initOptions, "plan")) f.Mode = "plan";
  f.Trusted = trusted;
  if (!configPath.empty()) {
    // The agent's shell starts in the project root, not where this run started.
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(configPath, ec);
    // With /home/u/p as working directory, "../c.json" becomes "/home/u/c.json"; if that directory
    // cannot be had, the path stays as given.
    f.ConfigPath = ec ? configPath : abs.lexically_normal().string();
  }
  return f;
}

std::vector<RunArgument> RunArguments(const RunFlags& f) {
  std::vector<RunArgument> args;
  if (f.AiStudio) args.push_back({"--aistudio", std::nullopt});
  if (f.Agy) args.push_back({"--agy", std::nullopt});
  if (!f.Model.empty()) args.push_back({"-m", f.Model});
  if (!f.ConfigPath.empty()) args.push_back({"--config", f.ConfigPath});
  if (f.Trusted) args.push_back({"--trust", std::nullopt});
  if (f.Mode == "auto-edit" || f.Mode == "plan") args.push_back({"--mode", f.Mode});
  return args;
}

}  // namespace ghost
