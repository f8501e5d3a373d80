#pragma once
// Syntax colours for the code blocks of Markdown replies.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// The lines of a code block, each coloured for the language the info string names,
// in term::DefaultProfile(). `code` must already be safe to draw (term::InertText:
// no control characters, tabs already expanded). An unknown or empty language gives
// every line in the plain code colour. The line feed that ends the last line opens
// no empty line; an empty code gives no lines. Every line closes its own colours,
// so each stands alone.
std::vector<std::string> HighlightCode(std::string_view code, std::string_view info);

// The lines of one code block coloured one after another, as HighlightCode
// colours them: what a line leaves open (a comment, a string) carries to the
// next. A copy goes on from where the original stands, so a block that grows
// need not be coloured again from its start.
class CodeColours {
 public:
  explicit CodeColours(std::string_view info);
  CodeColours(const CodeColours& other);
  CodeColours& operator=(const CodeColours& other);
  ~CodeColours();

  // The next line (without its line feed), coloured.
  std::string Next(std::string_view line);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ui
