#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "term/viewport.h"

namespace ui {

class TranscriptLines;

// One entry of the transcript.
struct ChatMessage {
  std::string Role;  // "user", "assistant", "tool" or "system"; others draw nothing
  std::string Content;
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
  void Resize(int64_t width, int64_t height);
  // Adds an entry, or merges into the last one when the role repeats (never
  // for "system"), then shows the bottom.
  void AppendMessage(const std::string& role, const std::string& content);
  // Brings the view back to the newest rows.
  void UpdateViewport();
  // Empties the transcript.
  void Clear();
  // The visible rows inside the frame: Height − 2 rows by Width columns.
  std::string View() const;

  const std::vector<ChatMessage>& Messages() const { return messages_; }

  term::Viewport Viewport;
  int64_t Width = 0;
  int64_t Height = 0;

 private:
  std::vector<ChatMessage> messages_;
  std::shared_ptr<TranscriptLines> lines_;
};

ChatModel NewChatModel();

// Draws the text of one tool block as a tree, one output line per input line.
std::string renderToolLine(const std::string& content);

}  // namespace ui
