#pragma once
// Turns successive frames into the bytes that update a full-screen terminal.

#include <string>
#include <string_view>
#include <vector>

namespace term {

// Rewrites only the lines that changed, inside one synchronized-output update so that no
// half-drawn frame shows. Lines wider than the terminal are cut at its right edge; a frame taller
// than the terminal shows its bottom rows. A frame equal to the last one gives no bytes.
class Renderer {
 public:
  // Terminal size in cells; zero means unknown (nothing is cut). Forces a full repaint.
  void Resize(int width, int height);
  // Forgets what the screen holds, so the next frame is drawn whole.
  void Invalidate() { full_ = true; }
  // The bytes that bring the screen from the last frame to view.
  std::string Render(std::string_view view);

 private:
  int width_ = 0;
  int height_ = 0;
  bool full_ = true;
  std::vector<std::string> last_;
  // The last frame's lines as given, and their widths once made safe: a line
  // that comes again is not cleaned and measured again.
  std::vector<std::string> lastGiven_;
  std::vector<int> lastWidths_;
};

}  // namespace term
