/*
 * Settles the version label by falling through its sources and prefixing the chosen text.
 */
#include "ui/version.h"

#include <cstdlib>

namespace ui {
namespace {

// v must not be empty, since front() is undefined on an empty view.
std::string withV(std::string_view v) {
  return v.front() == 'v' ? std::string(v) : "v" + std::string(v);
}

}  // namespace

std::string_view BuildVersion() {
  return QV_VERSION;
}

std::string VersionLabel(std::string_view reported) {
  if (!reported.empty()) return withV(reported);
  const char* env = std::getenv("QUOVARINE_VERSION");
  if (env == nullptr || *env == '\0') return withV(BuildVersion());
  return withV(env);
}

}  // namespace ui
