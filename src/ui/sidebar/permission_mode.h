#pragma once

#include <array>
#include <string_view>

namespace ui {

// The permission modes the daemon works in, in the order Shift+Tab walks them.
inline constexpr std::array<std::string_view, 3> kPermissionModes = {"ask", "auto-edit", "plan"};

inline bool KnownPermissionMode(std::string_view mode) {
  for (std::string_view m : kPermissionModes) {
    if (m == mode) return true;
  }
  return false;
}

// The mode after `mode`, round to the first; the first for an unknown one.
inline std::string_view NextPermissionMode(std::string_view mode) {
  for (size_t i = 0; i < kPermissionModes.size(); ++i) {
    if (kPermissionModes[i] == mode) return kPermissionModes[(i + 1) % kPermissionModes.size()];
  }
  return kPermissionModes[0];
}

// What the mode lets the agent do, in a few words.
inline std::string_view PermissionModeMeaning(std::string_view mode) {
  if (mode == "auto-edit") {
    return "perubahan berkas di dalam project tanpa bertanya; perintah tetap ditanyakan";
  }
  if (mode == "plan") return "hanya membaca dan merencanakan; tidak ada perubahan";
  return "setiap perubahan berkas dan perintah ditanyakan";
}

// The colour a mode is shown in: quiet for the default, loud for the others.
inline const char* PermissionModeColor(std::string_view mode) {
  if (mode == "auto-edit") return "#FBBF24";
  if (mode == "plan") return "#A78BFA";
  return "#94A3B8";
}

}  // namespace ui
