/*
 * Runs program output through libvterm so that tests can check what a user would see instead of
 * raw bytes. Write and Paint feed the emulator, which keeps a grid of cells; the text, colour and
 * attribute readers all fetch from that grid through Cell, with rows and columns counted from 0.
 * Mode changes and reply bytes travel the other way, through two static callbacks that find the
 * object by its user pointer.
 */
#pragma once
// A terminal emulator for tests: feed it bytes, read back rows, colours and modes.

#include <vterm.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "term/ansi.h"
#include "term/color.h"

namespace term_test {

class VtScreen {
 public:
  VtScreen(int rows, int cols) : rows_(rows), cols_(cols) {
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, &VtScreen::OnOutput, this);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = &VtScreen::OnProp;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    // Without the alternate buffer libvterm refuses the switch, and AltScreen() would stay false.
    // The callbacks are already in place, so what the reset below reports reaches OnProp.
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
  }
  ~VtScreen() { vterm_free(vt_); }
  // libvterm holds pointers to this object and to callbacks_, and the destructor frees vt_, so a
  // copy would share both and free twice.
  VtScreen(const VtScreen&) = delete;
  VtScreen& operator=(const VtScreen&) = delete;

  void Write(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

  // Writes a block's lines one below the other from the top-left corner.
  void Paint(std::string_view block) {
    Write("\x1b[H");
    std::size_t start = 0;
    while (true) {
      const auto nl = block.find('\n', start);
      Write(block.substr(start, nl == std::string_view::npos ? nl : nl - start));
      if (nl == std::string_view::npos) break;
      // Written between lines but not after the last, where it would scroll the top row away on a
      // block as tall as the screen.
      Write("\r\n");
      start = nl + 1;
    }
  }

  void Resize(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
    vterm_set_size(vt_, rows, cols);
  }

  // The row as text, trailing blanks removed; a two-cell character appears once.
  std::string Row(int row) const {
    std::string out;
    // The length up to the last character that is not blank: "a b  " ends with 3, which keeps the
    // inner space and drops the tail.
    std::size_t keep = 0;
    for (int col = 0; col < cols_; ++col) {
      const auto cell = Cell(row, col);
      if (cell.chars[0] == 0 || cell.chars[0] == ' ') {
        out += ' ';
      } else {
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
          term::AppendRune(out, cell.chars[i]);
        }
        keep = out.size();
        // Steps over the second cell of a wide character; the loop's own increment does the rest.
        col += cell.width > 1 ? cell.width - 1 : 0;
      }
    }
    out.resize(keep);
    return out;
  }

  std::string Text() const {
    std::string out;
    for (int r = 0; r < rows_; ++r) out += Row(r) + "\n";
    return out;
  }

  // The last column of the row whose cell starts with `ch`, or -1.
  int LastColumnOf(int row, char32_t ch) const {
    int found = -1;
    for (int col = 0; col < cols_; ++col) {
      if (Cell(row, col).chars[0] == static_cast<uint32_t>(ch)) found = col;
    }
    return found;
  }

  bool Contains(std::string_view needle) const { return Text().find(needle) != std::string::npos; }

  std::optional<term::Rgb> Fg(int row, int col) const {
    auto cell = Cell(row, col);
    // Asked before the conversion, which leaves plain rgb without the default mark.
    if (VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) return std::nullopt;
    vterm_screen_convert_color_to_rgb(screen_, &cell.fg);
    return term::Rgb{cell.fg.rgb.red, cell.fg.rgb.green, cell.fg.rgb.blue};
  }
  std::optional<term::Rgb> Bg(int row, int col) const {
    auto cell = Cell(row, col);
    if (VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) return std::nullopt;
    vterm_screen_convert_color_to_rgb(screen_, &cell.bg);
    return term::Rgb{cell.bg.rgb.red, cell.bg.rgb.green, cell.bg.rgb.blue};
  }
  bool Bold(int row, int col) const { return Cell(row, col).attrs.bold != 0; }
  bool Italic(int row, int col) const { return Cell(row, col).attrs.italic != 0; }
  bool Reverse(int row, int col) const { return Cell(row, col).attrs.reverse != 0; }

  bool AltScreen() const { return altScreen_; }
  bool CursorVisible() const { return cursorVisible_; }

  // Bytes the terminal sends back: replies and the keys typed through the keyboard calls.
  std::string TakeOutput() { return std::exchange(output_, {}); }
  VTerm* Handle() { return vt_; }

 private:
  VTermScreenCell Cell(int row, int col) const {
    // Zeroed first, so a position outside the grid, which libvterm leaves unfilled, reads as blank
    // text.
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
    return cell;
  }

  static void OnOutput(const char* s, size_t len, void* user) {
    static_cast<VtScreen*>(user)->output_.append(s, len);
  }
  static int OnProp(VTermProp prop, VTermValue* val, void* user) {
    auto* self = static_cast<VtScreen*>(user);
    if (prop == VTERM_PROP_ALTSCREEN) self->altScreen_ = val->boolean != 0;
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursorVisible_ = val->boolean != 0;
    // Zero would mean refusal, and libvterm would not store the new value.
    return 1;
  }

  int rows_;
  int cols_;
  VTerm* vt_;
  VTermScreen* screen_;
  VTermScreenCallbacks callbacks_{};
  std::string output_;
  bool altScreen_ = false;
  bool cursorVisible_ = true;
};

}  // namespace term_test
