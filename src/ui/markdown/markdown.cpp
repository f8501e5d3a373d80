#include "ui/markdown/markdown.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "ui/highlight/highlight.h"
#include "ui/markdown/blocks.h"
#include "ui/markdown/document.h"

namespace ui {

// What the text before its open part drew, and what of it later text needs.
struct MarkdownRows::Kept {
  size_t Rows = 0;    // how many rows the kept units drew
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

// One parse of the open part, with the kept part's definitions and the
// opening line of a fence it ends in before it.
struct MarkdownRows::Parse {
  Parse(const Kept& kept, std::string_view text)
      : Earlier(kept),
        Tail(text.substr(kept.Offset)),
        Source(sourceOf(kept, Tail)),
        TailAt(Source.size() - Tail.size()),
        Doc(Source),
        Starts(lineStarts(Source)) {
    Units = md::Units(Doc.Root(), kept.NextNumber);
    // A paragraph that a table split off its header has no line of its own:
    // it starts where the table does, and stays with it.
    for (size_t i = Units.size(); i-- > 0;) {
      if (Units[i].StartLine <= 0)
        Units[i].StartLine = i + 1 < Units.size() ? Units[i + 1].StartLine : 1;
    }
    std::erase_if(Units, [&](const md::Unit& u) { return u.StartLine <= kept.RefLines(); });
    // The block the kept part ends in goes on, with no blank row before it.
    FenceGoesOn =
        !kept.Fence.empty() && !Units.empty() && Units.front().StartLine == kept.RefLines() + 1;
    if (FenceGoesOn) Units.front().Continues = true;
    Lines = static_cast<int>(Starts.size());
    // One per line end; a CR at the very end may yet turn out to be half of
    // a CR LF, so the line it ends is not whole yet.
    WholeLines = Lines - 1 - (!Source.empty() && Source.back() == '\r' ? 1 : 0);
  }

  static std::string sourceOf(const Kept& kept, std::string_view tail) {
    std::string source = kept.Refs;
    if (!source.empty()) source += '\n';
    source += kept.Fence;
    source.append(tail);
    return source;
  }

  // A line of the source (1-based), with its line end.
  std::string_view Line(int line) const {
    const size_t from = Starts[static_cast<size_t>(line - 1)];
    const size_t to = line < Lines ? Starts[static_cast<size_t>(line)] : Source.size();
    return std::string_view(Source).substr(from, to - from);
  }
  // Where in the text the source's line begins.
  size_t TextOffset(int line) const {
    return Earlier.Offset + (Starts[static_cast<size_t>(line - 1)] - TailAt);
  }

  // Draws a unit; the one a kept fence goes on in starts from its colours.
  void Draw(size_t i, const std::string& indent, LogicalRows& out,
            md::FenceCut* cut = nullptr) const {
    if (i != 0 || !FenceGoesOn) return md::DrawUnit(Units[i], indent, out, cut);
    md::FenceCut goOn = cut != nullptr ? std::move(*cut) : md::FenceCut();
    goOn.From = Earlier.FenceColours.get();
    md::DrawUnit(Units[i], indent, out, &goOn);
    if (cut != nullptr) *cut = std::move(goOn);
  }

