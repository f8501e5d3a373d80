#include "ui/chat/chat.h"

#include <string_view>

#include "term/color.h"
#include "term/style.h"
#include "term/text.h"
#include "ui/chat/transcript_lines.h"
#include "ui/codepoints.h"

namespace ui {
namespace {

using term::Style;

const Style kUserPrefix = Style().Foreground("#38BDF8").Bold();
const Style kUserText = Style().Foreground("#E2E8F0").PaddingLeft(4);
const Style kAsstPrefix = Style().Foreground("#34D399").Bold();
const Style kAsstText = Style().Foreground("#F8FAFC").PaddingLeft(4);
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

// The text of entry i, whose predecessor had the role `previous` (empty for
// the first entry).
std::string renderEntry(const ChatMessage& m, const std::string* previous) {
  std::string out;
  if (previous != nullptr && m.Role != "tool" && *previous != "tool") {
    out += kDivider.Render("──") + "\n";
  }
  if (m.Role == "user") {
    out += kUserPrefix.Render("❯ ") + kUserPrefix.Foreground("#94A3B8").Render("you") + "\n";
    out += kUserText.Render(m.Content) + "\n";
  } else if (m.Role == "assistant") {
    out += kAsstPrefix.Render("◆ ") + kAsstPrefix.Foreground("#6EE7B7").Render("quovarine") + "\n";
    out += kAsstText.Render(m.Content) + "\n";
  } else if (m.Role == "system") {
    out += kSysPrefix.Render("  · ") + kSysText.Render(std::string(TrimSpace(m.Content))) + "\n";
  } else if (m.Role == "tool") {
    out += RenderToolCalls(m.Tools);
  }
  return out;
}

// Draws tool rows: the first row of an entry opens the tree.
class ToolRows {
 public:
  void tree(const std::string& marked) {
    out_ += kDim.Render(first_ ? "  ├ " : "  │ ") + marked + "\n";
    first_ = false;
  }
  void path(const std::string& path) {
    out_ += kPipe.Render("     ") + kPath.Render(std::string(TrimSpace(path))) + "\n";
    first_ = false;
  }
  void output(const std::string& line) {
    for (std::string_view piece : term::SplitLineViews(line)) {
      out_ += kDim.Render("     ╎ ") + kLabel.Render(std::string(TrimSpace(piece))) + "\n";
    }
    first_ = false;
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  bool first_ = true;
};

// Text on a tool row: one line, inner line feeds shown as spaces.
std::string rowText(std::string_view text) {
  std::string out(TrimSpace(text));
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

}  // namespace

std::string RenderToolCalls(const std::vector<ToolCall>& calls) {
  ToolRows rows;
  for (const ToolCall& call : calls) {
    const bool file = !call.Verb.empty();
    if (call.Started) {
      if (file) {
        rows.tree(kInfo.Render("◆ ") + kLabel.Render(rowText(call.Verb)));
        rows.path(call.Path);
        rows.tree(kLabel.Render("→ ") + kInfo.Render("working..."));
      } else {
        rows.tree(kInfo.Render("◈ ") + kLabel.Render(rowText(call.Name)));
      }
    }
    for (const std::string& line : call.Output) rows.output(line);
    if (call.Status == ToolCall::State::kRunning) continue;
    const bool ok = call.Status == ToolCall::State::kDone;
    const std::string mark = ok ? kOk.Render("✓") : kErr.Render("✗");
    if (file) {
      rows.tree(mark + kLabel.Render(ok ? " done" : " failed"));
      rows.path(call.Path);
      if (!ok && !call.Error.empty())
        rows.tree(kErr.Render("! ") + kLabel.Render(rowText(call.Error)));
    } else {
      std::string text = rowText(call.Name);
      if (!ok && !call.Error.empty()) text += ": " + rowText(call.Error);
      rows.tree(mark + kLabel.Render(" " + text));
    }
  }
  return rows.take();
}

std::string ToolCallsText(const std::vector<ToolCall>& calls) {
  std::vector<std::string> lines;
  for (const ToolCall& call : calls) {
    const bool file = !call.Verb.empty();
    if (call.Started) {
      if (file) {
        lines.push_back("📝 " + call.Verb);
        lines.push_back("  📂 Path: " + call.Path);
        lines.push_back("  ⚙ Status: working...");
      } else {
        lines.push_back("⏺ " + call.Name);
      }
    }
    for (const std::string& line : call.Output) lines.push_back("│ " + line);
    if (call.Status == ToolCall::State::kRunning) continue;
    const bool ok = call.Status == ToolCall::State::kDone;
    if (file) {
      lines.push_back(ok ? "✓ done" : "✗ failed");
      lines.push_back("  📂 Path: " + call.Path);
      if (!ok && !call.Error.empty()) lines.push_back("  ⚠ Error: " + call.Error);
    } else {
      std::string line = (ok ? "✓ " : "✗ ") + call.Name;
      if (!ok && !call.Error.empty()) line += ": " + call.Error;
      lines.push_back(line);
    }
  }
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

ChatModel NewChatModel() {
  return ChatModel();
}

ChatModel::ChatModel() : lines_(std::make_shared<TranscriptLines>()) {
  Viewport.SetStyle(
      Style().Border(term::BorderKind::kRounded).BorderForeground("#1E1E2A").Padding(0, 1));
  Viewport.SetSource(lines_);
}

// Copies own their line index (the entries' lines themselves are shared and
// immutable), so changing one copy never shows in another.
ChatModel::ChatModel(const ChatModel& other)
    : Viewport(other.Viewport),
      Width(other.Width),
      Height(other.Height),
      messages_(other.messages_),
      lines_(std::make_shared<TranscriptLines>(*other.lines_)) {
  Viewport.SetSource(lines_);
}

ChatModel& ChatModel::operator=(const ChatModel& other) {
  if (this != &other) *this = ChatModel(other);
  return *this;
}

ChatModel::ChatModel(ChatModel&&) noexcept = default;
ChatModel& ChatModel::operator=(ChatModel&&) noexcept = default;
ChatModel::~ChatModel() = default;

void ChatModel::Resize(int width, int height) {
  Width = width;
  Height = height;
  Viewport.SetWidth(width);
  Viewport.SetHeight(height - 2);
}

void ChatModel::AppendMessage(const std::string& role, const std::string& content) {
  if (!messages_.empty() && messages_.back().Role == role && role != "system" && role != "tool") {
    messages_.back().Content += content;
    redrawLast();
    return;
  }
  const std::string* previous = messages_.empty() ? nullptr : &messages_.back().Role;
  std::string text = renderEntry(ChatMessage{role, content, {}}, previous);
  messages_.push_back({role, content, {}});
  lines_->Append(text);
  ++changes_;
  UpdateViewport();
}

ChatMessage& ChatModel::toolEntry() {
  if (messages_.empty() || messages_.back().Role != "tool") {
    messages_.push_back({"tool", "", {}});
    lines_->Append("");
    ++changes_;
  }
  return messages_.back();
}

void ChatModel::redrawLast() {
  const std::string* previous =
      messages_.size() > 1 ? &messages_[messages_.size() - 2].Role : nullptr;
  lines_->ReplaceLast(renderEntry(messages_.back(), previous));
  ++changes_;
  UpdateViewport();
}

void ChatModel::StartTool(ToolCall call) {
  ChatMessage& entry = toolEntry();
  entry.Tools.push_back(std::move(call));
  entry.Content = ToolCallsText(entry.Tools);
  redrawLast();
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
  runningCall(entry, name).Output.push_back(line);
  entry.Content = ToolCallsText(entry.Tools);
  redrawLast();
}

void ChatModel::EndTool(const std::string& name, bool ok, const std::string& error) {
  ChatMessage& entry = toolEntry();
  ToolCall& call = runningCall(entry, name);
  call.Status = ok ? ToolCall::State::kDone : ToolCall::State::kFailed;
  call.Error = ok ? std::string() : error;
  entry.Content = ToolCallsText(entry.Tools);
  redrawLast();
}

void ChatModel::UpdateViewport() {
  Viewport.SetSource(lines_);
  Viewport.GotoBottom();
}

void ChatModel::Clear() {
  messages_.clear();
  lines_->Clear();
  ++changes_;
  UpdateViewport();
}

std::string ChatModel::View() const {
  const std::array<int64_t, 5> key{changes_, Viewport.YOffset(), Viewport.Width(),
                                   Viewport.Height(), static_cast<int64_t>(term::DefaultProfile())};
  if (key != cachedKey_) {
    cachedView_ = Viewport.View();
    cachedKey_ = key;
  }
  return cachedView_;
}

}  // namespace ui
