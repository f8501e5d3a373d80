#pragma once

#include <string>
#include <string_view>

namespace ui {

// The version label: `reported` when it is not empty, else QUOVARINE_VERSION,
// else the built-in default; a leading lower-case "v" is added when missing.
std::string VersionLabel(std::string_view reported = {});

}  // namespace ui
