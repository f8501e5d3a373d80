#pragma once
// What a permission question shows of the daemon's texts.

#include <string>
#include <utility>
#include <vector>

#include "common/error.h"

namespace ui {

// The question's arguments as inert (name, value) texts, by name:
// control characters visible, nothing that acts on a terminal. A command is
// shown whole, as it will run; other long values (a file's new content) are
// cut to a preview, saying how much is left out.
std::vector<std::pair<std::string, std::string>> QuestionArguments(const qv::Map& args);

}  // namespace ui
