#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ui {

// The last `lines` lines of the file at path, exactly as splitting the whole
// text at "\n" and joining the last lines again would give them (a final line
// feed starts an empty last line). Only the end of the file is read. nullopt
// when the file is empty, is a link or not a regular file, or cannot be read.
std::optional<std::string> readLogTail(const std::string& path, int lines);

}  // namespace ui
