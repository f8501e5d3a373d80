#pragma once
// The project's state folder, ".quovarine", opened so that nothing planted in
// the project can redirect what we write there.

#include <string>

namespace qv {

inline constexpr const char* kStateDirName = ".quovarine";

// A descriptor of `<projectRoot>/.quovarine`, created (0700) when missing, or
// -1. A link or a non-folder at that name is refused, never followed: the
// project may come from a cloned repository. The caller closes it.
int OpenStateDir(const std::string& projectRoot);

}  // namespace qv
