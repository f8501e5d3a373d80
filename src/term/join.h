#pragma once
// Placing rendered blocks beside or below each other.

#include <string>
#include <vector>

namespace term {

// Side by side, aligned at the top: each block's lines are padded to its own width, and a shorter
// block gets blank lines of that width at the bottom. No blocks give "".
std::string JoinHorizontal(const std::vector<std::string>& blocks);

// Stacked, aligned at the left: every line is padded on the right to the widest line. No blocks
// give "".
std::string JoinVertical(const std::vector<std::string>& blocks);

}  // namespace term
