#pragma once

#include <string>
#include <string_view>

namespace qv {

// Looks an executable up on `searchPath` (a PATH value); empty when not found.
// A name holding a slash is taken as a path. Empty and relative entries are
// skipped: they would run whatever file of that name the current directory
// holds, such as one planted in a project being worked on.
std::string LookPath(std::string_view name, std::string_view searchPath);

// Whether path names a regular file this process may run.
bool IsExecutableFile(const std::string& path);

}  // namespace qv
