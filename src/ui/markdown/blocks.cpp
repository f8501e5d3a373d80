#include "ui/markdown/blocks.h"

#include <cmark-gfm-core-extensions.h>

#include <memory>
#include <string_view>
#include <utility>

#include "term/safe_text.h"
#include "term/style.h"
#include "term/text.h"
#include "ui/highlight/highlight.h"
#include "ui/markdown/document.h"
#include "ui/markdown/table.h"

namespace ui::md {
namespace {

using term::Style;

// How a run of inline text looks; combined as emphasis nests.
struct Face {
  const char* Fg = "#F8FAFC";
  bool Bold = false;
  bool Italic = false;
  bool Strike = false;
  std::string paint(std::string_view text) const {
    return Style().Foreground(Fg).Bold(Bold).Italic(Italic).Strikethrough(Strike).Render(text);
  }
};

const Face kText{};
const Face kQuote{"#CBD5E1", false, true, false};
constexpr const char* kCodeFg = "#FCD34D";
constexpr const char* kLinkFg = "#60A5FA";
const Face kUrl{"#6B7280"};
const Face kHtml{"#9CA3AF"};
const Face kLanguage{"#6B7280", false, true, false};

const Style kBullet = Style().Foreground("#34D399");
const Style kChecked = Style().Foreground("#34D399").Bold();
const Style kQuoteBar = Style().Foreground("#4B5563");
const Style kGutter = Style().Foreground("#374151");

Face headingFace(int level) {
  switch (level) {
    case 1:
      return {"#38BDF8", true};
    case 2:
      return {"#60A5FA", true};
    default:
      return {"#93C5FD", true};
  }
}

// Bullets by depth, as nested lists are told apart.
constexpr std::string_view kBullets[] = {"•", "◦", "▪"};

bool is(cmark_node* node, cmark_node_type type) {
  return cmark_node_get_type(node) == type;
}

// The plain text of a node's inlines: a link's words, an image's alt text.
void plainText(cmark_node* node, std::string& out) {
  for (cmark_node* c = cmark_node_first_child(node); c != nullptr; c = cmark_node_next(c)) {
    if (is(c, CMARK_NODE_SOFTBREAK) || is(c, CMARK_NODE_LINEBREAK)) {
      out += ' ';
    } else if (cmark_node_first_child(c) != nullptr) {
      plainText(c, out);
    } else {
      out += Literal(c);
    }
  }
}

// A link whose words are its address needs the address only once.
bool namesItself(std::string_view url, std::string_view text) {
  for (std::string_view scheme : {"", "mailto:", "http://", "https://"}) {
    if (url.size() == scheme.size() + text.size() && url.substr(0, scheme.size()) == scheme &&
        url.substr(scheme.size()) == text)
      return true;
  }
  return false;
}

// Inline content as lines of styled text, split where the text breaks.
class Inlines {
 public:
  void walk(cmark_node* parent, const Face& face) {
    for (cmark_node* c = cmark_node_first_child(parent); c != nullptr; c = cmark_node_next(c)) {
      node(c, face);
    }
  }
  std::vector<std::string> take() { return std::move(lines_); }

 private:
  void node(cmark_node* c, const Face& face) {
    switch (cmark_node_get_type(c)) {
      case CMARK_NODE_TEXT:
        return text(Literal(c), face);
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        lines_.emplace_back();
        return;
      case CMARK_NODE_CODE: {
        Face code = face;
        code.Fg = kCodeFg;
        return text(Literal(c), code);
      }
      case CMARK_NODE_HTML_INLINE:
        return text(Literal(c), kHtml);
      case CMARK_NODE_EMPH: {
        Face f = face;
        f.Italic = true;
        return walk(c, f);
      }
      case CMARK_NODE_STRONG: {
        Face f = face;
        f.Bold = true;
        return walk(c, f);
      }
      case CMARK_NODE_LINK:
        return link(c, face, false);
      case CMARK_NODE_IMAGE:
        return link(c, face, true);
      default:
        break;
    }
    if (ExtensionOf(c) == Ext::kStrikethrough) {
      Face f = face;
      f.Strike = true;
      f.Fg = "#9CA3AF";
      return walk(c, f);
    }
    if (cmark_node_first_child(c) != nullptr) return walk(c, face);
    text(Literal(c), face);
  }

  // Links show as their words and then their address: nothing on the
  // screen opens it, and the reader sees where it leads.
  void link(cmark_node* c, const Face& face, bool image) {
    const char* raw = cmark_node_get_url(c);
    const std::string_view url = raw == nullptr ? std::string_view() : std::string_view(raw);
    Face words = face;
    words.Fg = kLinkFg;
    if (image) text("[gambar: ", kUrl);
    walk(c, words);
    if (image) text("]", kUrl);
    std::string plain;
    plainText(c, plain);
    if (!url.empty() && !namesItself(url, plain)) text(" (" + std::string(url) + ")", kUrl);
  }

