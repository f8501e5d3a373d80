#pragma once
// A one-line text input with a prompt, a placeholder, horizontal scrolling and a blinking cursor.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "term/cmd.h"
#include "term/msg.h"
#include "term/style.h"

namespace term {

// Starts the cursor blinking of every focused input that receives it.
struct CursorBlinkStartMsg {};

// One step of one input's blinking; inputs ignore steps that are not theirs.
struct CursorBlinkMsg {
  int Id = 0;
  int Tag = 0;
};

class TextInput {
 public:
  TextInput();

  void SetPrompt(std::string prompt) { Set(prompt_, std::move(prompt)); }
  void SetPromptStyle(Style style) { Set(promptStyle_, std::move(style)); }
  void SetTextStyle(Style style) { Set(textStyle_, std::move(style)); }
  void SetPlaceholder(std::string text) { Set(placeholder_, std::move(text)); }
  void SetPlaceholderStyle(Style style) { Set(placeholderStyle_, std::move(style)); }
  void SetCursorStyle(Style style) { Set(cursorStyle_, std::move(style)); }
  // Most characters the value may hold; 0 or less means no limit.
  void SetCharLimit(int limit);
  // Cells for the text and its cursor, not counting the prompt; the text scrolls sideways inside.
  // 0 or less means no limit.
  void SetWidth(int cells);

  const std::string& Prompt() const { return prompt_; }
  const std::string& Placeholder() const { return placeholder_; }
  int CharLimit() const { return charLimit_; }
  int Width() const { return width_; }

  std::string Value() const;
  // Replaces the value (cut to the limit) and keeps the cursor within it.
  void SetValue(std::string_view value);
  void Reset() { SetValue(""); }
  // Cursor position in characters.
  int Position() const { return static_cast<int>(pos_); }
  void SetCursor(int pos);
  void CursorStart() { SetCursor(0); }
  void CursorEnd() { SetCursor(static_cast<int>(value_.size())); }

  // Focus shows the cursor and returns the command that keeps it blinking.
  Cmd Focus();
  void Blur();
  bool Focused() const { return focused_; }

  // Handles keys (typing, editing, paste) and blink messages while focused; anything else is
  // ignored. Returns the next blink step when there is one: a blurred input lets its chain end.
  Cmd Update(const Msg& msg);

  // Changes whenever View would show something different, so an owner that draws only on change
  // can fold it into its own count. A blink step changes it only while the cursor is drawn.
  std::uint64_t Revision() const { return revision_; }

  // Prompt, then the visible part of the text with the cursor, or the placeholder when empty.
  std::string View() const;

  // The command that starts blinking (CursorBlinkStartMsg).
  static Cmd Blink();

 private:
  void Insert(std::u32string_view text);
  void DeleteBack(std::size_t n);
  void DeleteForward(std::size_t n);
  std::size_t WordStartBefore(std::size_t pos) const;
  std::size_t WordEndAfter(std::size_t pos) const;
  void Reposition();
  Cmd NextBlink();
  // The placeholder as far as it fits the width.
  std::u32string ShownPlaceholder() const;
  bool CursorDrawn() const;

  // What View shows apart from the texts and styles set from outside.
  struct Look {
    std::u32string Value;
    std::size_t Pos;
    std::size_t Offset;
    int Width;
    bool Focused;
    bool CursorHidden;
    bool operator==(const Look&) const = default;
  };
  Look Snapshot() const {
    return {value_, pos_, offset_, width_, focused_, cursorHidden_ && CursorDrawn()};
  }
  void CountIfChanged(const Look& before) {
    if (!(Snapshot() == before)) ++revision_;
  }
  template <class T>
  void Set(T& field, T value) {
    field = std::move(value);
    ++revision_;
  }

  std::string prompt_ = "> ";
  std::string placeholder_;
  Style promptStyle_;
  Style textStyle_;
  Style placeholderStyle_ = Style().Foreground("#6B7280");
  Style cursorStyle_ = Style().Reverse();
  int charLimit_ = 0;
  int width_ = 0;

  std::u32string value_;
  std::size_t pos_ = 0;
  std::size_t offset_ = 0;  // first visible character
  bool focused_ = false;
  bool cursorHidden_ = false;  // off phase of the blink
  int id_;
  int tag_ = 0;
  std::uint64_t revision_ = 0;
};

}  // namespace term
