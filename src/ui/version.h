#pragma once

#include <string>
#include <string_view>

namespace ui {

// The version this program was built as ("0.12.0"), the daemon's beside it.
std::string_view BuildVersion();

// The version label: `reported` when it is not empty, else QUOVARINE_VERSION,
// else the build's; a leading lower-case "v" is added when missing.
std::string VersionLabel(std::string_view reported = {});

}  // namespace ui