  const Kept& Earlier;  // what the text before the open part left
  std::string_view Tail;
  std::string Source;
  size_t TailAt;
  md::Document Doc;
  std::vector<size_t> Starts;
  std::vector<md::Unit> Units;
  bool FenceGoesOn = false;
  int Lines = 0;
  int WholeLines = 0;
};

MarkdownRows::MarkdownRows(std::string indent)
    : indent_(std::move(indent)), kept_(std::make_shared<const Kept>()) {}

MarkdownRows::Delta MarkdownRows::Append(std::string_view more) {
  text_.append(more);
  return draw();
}

MarkdownRows::Delta MarkdownRows::draw() {
  Delta out;
  // Held here: kept_ moves on below while the parse still reads it.
  const std::shared_ptr<const Kept> held = kept_;
  const Parse parse(*held, text_);
  // A definition gives its address to links before it as well: the kept
  // part may then be out of date, and the whole text is drawn afresh.
  if (held->Offset > 0 && mayDefine([&](int line) { return parse.Line(line); },
                                    held->RefLines() + 1, parse.Lines + 1)) {
    kept_ = std::make_shared<const Kept>();
    out = draw();
    out.Restart = true;
    return out;
  }
  const size_t open = firstOpen(parse);
  if (open > 0) keepUnits(parse, open, out.Kept);
  if (keepFenceLines(parse, open, out)) return out;
  size_t before = kept_->Rows;
  for (size_t i = open; i < parse.Units.size(); ++i) {
    if (before + out.Open.size() > 0 && !parse.Units[i].Continues)
      out.Open.push_back({indent_, indent_, ""});
    parse.Draw(i, indent_, out.Open);
  }
  return out;
}

size_t MarkdownRows::firstOpen(const Parse& parse) const {
  const std::vector<md::Unit>& units = parse.Units;
  // A unit that starts on the last line, before its line feed, may still
  // turn out to belong to the one above ("|" becoming a table row): only
  // units that start on whole lines can end the units before them.
  size_t open = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    if (units[i].StartLine <= parse.WholeLines && units[i].StartLine > units[open].StartLine)
      open = i;
  }
  // A unit that may hold a definition stays open, for the links after it.
  const auto line = [&](int n) { return parse.Line(n); };
  for (size_t i = 0; i < open; ++i) {
    if (mayDefine(line, units[i].StartLine, std::max(units[i].StartLine, units[i].EndLine) + 1)) {
      open = i;
      // A paragraph split off a table goes with the table.
      while (open > 0 && units[open - 1].StartLine == units[open].StartLine) --open;
      break;
    }
  }
  return open;
}

void MarkdownRows::keepUnits(const Parse& parse, size_t open, LogicalRows& out) {
  // Every unit before the open one has ended: nothing written after can
  // change them.
  const std::vector<md::Unit>& units = parse.Units;
  auto next = std::make_shared<Kept>(parse.Earlier);
  const size_t from = out.size();
  for (size_t i = 0; i < open; ++i) {
    if (next->Rows + out.size() - from > 0 && !units[i].Continues)
      out.push_back({indent_, indent_, ""});
    parse.Draw(i, indent_, out);
  }
  next->Rows += out.size() - from;
  // Lines no unit covers are link reference definitions (or blank).
  const auto keepDefinitions = [&](int from, int to) {
    for (int line = from; line < to; ++line) {
      std::string_view def = parse.Line(line);
      if (blank(def)) continue;
      // Each kept as one line ending in LF: a CR left before the LF that
      // follows would make the two one line end, and the count wrong.
      while (def.back() == '\n' || def.back() == '\r') def.remove_suffix(1);
      next->Refs.append(def);
      next->Refs += '\n';
      ++next->Defs;
    }
  };
  int line = parse.Earlier.RefLines() + 1;
  for (size_t i = 0; i < open; ++i) {
    keepDefinitions(line, units[i].StartLine);
    line = std::max(line, units[i].EndLine + 1);
  }
  keepDefinitions(line, units[open].StartLine);
  next->Offset = parse.TextOffset(units[open].StartLine);
  next->NextNumber = units[open].Item && units[open].Continues ? units[open].Number : 0;
  next->Fence.clear();
  next->FenceColours.reset();
  kept_ = std::move(next);
}

bool MarkdownRows::keepFenceLines(const Parse& parse, size_t open, Delta& out) {
  // Only a fenced block that is the last unit can still be being written.
  if (parse.Units.empty() || open + 1 != parse.Units.size()) return false;
  const md::Unit& block = parse.Units.back();
  int length = 0, offset = 0;
  char mark = 0;
  if (cmark_node_get_type(block.Node) != CMARK_NODE_CODE_BLOCK ||
      cmark_node_get_fenced(block.Node, &length, &offset, &mark) == 0)
    return false;
  const bool endsOnFence =
      block.EndLine > block.StartLine && md::ClosesFence(block.Node, parse.Line(block.EndLine));
  if (endsOnFence && block.EndLine <= parse.WholeLines) return false;  // closed
  // Its whole lines will not change: they are kept, and the block's opening
  // line and colours go on with the rest.
  const int whole =
      std::min(endsOnFence ? block.EndLine - 1 : parse.Lines, parse.WholeLines) - block.StartLine;
  if (whole <= 0 || block.StartLine > parse.WholeLines) return false;
  md::FenceCut cut;
  cut.KeepLines = static_cast<size_t>(whole);
  LogicalRows drawn;
  parse.Draw(open, indent_, drawn, &cut);
  auto next = std::make_shared<Kept>(*kept_);
  if (next->Rows > 0 && !block.Continues) {
    out.Kept.push_back({indent_, indent_, ""});
    ++next->Rows;
  }
  const auto keptEnd = drawn.begin() + static_cast<long>(cut.KeptRows);
  out.Kept.insert(out.Kept.end(), std::make_move_iterator(drawn.begin()),
                  std::make_move_iterator(keptEnd));
  next->Rows += cut.KeptRows;
  if (next->Fence.empty()) {
    std::string_view opening = parse.Line(block.StartLine);
    while (!opening.empty() && (opening.back() == '\n' || opening.back() == '\r'))
      opening.remove_suffix(1);
    next->Fence = std::string(opening) + "\n";
  }
  next->FenceColours = std::make_shared<const CodeColours>(*cut.After);
  next->NextNumber = 0;
  next->Offset = parse.TextOffset(block.StartLine + whole + 1);
  kept_ = std::move(next);
  out.Open.assign(std::make_move_iterator(keptEnd), std::make_move_iterator(drawn.end()));
  return true;
}

LogicalRows RenderMarkdown(std::string_view text, const std::string& indent) {
  MarkdownRows rows(indent);
  MarkdownRows::Delta drawn = rows.Append(text);
  drawn.Kept.insert(drawn.Kept.end(), std::make_move_iterator(drawn.Open.begin()),
                    std::make_move_iterator(drawn.Open.end()));
  return std::move(drawn.Kept);
}

}  // namespace ui
