#pragma once
// Blocks of a reply laid out for the width they are drawn at.

#include <string>
#include <vector>

#include "ui/chat/transcript_lines.h"

namespace ui::md {

enum class Align { kLeft, kCenter, kRight };

// A table in box lines. Columns keep their natural width while the table
// fits; otherwise the widest give way first and their cells wrap. Cells are
// styled text, already safe to draw.
class TableBlock : public FittedBlock {
 public:
  TableBlock(std::vector<std::vector<std::string>> rows, std::vector<Align> align, int headerRows);
  std::vector<std::string> Rows(int width) const override;

 private:
  std::vector<std::vector<std::string>> rows_;
  std::vector<Align> align_;
  int headerRows_;
};

// A thematic break: a rule across the room.
class RuleBlock : public FittedBlock {
 public:
  std::vector<std::string> Rows(int width) const override;
};

}  // namespace ui::md
