#include "ui/markdown/markdown.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "ui/highlight/highlight.h"
#include "ui/markdown/blocks.h"
#include "ui/markdown/document.h"

namespace ui {

// What the text before its open part drew, and what of it later text needs.
struct MarkdownRows::Kept {
  LogicalRows Rows;   // the rows of every kept unit
  size_t Offset = 0;  // where the open part begins in the text
  // Link reference definitions of the kept part: a link further on may use
  // one, so they are parsed again with every open part.
  std::string Refs;
  int Defs = 0;  // lines of Refs
  // Lines before the open part in what is parsed: the definitions, then a
  // blank line so that the open part cannot run on into them.
  int RefLines() const { return Defs == 0 ? 0 : Defs + 1; }
  // Positive when the open part begins with an item of a list that began
  // in the kept part: the number that item shows.
  int NextNumber = 0;
  // When the kept part ends inside a fenced code block still being written:
  // the block's opening line, parsed again before the open part, and the
  // colours its kept lines leave.
  std::string Fence;
  std::shared_ptr<const CodeColours> FenceColours;
};

namespace {

// Where each line of a text begins, the way the parser counts lines (LF,
// CR LF and a lone CR each end one).
std::vector<size_t> lineStarts(std::string_view text) {
  std::vector<size_t> starts{0};
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    if (text[i] == '\n' || text[i] == '\r') starts.push_back(i + 1);
  }
  return starts;
}

bool blank(std::string_view line) {
  return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Whether a line, once quote marks, list markers and indentation are put
// aside, opens with "[", as a link reference definition does.
bool opensLabel(std::string_view line) {
  for (int depth = 0; depth < 16; ++depth) {
    const size_t at = line.find_first_not_of(" \t");
    if (at == std::string_view::npos) return false;
    line.remove_prefix(at);
    if (line.front() == '>') {
      line.remove_prefix(1);
      continue;
    }
    size_t marker = 0;
    if (line.front() == '-' || line.front() == '*' || line.front() == '+') {
      marker = 1;
    } else {
      while (marker < line.size() && marker < 9 && line[marker] >= '0' && line[marker] <= '9')
        ++marker;
      if (marker > 0 && marker < line.size() && (line[marker] == '.' || line[marker] == ')')) {
        ++marker;
      } else {
        marker = 0;
      }
    }
    if (marker > 0 && (marker == line.size() || line[marker] == ' ' || line[marker] == '\t')) {
      line.remove_prefix(marker);
      continue;
    }
    return line.front() == '[';
  }
  return false;
}

// Whether lines [from, to) of a text may hold a link reference definition
// anywhere, nested in a quote or a list included: a "]:" on a line at or
// after one that opens a label. Errs towards yes: a yes only costs a parse.
template <typename LineText>
bool mayDefine(const LineText& lineText, int from, int to) {
  constexpr int kLabelLines = 6;  // a label may run over a few lines
  int opened = -kLabelLines - 1;
  for (int line = from; line < to; ++line) {
    const std::string_view text = lineText(line);
    if (opensLabel(text)) opened = line;
    if (line - opened <= kLabelLines && text.find("]:") != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

MarkdownRows::MarkdownRows(std::string indent) : indent_(std::move(indent)) {}

LogicalRows MarkdownRows::Render(std::string_view text) {
  if (!kept_ || text.substr(0, text_.size()) != text_) {
    kept_ = std::make_shared<const Kept>();
    text_.clear();
  }
  // Kept rows stay as they were drawn; a fresh start keeps none.
  stable_ = kept_->Rows.size();
  text_.append(text.substr(text_.size()));

  // Held here: kept_ moves on below while this part's fields are still read.
  const std::shared_ptr<const Kept> held = kept_;
  const Kept& kept = *held;
  const std::string_view tail = text.substr(kept.Offset);
  std::string source = kept.Refs;
  if (!source.empty()) source += '\n';
  source += kept.Fence;
  source.append(tail);
  const size_t tailAt = source.size() - tail.size();
  const md::Document doc(source);
  std::vector<md::Unit> units = md::Units(doc.Root(), kept.NextNumber);
  // A paragraph that a table split off its header has no line of its own:
  // it starts where the table does, and stays with it.
  for (size_t i = units.size(); i-- > 0;) {
    if (units[i].StartLine <= 0)
      units[i].StartLine = i + 1 < units.size() ? units[i + 1].StartLine : 1;
  }
  std::erase_if(units, [&](const md::Unit& u) { return u.StartLine <= kept.RefLines(); });
  // The block the kept part ends in goes on, with no blank row before it.
  const bool fenceGoesOn =
      !kept.Fence.empty() && !units.empty() && units.front().StartLine == kept.RefLines() + 1;
  if (fenceGoesOn) units.front().Continues = true;
  const auto draw = [&](size_t i, LogicalRows& out, md::FenceCut* cut = nullptr) {
    md::FenceCut goOn;
    if (i == 0 && fenceGoesOn) {
      goOn = cut != nullptr ? *cut : md::FenceCut();
      goOn.From = kept.FenceColours.get();
      md::DrawUnit(units[i], indent_, out, &goOn);
      if (cut != nullptr) *cut = std::move(goOn);
      return;
    }
    md::DrawUnit(units[i], indent_, out, cut);
  };

  const std::vector<size_t> starts = lineStarts(source);
  const int lines = static_cast<int>(starts.size());
  // One per line end; a CR at the very end may yet turn out to be half of
  // a CR LF, so the line it ends is not whole yet.
  const int wholeLines = lines - 1 - (!source.empty() && source.back() == '\r' ? 1 : 0);
  const auto lineText = [&](int line) {
    const size_t from = starts[static_cast<size_t>(line - 1)];
    const size_t to = line < lines ? starts[static_cast<size_t>(line)] : source.size();
    return std::string_view(source).substr(from, to - from);
  };
  // A definition gives its address to links before it as well: the kept
  // part may then be out of date, and the whole text is drawn afresh.
  if (kept.Offset > 0 && mayDefine(lineText, kept.RefLines() + 1, lines + 1)) {
    kept_ = std::make_shared<const Kept>();
    LogicalRows rows = Render(text);
    stable_ = 0;
    return rows;
  }

  // A unit that starts on the last line, before its line feed, may still
  // turn out to belong to the one above ("|" becoming a table row): only
  // units that start on whole lines can end the units before them. A unit
  // that may hold a definition stays open, for the links after it.
  size_t open = 0;  // the first unit drawn again next time
  for (size_t i = 0; i < units.size(); ++i) {
    if (units[i].StartLine <= wholeLines && units[i].StartLine > units[open].StartLine) open = i;
  }
  for (size_t i = 0; i < open; ++i) {
    if (mayDefine(lineText, units[i].StartLine,
                  std::max(units[i].StartLine, units[i].EndLine) + 1)) {
      open = i;
      // A paragraph split off a table goes with the table.
      while (open > 0 && units[open - 1].StartLine == units[open].StartLine) --open;
      break;
    }
  }
  if (open > 0) {
    // Every unit before it has ended: nothing written after can change them.
    auto next = std::make_shared<Kept>(kept);
    for (size_t i = 0; i < open; ++i) {
      if (!next->Rows.empty() && !units[i].Continues) next->Rows.push_back({indent_, indent_, ""});
      draw(i, next->Rows);
    }
    // Lines no unit covers are link reference definitions (or blank).
    const auto keepDefinitions = [&](int from, int to) {
      for (int line = from; line < to; ++line) {
        std::string_view def = lineText(line);
        if (blank(def)) continue;
        // Each kept as one line ending in LF: a CR left before the LF that
        // follows would make the two one line end, and the count wrong.
        while (def.back() == '\n' || def.back() == '\r') def.remove_suffix(1);
        next->Refs.append(def);
        next->Refs += '\n';
        ++next->Defs;
      }
    };
    int line = kept.RefLines() + 1;
    for (size_t i = 0; i < open; ++i) {
      keepDefinitions(line, units[i].StartLine);
      line = std::max(line, units[i].EndLine + 1);
    }
    keepDefinitions(line, units[open].StartLine);
    const size_t cut = starts[static_cast<size_t>(units[open].StartLine - 1)];
    next->Offset = kept.Offset + (cut - tailAt);
    next->NextNumber = units[open].Item && units[open].Continues ? units[open].Number : 0;
    next->Fence.clear();
    next->FenceColours.reset();
    kept_ = std::move(next);
  }
  const size_t openUnit = open;

  // A fenced block that is still being written, as the last unit: its whole
  // lines will not change either. They are kept, and the block's opening
  // line and colours go on with the rest.
  if (!units.empty() && openUnit + 1 == units.size() &&
      cmark_node_get_type(units.back().Node) == CMARK_NODE_CODE_BLOCK) {
    const md::Unit& block = units.back();
    int length = 0, offset = 0;
    char mark = 0;
    const bool fenced = cmark_node_get_fenced(block.Node, &length, &offset, &mark) != 0;
    const bool closed = block.EndLine > block.StartLine && block.EndLine <= wholeLines &&
                        md::ClosesFence(block.Node, lineText(block.EndLine));
    const int contentEnd =
        block.EndLine > block.StartLine && md::ClosesFence(block.Node, lineText(block.EndLine))
            ? block.EndLine - 1
            : lines;
    const int whole = std::min(contentEnd, wholeLines) - block.StartLine;
    if (fenced && !closed && whole > 0 && block.StartLine <= wholeLines) {
      md::FenceCut cut;
      cut.KeepLines = static_cast<size_t>(whole);
      LogicalRows unitRows;
      draw(openUnit, unitRows, &cut);
      auto next = std::make_shared<Kept>(*kept_);
      if (!next->Rows.empty() && !block.Continues) next->Rows.push_back({indent_, indent_, ""});
      next->Rows.insert(
          next->Rows.end(), std::make_move_iterator(unitRows.begin()),
          std::make_move_iterator(unitRows.begin() + static_cast<long>(cut.KeptRows)));
      if (next->Fence.empty()) {
        std::string_view opening = lineText(block.StartLine);
        while (!opening.empty() && (opening.back() == '\n' || opening.back() == '\r'))
          opening.remove_suffix(1);
        next->Fence = std::string(opening) + "\n";
      }
      next->FenceColours = std::make_shared<const CodeColours>(*cut.After);
      next->NextNumber = 0;
      const size_t cutAt = starts[static_cast<size_t>(block.StartLine + whole)];
      next->Offset = kept.Offset + (cutAt - tailAt);
      kept_ = std::move(next);
      // What is left of the block is drawn from the kept part next time.
      LogicalRows rows = kept_->Rows;
      rows.insert(rows.end(),
                  std::make_move_iterator(unitRows.begin() + static_cast<long>(cut.KeptRows)),
                  std::make_move_iterator(unitRows.end()));
      return rows;
    }
  }

  LogicalRows rows = kept_->Rows;
  for (size_t i = openUnit; i < units.size(); ++i) {
    if (!rows.empty() && !units[i].Continues) rows.push_back({indent_, indent_, ""});
    draw(i, rows);
  }
  return rows;
}

LogicalRows RenderMarkdown(std::string_view text, const std::string& indent) {
  MarkdownRows rows(indent);
  return rows.Render(text);
}

}  // namespace ui
