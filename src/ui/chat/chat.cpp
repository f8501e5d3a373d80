#include "ui/chat/chat.h"

#include <string_view>

#include "term/style.h"
#include "ui/chat/transcript_lines.h"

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

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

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
    out += kSysPrefix.Render("  · ") + kSysText.Render(std::string(trim(m.Content))) + "\n";
  } else if (m.Role == "tool") {
    out += renderToolLine(m.Content);
  }
  return out;
}

}  // namespace

std::string renderToolLine(const std::string& content) {
  std::string out;
  std::string_view all = trim(content);
  size_t index = 0;
  size_t pos = 0;
  for (;; ++index) {
    size_t nl = all.find('\n', pos);
    std::string_view line = trim(all.substr(pos, nl == std::string_view::npos ? nl : nl - pos));
    if (!line.empty()) {
      const std::string tree = kDim.Render(index == 0 ? "  ├ " : "  │ ");
      auto rest = [&](std::string_view marker) { return std::string(line.substr(marker.size())); };
      auto restTrimmed = [&](std::string_view marker) {
        return std::string(trim(line.substr(marker.size())));
      };
      if (startsWith(line, "✓")) {
        out += tree + kOk.Render("✓") + kLabel.Render(rest("✓"));
      } else if (startsWith(line, "✗")) {
        out += tree + kErr.Render("✗") + kLabel.Render(rest("✗"));
      } else if (startsWith(line, "📂 Path:")) {
        out += kPipe.Render("     ") + kPath.Render(restTrimmed("📂 Path:"));
      } else if (startsWith(line, "⚙ Status:")) {
        out += tree + kLabel.Render("→ ") + kInfo.Render(restTrimmed("⚙ Status:"));
      } else if (startsWith(line, "⚠ Error:")) {
        out += tree + kErr.Render("! ") + kLabel.Render(restTrimmed("⚠ Error:"));
      } else if (startsWith(line, "│")) {
        out += kDim.Render("     ╎ ") + kLabel.Render(restTrimmed("│"));
      } else if (startsWith(line, "📝")) {
        out += tree + kInfo.Render("◆ ") + kLabel.Render(restTrimmed("📝"));
      } else if (startsWith(line, "⏺")) {
        out += tree + kInfo.Render("◈ ") + kLabel.Render(restTrimmed("⏺"));
      } else {
        out += tree + kLabel.Render(std::string(line));
      }
      out += "\n";
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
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

void ChatModel::Resize(int64_t width, int64_t height) {
  Width = width;
  Height = height;
  Viewport.SetWidth(static_cast<int>(width));
  Viewport.SetHeight(static_cast<int>(height - 2));
}

void ChatModel::AppendMessage(const std::string& role, const std::string& content) {
  if (!messages_.empty() && messages_.back().Role == role && role != "system") {
    std::string& last = messages_.back().Content;
    if (role == "tool" && (last.empty() || last.back() != '\n')) last += '\n';
    last += content;
    const std::string* previous =
        messages_.size() > 1 ? &messages_[messages_.size() - 2].Role : nullptr;
    lines_->ReplaceLast(renderEntry(messages_.back(), previous));
  } else {
    const std::string* previous = messages_.empty() ? nullptr : &messages_.back().Role;
    std::string text = renderEntry(ChatMessage{role, content}, previous);
    messages_.push_back({role, content});
    lines_->Append(text);
  }
  UpdateViewport();
}

void ChatModel::UpdateViewport() {
  Viewport.SetSource(lines_);
  Viewport.GotoBottom();
}

void ChatModel::Clear() {
  messages_.clear();
  lines_->Clear();
  UpdateViewport();
}

std::string ChatModel::View() const {
  return Viewport.View();
}

}  // namespace ui
