#include "ui/markdown/blocks.h"

#include <cmark-gfm-core-extensions.h>

#include <memory>
#include <optional>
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
// Walked with a stack of its own: emphasis and images nest as deep as the
// text makes them, and the walk must not take the call stack with it.
class Inlines {
 public:
  void walk(cmark_node* parent, const Face& face) {
    std::vector<Open> open{{parent, face, 0}};
    cmark_node* c = cmark_node_first_child(parent);
    while (!open.empty()) {
      if (c == nullptr) {
        const Open done = open.back();
        open.pop_back();
        if (open.empty()) break;
        close(done);
        c = cmark_node_next(done.Node);
        continue;
      }
      if (std::optional<Face> inner = enter(c, open.back().Look)) {
        open.push_back({c, *inner, plain_.size()});
        c = cmark_node_first_child(c);
      } else {
        c = cmark_node_next(c);
      }
    }
  }
  std::vector<std::string> take() { return std::move(lines_); }

 private:
  // A node whose children are being drawn, and where its plain text begins.
  struct Open {
    cmark_node* Node;
    Face Look;
    size_t Plain;
  };

  // Draws a node without children; for one with children, the face they
  // are drawn in.
  std::optional<Face> enter(cmark_node* c, const Face& face) {
    switch (cmark_node_get_type(c)) {
      case CMARK_NODE_TEXT:
        text(Literal(c), face);
        return std::nullopt;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        lines_.emplace_back();
        plain_ += ' ';
        return std::nullopt;
      case CMARK_NODE_CODE: {
        Face code = face;
        code.Fg = kCodeFg;
        text(Literal(c), code);
        return std::nullopt;
      }
      case CMARK_NODE_HTML_INLINE:
        text(Literal(c), kHtml);
        return std::nullopt;
      case CMARK_NODE_EMPH: {
        Face f = face;
        f.Italic = true;
        return inner(c, f);
      }
      case CMARK_NODE_STRONG: {
        Face f = face;
        f.Bold = true;
        return inner(c, f);
      }
      case CMARK_NODE_LINK:
      case CMARK_NODE_IMAGE: {
        // Links show as their words and then their address: nothing on the
        // screen opens it, and the reader sees where it leads.
        if (is(c, CMARK_NODE_IMAGE)) paint("[gambar: ", kUrl);
        Face words = face;
        words.Fg = kLinkFg;
        if (cmark_node_first_child(c) == nullptr) {
          close({c, words, plain_.size()});
          return std::nullopt;
        }
        return words;
      }
      default:
        break;
    }
    if (ExtensionOf(c) == Ext::kStrikethrough) {
      Face f = face;
      f.Strike = true;
      f.Fg = "#9CA3AF";
      return inner(c, f);
    }
    if (cmark_node_first_child(c) != nullptr) return face;
    text(Literal(c), face);
    return std::nullopt;
  }

  // The face of a node's children; one without any has nothing to draw.
  static std::optional<Face> inner(cmark_node* c, const Face& f) {
    if (cmark_node_first_child(c) == nullptr) return std::nullopt;
    return f;
  }

  // After a node's children: a link's address, an image's end.
  void close(const Open& done) {
    const bool image = is(done.Node, CMARK_NODE_IMAGE);
    if (!image && !is(done.Node, CMARK_NODE_LINK)) return;
    const char* raw = cmark_node_get_url(done.Node);
    const std::string_view url = raw == nullptr ? std::string_view() : std::string_view(raw);
    if (image) paint("]", kUrl);
    // The link's words as plain text: what its inlines added since it opened.
    const std::string_view words = std::string_view(plain_).substr(done.Plain);
    if (!url.empty() && !namesItself(url, words)) paint(" (" + std::string(url) + ")", kUrl);
  }

  // Text of the reply: drawn, and part of the plain text of the links around it.
  void text(std::string_view raw, const Face& face) {
    plain_.append(raw);
    paint(raw, face);
  }

