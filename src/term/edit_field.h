#pragma once
// What every editable text field shares: the value as characters, the cursor, the editing keys,
// the character limit, the placeholder and the blinking cursor. TextInput and TextArea add how the
// value is laid out and drawn.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "term/cmd.h"
#include "term/msg.h"
#include "term/style.h"

namespace term {

struct KeyMsg;

// Starts the cursor blinking of every focused field that receives it.
struct CursorBlinkStartMsg {};

// One step of one field's blinking; fields ignore steps that are not theirs.
struct CursorBlinkMsg {
  int Id = 0;
  int Tag = 0;
};

class EditField {
 public:
  void SetPrompt(std::string prompt) { Set(prompt_, std::move(prompt)); }
  void SetPromptStyle(Style style) { Set(promptStyle_, std::move(style)); }
  void SetTextStyle(Style style) { Set(textStyle_, std::move(style)); }
  void SetPlaceholder(std::string text) { Set(placeholder_, std::move(text)); }
  void SetPlaceholderStyle(Style style) { Set(placeholderStyle_, std::move(style)); }
  void SetCursorStyle(Style style) { Set(cursorStyle_, std::move(style)); }
  // Most characters the value may hold (line breaks count); 0 or less means no limit.
  void SetCharLimit(int limit);
  // Cells for the text and its cursor, not counting the prompt. 0 or less means no limit.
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
  // ignored. Returns the next blink step when there is one: a blurred field lets its chain end.
  Cmd Update(const Msg& msg);

  // Changes whenever View would show something different, so an owner that draws only on change
  // can fold it into its own count. A blink step changes it only while the cursor is drawn.
  std::uint64_t Revision() const { return revision_; }

  // The command that starts blinking (CursorBlinkStartMsg).
  static Cmd Blink();

 protected:
  // A multi-line field keeps line breaks, takes the keys that insert them and leaves Home and End
  // to its owner; a one-line field turns line breaks into spaces.
  explicit EditField(bool multiline);
  EditField(const EditField&) = default;
  EditField& operator=(const EditField&) = default;
  ~EditField() = default;

  // Fits the layout (scrolling, rows) to the value, cursor and width after any change.
  virtual void Reposition() = 0;
  // Layout state that View depends on beyond the value and cursor, so changes to it are counted.
  virtual std::pair<std::size_t, int> LayoutKey() const = 0;

  // Counts a change made from outside the editing keys when it shows.
  template <class F>
  void Change(F&& f) {
    const Look before = Snapshot();
    f();
    Reposition();
    CountIfChanged(before);
  }

  // The placeholder as far as it fits the width.
  std::u32string ShownPlaceholder() const;
  // Prompt then placeholder, the cursor on its first character when focused.
  std::string PlaceholderView() const;
  bool ShowsPlaceholder() const { return value_.empty() && !placeholder_.empty(); }
  // The character under the cursor (a space past the end of a line) in the cursor's style, or in
  // the text style during the off phase of the blink.
  std::string CursorCell(std::u32string_view under) const;
  bool CursorShown() const { return focused_ && !cursorHidden_; }

  std::string prompt_ = "> ";
  std::string placeholder_;
  Style promptStyle_;
  Style textStyle_;
  Style placeholderStyle_ = Style().Foreground("#6B7280");
  Style cursorStyle_ = Style().Reverse();
  int width_ = 0;

  std::u32string value_;
  std::size_t pos_ = 0;

 private:
  bool ApplyKey(const KeyMsg& k);
  void Insert(std::u32string_view text);
  void DeleteBack(std::size_t n);
  void DeleteForward(std::size_t n);
  std::size_t WordStartBefore(std::size_t pos) const;
  std::size_t WordEndAfter(std::size_t pos) const;
  std::size_t LineStart(std::size_t pos) const;
  std::size_t LineEnd(std::size_t pos) const;
  std::u32string Sanitize(std::u32string_view in) const;
  Cmd NextBlink();
  bool CursorDrawn() const;

  // What View shows apart from the texts and styles set from outside.
  struct Look {
    std::u32string Value;
    std::size_t Pos;
    int Width;
    bool Focused;
    bool CursorHidden;
    std::pair<std::size_t, int> Layout;
    bool operator==(const Look&) const = default;
  };
  Look Snapshot() const {
    return {value_, pos_, width_, focused_, cursorHidden_ && CursorDrawn(), LayoutKey()};
  }
  void CountIfChanged(const Look& before) {
    if (!(Snapshot() == before)) ++revision_;
  }
  template <class T>
  void Set(T& field, T value) {
    field = std::move(value);
    ++revision_;
  }

  bool multiline_;
  int charLimit_ = 0;
  bool focused_ = false;
  bool cursorHidden_ = false;  // off phase of the blink
  int id_;
  int tag_ = 0;
  std::uint64_t revision_ = 0;
};

// Text and cursor positions as characters; shared by the fields and their tests' helpers.
std::u32string DecodeText(std::string_view s);
std::string EncodeText(std::u32string_view s);

}  // namespace term
