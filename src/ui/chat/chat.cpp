#include "ui/chat/chat.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "term/color.h"
#include "term/safe_text.h"
#include "term/style.h"
#include "term/text.h"
#include "ui/chat/transcript_lines.h"
#include "ui/codepoints.h"
#include "ui/diff/diff_rows.h"

namespace ui {
namespace {

using term::Style;

const Style kUserPrefix = Style().Foreground("#38BDF8").Bold();
const Style kUserText = Style().Foreground("#E2E8F0");
const Style kAsstPrefix = Style().Foreground("#34D399").Bold();
const Style kAsstText = Style().Foreground("#F8FAFC");
const Style kSysPrefix = Style().Foreground("#6B7280");
const Style kSysText = Style().Foreground("#6B7280").Italic();
const Style kDivider = Style().Foreground("#1E1E2A");

const Style kDim = Style().Foreground("#4B5563");
const Style kLabel = Style().Foreground("#6B7280");
const Style kPath = Style().Foreground("#9CA3AF").Italic();
const Style kOk = Style().Foreground("#34D399").Bold();
const Style kErr = Style().Foreground("#F87171").Bold();
const Style kInfo = Style().Foreground("#60A5FA");
const Style kPipe = Style().Foreground("#374151");

const Style kWelcome = Style().Foreground("#6B7280");
const Style kNewRows = Style().Foreground("#F8FAFC").Background("#1D4ED8").Bold();

const std::string kIndent = "    ";
// Diff rows a finished edit shows in the transcript; the rest are counted.
constexpr int kDiffRows = 20;

// One logical row per line of text, each line in `style`; the first opens
// with `lead`, the rest and every wrapped row with `hang`.
void textRows(LogicalRows& out, const std::string& lead, const std::string& hang,
              const Style& style, std::string_view text) {
  const std::string normal = term::NormalizeText(text);
  bool first = true;
  for (std::string_view line : term::SplitLineViews(normal)) {
    out.push_back({first ? lead : hang, hang, style.Render(line)});
    first = false;
  }
}

// Text on a tool row: one line, inner line feeds shown as spaces, nothing
// in it acting on the terminal (a tool's name or error is the daemon's, or
// a tool server's).
std::string rowText(std::string_view text) {
  return term::InertRow(TrimSpace(text));
}

// Trailing blanks only: leading ones are a traceback's or a listing's shape.
std::string_view trimRight(std::string_view text) {
  const size_t end = text.find_last_not_of(" \t\r\v\f");
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

// Draws tool rows: the first row of an entry opens the tree, and a tree row
// that wraps continues in the tree's column.
class ToolRows {
 public:
  // `first`: these rows open the entry.
  explicit ToolRows(bool first = true) : first_(first) {}
  void tree(const std::string& marked) {
    rows_.push_back({kDim.Render(first_ ? "  ├ " : "  │ "), kDim.Render("  │ "), marked});
    first_ = false;
  }
  void path(const std::string& path) {
    const std::string gap = kPipe.Render("     ");
    rows_.push_back({gap, gap, kPath.Render(rowText(path))});
    first_ = false;
  }
  // A line of output; `diff` colours it when the output is a diff.
  void output(const std::string& line, DiffRows& diff) {
    const std::string gutter = kDim.Render("     ╎ ");
    const std::string normal = term::NormalizeText(line);
    for (std::string_view piece : term::SplitLineViews(normal)) {
      const std::string text(trimRight(piece));
      const DiffRow row = diff.Next(text);
      rows_.push_back(
          {gutter, gutter, row == DiffRow::kPlain ? kLabel.Render(text) : StyleDiffRow(row, text)});
    }
    first_ = false;
  }
  // What a file tool changed: the counts, then the diff's first rows.
  void change(const FileChange& c) {
    tree(kOk.Render("+" + std::to_string(c.Added)) + " " +
         kErr.Render("−" + std::to_string(c.Removed)));
    const std::string gutter = kDim.Render("     ╎ ");
    DiffRows diff;
    int shown = 0;
    int64_t left = c.DiffOmitted;
    for (const std::string& line : DiffLines(c.Diff)) {
      const DiffRow row = diff.Next(line);
      // The path is on the row above: file headers would only repeat it.
      if (row == DiffRow::kHeader) continue;
      if (shown == kDiffRows) {
        ++left;
        continue;
      }
      rows_.push_back({gutter, gutter, StyleDiffRow(row, line)});
      ++shown;
    }
    if (left > 0)
      rows_.push_back({gutter, gutter, kLabel.Render("… " + std::to_string(left) + " baris lagi")});
  }
  LogicalRows take() { return std::move(rows_); }

 private:
  LogicalRows rows_;
  bool first_ = true;
};

// The rows a call opens with, before its output.
void callHead(ToolRows& rows, const ToolCall& call) {
  if (!call.Started) return;
  if (!call.Verb.empty()) {
    rows.tree(kInfo.Render("◆ ") + kLabel.Render(rowText(call.Verb)));
    rows.path(call.Path);
    rows.tree(kLabel.Render("→ ") + kInfo.Render("working..."));
  } else {
    rows.tree(kInfo.Render("◈ ") + kLabel.Render(rowText(call.Name)));
  }
}

// The rows of a call's end; none while it runs.
void callEnd(ToolRows& rows, const ToolCall& call) {
  if (call.Status == ToolCall::State::kRunning) return;
  const bool ok = call.Status == ToolCall::State::kDone;
  const std::string mark = ok ? kOk.Render("✓") : kErr.Render("✗");
  if (!call.Verb.empty()) {
    rows.tree(mark + kLabel.Render(ok ? " done" : " failed"));
    rows.path(call.Path);
    if (!ok && !call.Error.empty())
      rows.tree(kErr.Render("! ") + kLabel.Render(rowText(call.Error)));
    if (ok && call.Change) rows.change(*call.Change);
  } else {
    std::string text = rowText(call.Name);
    if (!ok && !call.Error.empty()) text += ": " + rowText(call.Error);
    rows.tree(mark + kLabel.Render(" " + text));
  }
}

// The rows of a tool entry's calls; `diff`, when given, receives where the
// last call's output stands, for output that comes after.
LogicalRows toolCallRows(const std::vector<ToolCall>& calls, DiffRows* diff = nullptr) {
  ToolRows rows;
  for (const ToolCall& call : calls) {
    callHead(rows, call);
    DiffRows output(/*detect=*/true);
    for (const std::string& line : call.Output) rows.output(line, output);
    callEnd(rows, call);
    if (diff != nullptr) *diff = output;
  }
  return rows.take();
}

// The same as text, one event a line.
void callTextHead(std::vector<std::string>& lines, const ToolCall& call) {
  if (!call.Started) return;
  if (!call.Verb.empty()) {
    lines.push_back("📝 " + call.Verb);
    lines.push_back("  📂 Path: " + call.Path);
    lines.push_back("  ⚙ Status: working...");
  } else {
    lines.push_back("⏺ " + call.Name);
  }
}

void callTextEnd(std::vector<std::string>& lines, const ToolCall& call) {
  if (call.Status == ToolCall::State::kRunning) return;
  const bool ok = call.Status == ToolCall::State::kDone;
  if (!call.Verb.empty()) {
    lines.push_back(ok ? "✓ done" : "✗ failed");
    lines.push_back("  📂 Path: " + call.Path);
    if (!ok && !call.Error.empty()) lines.push_back("  ⚠ Error: " + call.Error);
  } else {
    std::string line = (ok ? "✓ " : "✗ ") + call.Name;
    if (!ok && !call.Error.empty()) line += ": " + call.Error;
    lines.push_back(line);
  }
}

// Lines added to the end of a text of lines.
void addLines(std::string& text, const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
}

// The rows an entry opens with, before its text: a divider from the entry
// before (whose role is `previous`; null for the first), and who speaks.
LogicalRows entryHead(const std::string& role, const std::string* previous) {
  LogicalRows out;
  if (previous != nullptr && role != "tool" && *previous != "tool") {
    out.push_back({"", "", kDivider.Render("──")});
  }
  if (role == "user") {
    out.push_back(
        {"", "", kUserPrefix.Render("❯ ") + kUserPrefix.Foreground("#94A3B8").Render("you")});
  } else if (role == "assistant") {
    out.push_back(
        {"", "", kAsstPrefix.Render("◆ ") + kAsstPrefix.Foreground("#6EE7B7").Render("quovarine")});
  }
  return out;
}

// A reply drawn as plain text: model text, nothing in it may act on the
// terminal or bring colours.
void replyRows(LogicalRows& out, std::string_view text) {
  textRows(out, kIndent, kIndent, kAsstText, term::InertText(text));
}

// The rows of a whole entry, a reply drawn as plain text.
LogicalRows renderEntry(const ChatMessage& m, const std::string* previous) {
  LogicalRows out = entryHead(m.Role, previous);
  if (m.Role == "user") {
    textRows(out, kIndent, kIndent, kUserText, m.Content);
  } else if (m.Role == "assistant") {
    replyRows(out, m.Content);
  } else if (m.Role == "system") {
    // A hanging indent: every row after the first lines up under the text.
    textRows(out, kSysPrefix.Render("  · "), kIndent, kSysText, TrimSpace(m.Content));
  } else if (m.Role == "tool") {
    LogicalRows tools = toolCallRows(m.Tools);
    out.insert(out.end(), std::make_move_iterator(tools.begin()),
               std::make_move_iterator(tools.end()));
  }
  return out;
}

}  // namespace

std::string RenderToolCalls(const std::vector<ToolCall>& calls) {
  std::string out;
  for (const std::string& row : WrapRows(toolCallRows(calls), 0)) out += row + "\n";
  return out;
}

std::string ToolCallsText(const std::vector<ToolCall>& calls) {
  std::vector<std::string> lines;
  for (const ToolCall& call : calls) {
    callTextHead(lines, call);
    for (const std::string& line : call.Output) lines.push_back("│ " + line);
    callTextEnd(lines, call);
  }
  std::string out;
  addLines(out, lines);
  return out;
}

ChatModel NewChatModel() {
  return ChatModel();
}

ChatModel::ChatModel()
    : frame_(Style().Border(term::BorderKind::kRounded).BorderForeground("#1E1E2A").Padding(0, 1)) {
}

void ChatModel::Resize(int width, int height) {
  flush();
  if (width != Width && !following_ && top_.Entry < lines_.Entries()) {
    // Keep the same logical row on top; its re-flow is all a new width costs
    // until other rows come into view.
    const int logical = lines_.LogicalOf(top_.Entry, textWidth(), top_.Row);
    Width = width;
    top_.Row = lines_.FirstRowOf(top_.Entry, textWidth(), logical);
  }
  Width = width;
  Height = height;
  settle();
}

int ChatModel::PageRows() const {
  return std::max(0, Height - 2);
}

int ChatModel::rowsOf(size_t entry) const {
  return lines_.RowCount(entry, textWidth());
}

int ChatModel::lastRows() const {
  return lines_.Entries() == 0 ? 0 : rowsOf(lines_.Entries() - 1);
}

ChatModel::Spot ChatModel::bottomSpot() const {
  // The blank row that ends the transcript takes one row of the page.
  int need = std::max(1, PageRows()) - 1;
  size_t entry = lines_.Entries();
  if (need == 0) return {entry, 0};
  while (entry > 0) {
    --entry;
    const int rows = rowsOf(entry);
    if (rows >= need) return {entry, rows - need};
    need -= rows;
  }
  return {};
}

int ChatModel::rowsFrom(Spot spot, int limit) const {
  int count = 0;
  for (size_t e = spot.Entry; e < lines_.Entries() && count <= limit; ++e) {
    const int rows = rowsOf(e);
    count += rows - (e == spot.Entry ? std::min(spot.Row, rows) : 0);
  }
  return count + 1;
}

ChatModel::Spot ChatModel::up(Spot spot, int n) const {
  while (n > 0) {
    if (spot.Row > 0) {
      const int step = std::min(spot.Row, n);
      spot.Row -= step;
      n -= step;
      continue;
    }
    if (spot.Entry == 0) break;
    --spot.Entry;
    spot.Row = rowsOf(spot.Entry);
  }
  return spot;
}

ChatModel::Spot ChatModel::down(Spot spot, int n) const {
  while (n > 0 && spot.Entry < lines_.Entries()) {
    const int rows = rowsOf(spot.Entry);
    if (spot.Row + n < rows) {
      spot.Row += n;
      break;
    }
    n -= std::max(0, rows - spot.Row);
    ++spot.Entry;
    spot.Row = 0;
  }
  return spot;
}

void ChatModel::scrollTo(Spot spot) {
  if (spot == topSpot()) return;
  if (following_) newRows_ = 0;
  following_ = false;
  top_ = spot;
  settle();
}

void ChatModel::settle() {
  if (following_) return;
  const int page = std::max(1, PageRows());
  if (top_.Entry >= lines_.Entries() || rowsFrom(top_, page) <= page) {
    following_ = true;
    newRows_ = 0;
  }
}

bool ChatModel::ScrollKey(const term::KeyMsg& key) {
  if (key.Alt || key.Paste) return false;
  flush();
  const int page = std::max(1, PageRows());
  switch (key.Type) {
    case term::KeyType::kUp:
      scrollTo(up(topSpot(), 1));
      return true;
    case term::KeyType::kDown:
      if (!following_) scrollTo(down(top_, 1));
      return true;
    case term::KeyType::kPgUp:
    case term::KeyType::kCtrlB:
      scrollTo(up(topSpot(), page));
      return true;
    case term::KeyType::kPgDown:
    case term::KeyType::kCtrlF:
      if (!following_) scrollTo(down(top_, page));
      return true;
    case term::KeyType::kHome:
      scrollTo({});
      return true;
    case term::KeyType::kEnd:
      following_ = true;
      newRows_ = 0;
      return true;
    default:
      return false;
  }
}

int ChatModel::TopRow() const {
  flush();
  const Spot spot = topSpot();
  int row = spot.Row;
  for (size_t e = 0; e < spot.Entry; ++e) row += rowsOf(e);
  return row;
}

void ChatModel::grew(int rowsBefore) const {
  if (!following_) newRows_ += std::max(0, lastRows() - rowsBefore);
}

void ChatModel::AppendMessage(const std::string& role, const std::string& content) {
  if (!messages_.empty() && messages_.back().Role == role && role != "system" && role != "tool") {
    messages_.back().Content += content;
    ++changes_;
    if (role == "assistant") {
      // Drawn when next looked at: the chunks that come between two frames
      // are parsed and drawn together.
      pending_ += content;
      return;
    }
    flush();
    const int before = following_ ? 0 : lastRows();
    const std::string* previous =
        messages_.size() > 1 ? &messages_[messages_.size() - 2].Role : nullptr;
    lines_.CutKept(0);
    lines_.Keep(renderEntry(messages_.back(), previous));
    grew(before);
    return;
  }
  flush();
  const std::string* previous = messages_.empty() ? nullptr : &messages_.back().Role;
  if (role == "assistant") {
    LogicalRows head = entryHead(role, previous);
    replyHead_ = head.size();
    reply_ = MarkdownRows(kIndent);
    replyMarkdown_ = Markdown;
    plainKept_ = 0;
    lines_.Append(std::move(head));
    pending_ = content;
  } else {
    lines_.Append(renderEntry(ChatMessage{role, content, {}}, previous));
  }
  messages_.push_back({role, content, {}});
  ++changes_;
  grew(0);
}

void ChatModel::flush() const {
  if (pending_.empty()) return;
  const int before = following_ ? 0 : lastRows();
  if (replyMarkdown_) {
    MarkdownRows::Delta drawn = reply_.Append(pending_);
    if (drawn.Restart) lines_.CutKept(replyHead_);
    lines_.Keep(std::move(drawn.Kept));
    lines_.SetOpen(std::move(drawn.Open));
  } else {
    // Whole lines are kept; only the line still being written is drawn again.
    const std::string& text = messages_.back().Content;
    const size_t end = text.rfind('\n');
    if (end != std::string::npos && end >= plainKept_) {
      LogicalRows rows;
      replyRows(rows, std::string_view(text).substr(plainKept_, end - plainKept_));
      lines_.Keep(std::move(rows));
      plainKept_ = end + 1;
    }
    LogicalRows open;
    replyRows(open, std::string_view(text).substr(plainKept_));
    lines_.SetOpen(std::move(open));
  }
  pending_.clear();
  grew(before);
}

ChatMessage& ChatModel::toolEntry() {
  flush();
  if (messages_.empty() || messages_.back().Role != "tool") {
    messages_.push_back({"tool", "", {}});
    lines_.Append({});
    ++changes_;
  }
  return messages_.back();
}

void ChatModel::redrawTools() {
  lines_.CutKept(0);
  lines_.Keep(toolCallRows(messages_.back().Tools, &toolDiff_));
  messages_.back().Content = ToolCallsText(messages_.back().Tools);
}

void ChatModel::StartTool(ToolCall call) {
  ChatMessage& entry = toolEntry();
  const int before = following_ ? 0 : lastRows();
  // Every call comes after those before it: its rows are added to theirs.
  ToolRows rows(/*first=*/entry.Tools.empty());
  std::vector<std::string> text;
  callHead(rows, call);
  callTextHead(text, call);
  toolDiff_ = DiffRows(/*detect=*/true);
  for (const std::string& line : call.Output) {
    rows.output(line, toolDiff_);
    text.push_back("│ " + line);
  }
  callEnd(rows, call);
  callTextEnd(text, call);
  entry.Tools.push_back(std::move(call));
  lines_.Keep(rows.take());
  addLines(entry.Content, text);
  ++changes_;
  grew(before);
}

namespace {

// The latest call of that name still running in the entry. Output or an end
// of a call the entry never saw start still belongs to it, as a call of its own.
ToolCall& runningCall(ChatMessage& entry, const std::string& name) {
  for (auto it = entry.Tools.rbegin(); it != entry.Tools.rend(); ++it) {
    if (it->Name == name && it->Status == ToolCall::State::kRunning) return *it;
  }
  ToolCall& call = entry.Tools.emplace_back();
  call.Name = name;
  call.Started = false;
  return call;
}

}  // namespace

void ChatModel::AddToolOutput(const std::string& name, const std::string& line) {
  ChatMessage& entry = toolEntry();
  const int before = following_ ? 0 : lastRows();
  const size_t calls = entry.Tools.size();
  ToolCall& call = runningCall(entry, name);
  call.Output.push_back(line);
  if (&call == &entry.Tools.back()) {
    // Output of the last call ends the entry: its rows are added.
    if (entry.Tools.size() != calls) toolDiff_ = DiffRows(/*detect=*/true);
    ToolRows rows;
    rows.output(line, toolDiff_);
    lines_.Keep(rows.take());
    addLines(entry.Content, {"│ " + line});
  } else {
    redrawTools();
  }
  ++changes_;
  grew(before);
}

void ChatModel::EndTool(const std::string& name, bool ok, const std::string& error,
                        std::optional<FileChange> change) {
  ChatMessage& entry = toolEntry();
  const int before = following_ ? 0 : lastRows();
  const size_t calls = entry.Tools.size();
  ToolCall& call = runningCall(entry, name);
  call.Status = ok ? ToolCall::State::kDone : ToolCall::State::kFailed;
  call.Error = ok ? std::string() : error;
  call.Change = std::move(change);
  if (&call == &entry.Tools.back()) {
    ToolRows rows(/*first=*/calls == 0);
    callEnd(rows, call);
    std::vector<std::string> text;
    callTextEnd(text, call);
    lines_.Keep(rows.take());
    addLines(entry.Content, text);
  } else {
    redrawTools();
  }
  ++changes_;
  grew(before);
}

void ChatModel::UpdateViewport() {
  flush();
  settle();
}

void ChatModel::Clear() {
  messages_.clear();
  pending_.clear();
  reply_ = MarkdownRows(kIndent);
  lines_.Clear();
  following_ = true;
  top_ = {};
  newRows_ = 0;
  ++changes_;
}

int ChatModel::NewRows() const {
  flush();
  return newRows_;
}

std::string ChatModel::View() const {
  flush();
  const std::array<int64_t, 7> key{changes_,
                                   Width,
                                   Height,
                                   following_ ? -1 : static_cast<int64_t>(top_.Entry),
                                   following_ ? -1 : top_.Row,
                                   newRows_,
                                   static_cast<int64_t>(term::DefaultProfile())};
  const bool empty = lines_.Entries() == 0;
  if (key == cachedKey_ && (!empty || Welcome == cachedWelcome_)) return cachedView_;
  cachedKey_ = key;
  cachedWelcome_ = empty ? Welcome : std::string();

  const int width = textWidth();
  const int page = PageRows();
  if (width <= 0 || page <= 0) return cachedView_ = std::string();

  std::vector<std::string> shown;
  shown.reserve(static_cast<size_t>(page));
  if (empty) {
    LogicalRows welcome;
    textRows(welcome, "  ", "  ", kWelcome, Welcome);
    for (std::string& row : WrapRows(welcome, width)) {
      if (static_cast<int>(shown.size()) == page) break;
      shown.push_back(std::move(row));
    }
  } else {
    const auto fill = [&](Spot spot) {
      shown.clear();
      for (size_t e = spot.Entry; e < lines_.Entries(); ++e) {
        const int rows = lines_.RowCount(e, width);
        for (int r = e == spot.Entry ? spot.Row : 0; r < rows; ++r) {
          if (static_cast<int>(shown.size()) == page) return;
          shown.push_back(lines_.Row(e, width, r));
        }
      }
    };
    fill(topSpot());
    // A view started above the bottom is full; should it not be, show the bottom.
    if (!following_ && static_cast<int>(shown.size()) < page) fill(bottomSpot());
  }
  shown.resize(static_cast<size_t>(page));

  if (!following_ && newRows_ > 0) {
    const std::string label = " ↓ " + std::to_string(newRows_) + " baris baru ";
    const int labelWidth = term::Width(label);
    if (labelWidth <= width) {
      std::string& last = shown.back();
      last = term::PadRight(term::Truncate(last, width - labelWidth), width - labelWidth) +
             kNewRows.Render(label);
    }
  }

  std::string body;
  for (size_t r = 0; r < shown.size(); ++r) {
    if (r > 0) body += '\n';
    body += shown[r];
  }
  cachedView_ = frame_.Width(Width - 2).Height(page).Render(body);
  return cachedView_;
}

}  // namespace ui
