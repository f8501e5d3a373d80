#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "term/textinput.h"
#include "ui/layout/status.h"

namespace ui {

// The cards of one board column, each followed by a line feed; the card at
// selectedTaskIndex is highlighted when colID is the selected column. With
// `maxRows` above 0, only the cards that fit are drawn, the selected one
// among them, and a last row counts the rest.
std::string renderColumnContent(const std::vector<KanbanTask>& tasks, int colID, int selectedCol,
                                int selectedTaskIndex, int width, int maxRows = 0);

// The add-task dialog around the title input, width − 2 columns wide with its border.
std::string renderAddDialog(const term::TextInput& input, int width);

}  // namespace ui
