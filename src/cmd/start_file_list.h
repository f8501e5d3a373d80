#pragma once
// How changed start files are shown when the start asks again.

#include <string>
#include <vector>

#include "cmd/start_files.h"
#include "term/color.h"

namespace cmd {

// One row per change ("  berubah  .venv/bin/python3 → /usr/bin/python3.12"),
// the paths drawn inert, at most a screenful. `recorded` is false when nothing
// was recorded before: the files are then listed without a word of change.
std::string StartFileChangeList(const std::vector<StartFileChange>& changes, bool recorded,
                                term::Profile profile);

}  // namespace cmd