  void text(std::string_view raw, const Face& face) {
    if (raw.empty()) return;
    const std::string safe = term::InertText(raw);
    bool first = true;
    for (std::string_view line : term::SplitLineViews(safe)) {
      if (!first) lines_.emplace_back();
      first = false;
      if (!line.empty()) lines_.back() += face.paint(line);
    }
  }

  std::vector<std::string> lines_{std::string()};
};

std::vector<std::string> inlineLines(cmark_node* node, const Face& face) {
  Inlines in;
  in.walk(node, face);
  return in.take();
}

// What opens the rows of a block: its first row, and every row after.
struct Prefix {
  std::string First;
  std::string Rest;
  bool Used = false;
  std::string next() {
    if (Used) return Rest;
    Used = true;
    return First;
  }
};

class Drawer {
 public:
  explicit Drawer(LogicalRows& out) : out_(out) {}

  void block(cmark_node* node, Prefix& p, const Face& face, int depth, FenceCut* cut = nullptr) {
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_PARAGRAPH:
        return lines(inlineLines(node, face), p);
      case CMARK_NODE_HEADING:
        return lines(inlineLines(node, headingFace(cmark_node_get_heading_level(node))), p);
      case CMARK_NODE_CODE_BLOCK:
        return code(node, p, cut);
      case CMARK_NODE_HTML_BLOCK:
        return html(node, p);
      case CMARK_NODE_THEMATIC_BREAK:
        out_.push_back({p.next(), p.Rest, "", std::make_shared<RuleBlock>()});
        return;
      case CMARK_NODE_BLOCK_QUOTE: {
        const std::string bar = kQuoteBar.Render("│ ");
        Prefix inner{p.next() + bar, p.Rest + bar};
        return children(node, inner, kQuote, depth);
      }
      case CMARK_NODE_LIST: {
        int number = cmark_node_get_list_start(node);
        for (cmark_node* item = cmark_node_first_child(node); item != nullptr;
             item = cmark_node_next(item)) {
          this->item(item, number++, p, face, depth);
        }
        return;
      }
      case CMARK_NODE_ITEM:
        return item(node, cmark_node_get_list_start(cmark_node_parent(node)), p, face, depth);
      default:
        break;
    }
    if (ExtensionOf(node) == Ext::kTable) return table(node, p);
    if (cmark_node_first_child(node) != nullptr) return children(node, p, face, depth);
    lines(inlineLines(node, face), p);
  }

  void item(cmark_node* item, int number, Prefix& p, const Face& face, int depth) {
    cmark_node* list = cmark_node_parent(item);
    const bool ordered = cmark_node_get_list_type(list) == CMARK_ORDERED_LIST;
    std::string marker;
    if (ordered) {
      marker = std::to_string(number) +
               (cmark_node_get_list_delim(list) == CMARK_PAREN_DELIM ? ")" : ".") + " ";
    } else {
      marker = std::string(kBullets[depth % 3]) + " ";
    }
    std::string shown = kBullet.Render(marker);
    bool checked = false;
    if (IsTask(item, &checked)) {
      const std::string box =
          checked ? kBullet.Render("[") + kChecked.Render("✓") + kBullet.Render("] ")
                  : kBullet.Render("[ ] ");
      // A task's box takes the bullet's place; an ordered task keeps its number.
      shown = ordered ? shown + box : box;
      marker = ordered ? marker + "[ ] " : "[ ] ";
    }
    const std::string hang(static_cast<size_t>(term::Width(marker)), ' ');
    Prefix inner{p.next() + shown, p.Rest + hang};
    if (cmark_node_first_child(item) == nullptr) {
      out_.push_back({inner.next(), inner.Rest, ""});
      return;
    }
    children(item, inner, face, depth + 1);
  }

 private:
  void lines(const std::vector<std::string>& rows, Prefix& p) {
    for (const std::string& row : rows) out_.push_back({p.next(), p.Rest, row});
  }

  // Blocks one after another, a blank row between them; in an item, a list
  // right after a paragraph hangs from its words.
  void children(cmark_node* node, Prefix& p, const Face& face, int depth) {
    cmark_node* previous = nullptr;
    const bool item = is(node, CMARK_NODE_ITEM);
    for (cmark_node* c = cmark_node_first_child(node); c != nullptr; c = cmark_node_next(c)) {
      if (previous != nullptr &&
          !(item && is(c, CMARK_NODE_LIST) && is(previous, CMARK_NODE_PARAGRAPH))) {
        out_.push_back({p.next(), p.Rest, ""});
      }
      block(c, p, face, depth);
      previous = c;
    }
  }