  void paint(std::string_view raw, const Face& face) {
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
  std::string plain_;  // the plain text of every inline so far
};

std::vector<std::string> inlineLines(cmark_node* node, const Face& face) {
  Inlines in;
  in.walk(node, face);
  return in.take();
}

// Lists and quotes deeper than this are drawn flat: their rows open as those
// at this depth do, and their text is all still there. Deeper nesting tells a
// reader nothing more, and each level would widen every row under it.
constexpr size_t kMaxNesting = 32;

// What opens the rows of the blocks being drawn: a stack of pieces, one per
// open quote or list item. A level's first row opens with its first piece
// (a bullet), the rest with its other piece (the bullet's width in spaces);
// the pieces are joined only when a row is drawn, so a level costs its own
// piece and nothing of the levels around it.
class Prefix {
 public:
  explicit Prefix(const std::string& indent) { levels_.push_back({indent, indent, 0}); }

  // A level opened inside the current one; false, and nothing opened, past
  // the deepest drawn.
  bool push(std::string first, std::string rest) {
    if (levels_.size() > kMaxNesting) return false;
    Level& top = levels_.back();
    // The new level's first row goes on from where the current level is: on
    // its first row, or past it. The current level has used its first row
    // either way.
    const size_t from = top.Used ? levels_.size() : top.From;
    top.Used = true;
    levels_.push_back({std::move(first), std::move(rest), from});
    return true;
  }
  void pop() { levels_.pop_back(); }

  // What opens the next row, and every row it wraps onto.
  std::string next() {
    Level& top = levels_.back();
    const size_t from = top.Used ? levels_.size() : top.From;
    top.Used = true;
    std::string lead;
    for (size_t i = 0; i < levels_.size(); ++i)
      lead += i < from ? levels_[i].Rest : levels_[i].First;
    return lead;
  }
  std::string rest() const {
    std::string lead;
    for (const Level& level : levels_) lead += level.Rest;
    return lead;
  }

 private:
  struct Level {
    std::string First;
    std::string Rest;
    // The levels from this one to the top draw their first pieces on this
    // level's first row; those below it draw their other pieces.
    size_t From = 0;
    bool Used = false;
  };
  std::vector<Level> levels_;
};

// Blocks drawn with a stack of their own rather than by recursion: a reply
// may nest lists and quotes thousands deep.
class Drawer {
 public:
  Drawer(LogicalRows& out, const std::string& indent) : out_(out), p_(indent) {}

  // A top-level block; `cut` only for a fenced code block.
  void draw(cmark_node* node, FenceCut* cut) {
    open(node, kText, 0, cut);
    run();
  }
  // One item of a top-level list.
  void drawItem(cmark_node* item, int number) {
    openItem(item, number, kText, 0);
    run();
  }

 private:
  // A block whose children are being drawn.
  struct Frame {
    cmark_node* Node;
    cmark_node* Previous = nullptr;  // the child drawn last
    Face Look;
    int Depth = 0;       // list items around it, for the bullet
    int Number = 0;      // for a list: what its next item shows
    bool Level = false;  // whether it opened a level of the prefix
  };

  void run() {
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      cmark_node* c =
          f.Previous == nullptr ? cmark_node_first_child(f.Node) : cmark_node_next(f.Previous);
      if (c == nullptr) {
        if (f.Level) p_.pop();
        stack_.pop_back();
        continue;
      }
      cmark_node* previous = f.Previous;
      f.Previous = c;
      // `f` may move once something is pushed: copied out first.
      const Face face = f.Look;
      const int depth = f.Depth;
      if (is(f.Node, CMARK_NODE_LIST)) {
        openItem(c, f.Number++, face, depth);
        continue;
      }
      // Blocks one after another, a blank row between them; in an item, a
      // list right after a paragraph hangs from its words.
      if (previous != nullptr && !(is(f.Node, CMARK_NODE_ITEM) && is(c, CMARK_NODE_LIST) &&
                                   is(previous, CMARK_NODE_PARAGRAPH))) {
        row("");
      }
      open(c, face, depth, nullptr);
    }
  }

