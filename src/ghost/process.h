#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace ghost {

// The path of the executable `name` on the search path (PATH), or empty when
// there is none. An empty element of PATH stands for the working directory.
std::string FindOnPath(std::string_view name);

// Runs argv[0], looked up with FindOnPath, with standard input from /dev/null,
// its output discarded, nothing inherited above descriptor 2 and signals in
// their default state, and waits for it. A failure to start it or an exit
// status other than 0 is an error.
qv::MaybeError RunQuiet(const std::vector<std::string>& argv);

}  // namespace ghost
