#pragma once
// The project's state folder, ".quovarine", opened so that nothing planted in
// the project can redirect what we write there.

#include <string>

namespace qv {

inline constexpr const char* kStateDirName = ".quovarine";

// What the state folder's own .gitignore holds: everything in the folder
// (sessions with code and prompts, logs, the file itself) stays out of git.
inline constexpr const char* kStateDirIgnore = "*\n";

// A descriptor of `<projectRoot>/.quovarine`, created (0700) when missing, or
// -1. A link or a non-folder at that name is refused, never followed: the
// project may come from a cloned repository. The folder gets its .gitignore
// when it has none, a folder made by an earlier version included. The caller
// closes it.
int OpenStateDir(const std::string& projectRoot);

// A descriptor of the folder `name` inside the state folder, or -1. With
// `create`, both are created when missing (0700); without, a missing one is
// -1 (errno ENOENT) and nothing is written. Links are refused at both levels,
// as OpenStateDir does. The caller closes it.
int OpenStateSubdir(const std::string& projectRoot, const char* name, bool create);

}  // namespace qv