  void open(cmark_node* node, const Face& face, int depth, FenceCut* cut) {
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_PARAGRAPH:
        return lines(inlineLines(node, face));
      case CMARK_NODE_HEADING:
        return lines(inlineLines(node, headingFace(cmark_node_get_heading_level(node))));
      case CMARK_NODE_CODE_BLOCK:
        return code(node, cut);
      case CMARK_NODE_HTML_BLOCK:
        return html(node);
      case CMARK_NODE_THEMATIC_BREAK:
        return row("", std::make_shared<RuleBlock>());
      case CMARK_NODE_BLOCK_QUOTE: {
        const std::string bar = kQuoteBar.Render("│ ");
        const bool level = p_.push(bar, bar);
        stack_.push_back({node, nullptr, kQuote, depth, 0, level});
        return;
      }
      case CMARK_NODE_LIST:
        stack_.push_back({node, nullptr, face, depth, cmark_node_get_list_start(node), false});
        return;
      case CMARK_NODE_ITEM:
        return openItem(node, cmark_node_get_list_start(cmark_node_parent(node)), face, depth);
      default:
        break;
    }
    if (ExtensionOf(node) == Ext::kTable) return table(node);
    if (cmark_node_first_child(node) != nullptr) {
      stack_.push_back({node, nullptr, face, depth, 0, false});
      return;
    }
    lines(inlineLines(node, face));
  }

  void openItem(cmark_node* item, int number, const Face& face, int depth) {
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
    const bool level =
        p_.push(std::move(shown), std::string(static_cast<size_t>(term::Width(marker)), ' '));
    if (cmark_node_first_child(item) == nullptr) {
      row("");
      if (level) p_.pop();
      return;
    }
    stack_.push_back({item, nullptr, face, depth + 1, 0, level});
  }

  void row(std::string body, std::shared_ptr<const FittedBlock> fitted = nullptr) {
    std::string lead = p_.next();
    out_.push_back({std::move(lead), p_.rest(), std::move(body), std::move(fitted)});
  }

  void lines(const std::vector<std::string>& rows) {
    for (const std::string& body : rows) row(body);
  }

  void code(cmark_node* node, FenceCut* cut) {
    const char* fence = cmark_node_get_fence_info(node);
    std::string_view info = fence == nullptr ? std::string_view() : std::string_view(fence);
    info = info.substr(0, std::min(info.find_first_of(" \t"), info.size()));
    const bool goesOn = cut != nullptr && cut->From != nullptr;
    const size_t first = out_.size();
    if (!info.empty() && !goesOn) row(kLanguage.paint(term::InertText(info)));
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
      std::string lead = p_.next() + gutter;
      out_.push_back({std::move(lead), p_.rest() + gutter, colours.Next(lines[i])});
    }
    if (cut != nullptr && lines.size() <= cut->KeepLines) {
      cut->After = colours;
      cut->KeptRows = out_.size() - first;
    }
  }

  void html(cmark_node* node) {
    std::string_view literal = Literal(node);
    while (!literal.empty() && (literal.back() == '\n' || literal.back() == '\r')) {
      literal.remove_suffix(1);
    }
    const std::string safe = term::InertText(literal);
    for (std::string_view line : term::SplitLineViews(safe)) {
      row(line.empty() ? std::string() : kHtml.paint(line));
    }
  }

  void table(cmark_node* node) {
    const uint16_t columns = cmark_gfm_extensions_get_table_columns(node);
    const uint8_t* marks = cmark_gfm_extensions_get_table_alignments(node);
    std::vector<Align> align(columns, Align::kLeft);
    for (uint16_t c = 0; marks != nullptr && c < columns; ++c) {
      if (marks[c] == 'c') align[c] = Align::kCenter;
      if (marks[c] == 'r') align[c] = Align::kRight;
    }
    std::vector<std::vector<std::string>> rows;
    int header = 0;
    for (cmark_node* r = cmark_node_first_child(node); r != nullptr; r = cmark_node_next(r)) {
      const bool isHeader = cmark_gfm_extensions_get_table_row_is_header(r) != 0;
      if (isHeader) ++header;
      Face face = kText;
      face.Bold = isHeader;
      std::vector<std::string> cells;
      for (cmark_node* cell = cmark_node_first_child(r); cell != nullptr;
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
    row("", std::make_shared<TableBlock>(std::move(rows), std::move(align), header));
  }

  LogicalRows& out_;
  Prefix p_;
  std::vector<Frame> stack_;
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
  Drawer drawer(out, indent);
  if (unit.Item) {
    drawer.drawItem(unit.Node, unit.Number);
  } else {
    drawer.draw(unit.Node, is(unit.Node, CMARK_NODE_CODE_BLOCK) ? cut : nullptr);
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