  void code(cmark_node* node, Prefix& p, FenceCut* cut) {
    const char* fence = cmark_node_get_fence_info(node);
    std::string_view info = fence == nullptr ? std::string_view() : std::string_view(fence);
    info = info.substr(0, std::min(info.find_first_of(" \t"), info.size()));
    const bool goesOn = cut != nullptr && cut->From != nullptr;
    const size_t first = out_.size();
    if (!info.empty() && !goesOn) {
      out_.push_back({p.next(), p.Rest, kLanguage.paint(term::InertText(info))});
    }
    const std::string safe = term::InertText(Literal(node));
    // Every line ends in a line feed but a last one still being written.
    std::vector<std::string_view> lines = term::SplitLineViews(safe);
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    // An empty block still shows its gutter; one that goes on adds nothing yet.
    if (lines.empty() && !goesOn) lines.emplace_back();
    const std::string gutter = kGutter.Render("│ ");
    CodeColours colours = goesOn ? *cut->From : CodeColours(info);
    for (size_t i = 0; i < lines.size(); ++i) {
      if (cut != nullptr && i == cut->KeepLines) {
        cut->After = colours;
        cut->KeptRows = out_.size() - first;
      }
      out_.push_back({p.next() + gutter, p.Rest + gutter, colours.Next(lines[i])});
    }
    if (cut != nullptr && lines.size() <= cut->KeepLines) {
      cut->After = colours;
      cut->KeptRows = out_.size() - first;
    }
  }

  void html(cmark_node* node, Prefix& p) {
    std::string_view literal = Literal(node);
    while (!literal.empty() && (literal.back() == '\n' || literal.back() == '\r')) {
      literal.remove_suffix(1);
    }
    const std::string safe = term::InertText(literal);
    for (std::string_view line : term::SplitLineViews(safe)) {
      out_.push_back({p.next(), p.Rest, line.empty() ? std::string() : kHtml.paint(line)});
    }
  }

  void table(cmark_node* node, Prefix& p) {
    const uint16_t columns = cmark_gfm_extensions_get_table_columns(node);
    const uint8_t* marks = cmark_gfm_extensions_get_table_alignments(node);
    std::vector<Align> align(columns, Align::kLeft);
    for (uint16_t c = 0; marks != nullptr && c < columns; ++c) {
      if (marks[c] == 'c') align[c] = Align::kCenter;
      if (marks[c] == 'r') align[c] = Align::kRight;
    }
    std::vector<std::vector<std::string>> rows;
    int header = 0;
    for (cmark_node* row = cmark_node_first_child(node); row != nullptr;
         row = cmark_node_next(row)) {
      const bool isHeader = cmark_gfm_extensions_get_table_row_is_header(row) != 0;
      if (isHeader) ++header;
      Face face = kText;
      face.Bold = isHeader;
      std::vector<std::string> cells;
      for (cmark_node* cell = cmark_node_first_child(row); cell != nullptr;
           cell = cmark_node_next(cell)) {
        std::string joined;
        for (const std::string& line : inlineLines(cell, face)) {
          if (!joined.empty()) joined += ' ';
          joined += line;
        }
        cells.push_back(std::move(joined));
      }
      rows.push_back(std::move(cells));
    }
    out_.push_back({p.next(), p.Rest, "",
                    std::make_shared<TableBlock>(std::move(rows), std::move(align), header)});
  }

  LogicalRows& out_;
};

}  // namespace

std::vector<Unit> Units(cmark_node* root, int firstNumber) {
  std::vector<Unit> units;
  bool first = true;
  for (cmark_node* c = cmark_node_first_child(root); c != nullptr; c = cmark_node_next(c)) {
    if (!is(c, CMARK_NODE_LIST)) {
      units.push_back(
          {c, false, false, 1, cmark_node_get_start_line(c), cmark_node_get_end_line(c)});
      first = false;
      continue;
    }
    const bool continues = first && firstNumber > 0;
    int number = continues ? firstNumber : cmark_node_get_list_start(c);
    bool later = continues;
    for (cmark_node* item = cmark_node_first_child(c); item != nullptr;
         item = cmark_node_next(item)) {
      units.push_back({item, true, later, number++, cmark_node_get_start_line(item),
                       cmark_node_get_end_line(item)});
      later = true;
    }
    first = false;
  }
  return units;
}

void DrawUnit(const Unit& unit, const std::string& indent, LogicalRows& out, FenceCut* cut) {
  Drawer drawer(out);
  Prefix p{indent, indent};
  if (unit.Item) {
    drawer.item(unit.Node, unit.Number, p, kText, 0);
  } else {
    drawer.block(unit.Node, p, kText, 0, is(unit.Node, CMARK_NODE_CODE_BLOCK) ? cut : nullptr);
  }
}

bool ClosesFence(cmark_node* block, std::string_view line) {
  int length = 0, offset = 0;
  char mark = 0;
  if (!cmark_node_get_fenced(block, &length, &offset, &mark) || mark == 0) return false;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  size_t at = 0;
  while (at < line.size() && at < 3 && line[at] == ' ') ++at;
  size_t run = 0;
  while (at < line.size() && line[at] == mark) ++at, ++run;
  if (run < static_cast<size_t>(length)) return false;
  return line.find_first_not_of(" \t", at) == std::string_view::npos;
}

}  // namespace ui::md
