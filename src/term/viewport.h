#pragma once
// A scrolling window onto a longer text, drawn inside a frame style.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "term/cmd.h"
#include "term/msg.h"
#include "term/style.h"

namespace term {

// Content that a viewport reads row by row instead of holding a copy, for texts
// too long to split again on every change. Lines hold no line feeds or tabs.
class LineSource {
 public:
  virtual ~LineSource() = default;
  virtual int LineCount() const = 0;
  virtual std::string_view Line(int index) const = 0;
};

// Width and height are the whole block, frame (border and padding) included; the text area is
// what the frame leaves. Content lines wider than the text area are cut, not wrapped. A page is
// the number of rows in the text area.
class Viewport {
 public:
  Viewport() = default;
  Viewport(int width, int height) : width_(width), height_(height) {}

  void SetWidth(int width) { width_ = width; }
  void SetHeight(int height);
  void SetStyle(Style style) { style_ = std::move(style); }
  // Splits text into lines at "\n" ("\r\n" counts as one); keeps the offset when it still fits.
  void SetContent(const std::string& text);  // tabs become four spaces
  // Shows `source`, which its owner may change between frames; call again after
  // a change so the offset is checked against the new length.
  void SetSource(std::shared_ptr<const LineSource> source);

  int Width() const { return width_; }
  int Height() const { return height_; }
  const Style& GetStyle() const { return style_; }
  int YOffset() const { return yOffset_; }
  void SetYOffset(int offset);
  int TotalLines() const;
  // Rows of text shown at once.
  int VisibleLines() const;
  bool AtTop() const { return yOffset_ <= 0; }
  bool AtBottom() const { return yOffset_ >= MaxOffset(); }

  void LineUp(int n = 1) { SetYOffset(yOffset_ - n); }
  void LineDown(int n = 1) { SetYOffset(yOffset_ + n); }
  void HalfPageUp() { LineUp(std::max(1, VisibleLines() / 2)); }
  void HalfPageDown() { LineDown(std::max(1, VisibleLines() / 2)); }
  void PageUp() { LineUp(std::max(1, VisibleLines())); }
  void PageDown() { LineDown(std::max(1, VisibleLines())); }
  void GotoTop() { SetYOffset(0); }
  void GotoBottom() { SetYOffset(MaxOffset()); }

  // Scroll keys: "up", "down", "pgup"/"ctrl+b", "pgdown"/"ctrl+f". Other messages are ignored.
  Cmd Update(const Msg& msg);

  // The visible rows inside the frame: exactly Width() by Height() cells when both exceed the
  // frame, otherwise "".
  std::string View() const;

 private:
  int MaxOffset() const;

  int width_ = 0;
  int height_ = 0;
  Style style_;
  std::vector<std::string> lines_{""};
  std::shared_ptr<const LineSource> source_;  // when set, shown instead of lines_
  int yOffset_ = 0;
};

}  // namespace term
