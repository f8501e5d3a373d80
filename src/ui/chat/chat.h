#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "term/viewport.h"

namespace ui {

class TranscriptLines;

// One tool call as the transcript keeps it, drawn from these fields.
struct ToolCall {
  enum class State { kRunning, kDone, kFailed };
  std::string Name;
  // File tools: "read", "edit" or "write", and the file; empty otherwise.
  std::string Verb;
  std::string Path;
  State Status = State::kRunning;
  std::vector<std::string> Output;
  // Why it failed, when the result said; never made up.
  std::string Error;
  // False for an end the transcript saw no start of.
  bool Started = true;
};

// One entry of the transcript.
struct ChatMessage {
  std::string Role;  // "user", "assistant", "tool" or "system"; others draw nothing
  // The text; for a "tool" entry, its calls as plain text.
  std::string Content;
  // The calls of a "tool" entry, one after another.
  std::vector<ToolCall> Tools = {};
};

// The scrolling record of the conversation. Each entry is rendered once and
// kept; an append renders only the entry it creates or grows, so its cost does
// not depend on the length of the conversation.
class ChatModel {
 public:
  ChatModel();
  ChatModel(const ChatModel& other);
  ChatModel& operator=(const ChatModel& other);
  ChatModel(ChatModel&&) noexcept;
  ChatModel& operator=(ChatModel&&) noexcept;
  ~ChatModel();

  // Sizes the chat area; the viewport gets the height less 2.
  void Resize(int width, int height);
  // Adds an entry, or merges into the last one when the role repeats (never
  // for "system"), then shows the bottom.
  void AppendMessage(const std::string& role, const std::string& content);
  // Tool activity: consecutive calls share one "tool" entry. Output and the
  // end go to the latest running call of that name.
  void StartTool(ToolCall call);
  void AddToolOutput(const std::string& name, const std::string& line);
  void EndTool(const std::string& name, bool ok, const std::string& error);

  // Brings the view back to the newest rows.
  void UpdateViewport();
  // Empties the transcript.
  void Clear();
  // The visible rows inside the frame: Height − 2 rows by Width columns.
  std::string View() const;

  const std::vector<ChatMessage>& Messages() const { return messages_; }

  term::Viewport Viewport;
  int Width = 0;
  int Height = 0;

 private:
  // Drawn again only when the transcript, the scroll or the size changed.
  mutable std::string cachedView_;
  mutable std::array<int64_t, 5> cachedKey_{-1, 0, 0, 0, 0};
  // Counts the transcript's changes, for that cache.
  int64_t changes_ = 0;

  // The last entry, a "tool" one made when needed.
  ChatMessage& toolEntry();
  // Draws the last entry again after it changed.
  void redrawLast();

  std::vector<ChatMessage> messages_;
  std::shared_ptr<TranscriptLines> lines_;
};

ChatModel NewChatModel();

// Draws the calls of one tool entry as a tree.
std::string RenderToolCalls(const std::vector<ToolCall>& calls);

// The calls of one tool entry as plain text, one event a line.
std::string ToolCallsText(const std::vector<ToolCall>& calls);

}  // namespace ui
