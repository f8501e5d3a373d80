#pragma once
// Colour markup in square brackets, as in "[bold cyan]⏺[/bold cyan] text".

#include <string>
#include <string_view>
#include <vector>

#include "term/color.h"

namespace term {

// Builds terminal text from tagged pieces of our own and plain pieces from
// outside. A tag is a bracketed list of style words (bold, dim, italic,
// underline, and the eight basic colour names); "[/...]" closes the latest
// open tag and "[/]" too. Bracketed text of any other form ("[Y/n]") is text.
// With kNoColor the tags are dropped; otherwise they become SGR sequences.
class Markup {
 public:
  explicit Markup(Profile profile) : color_(profile != Profile::kNoColor) {}

  // Our own text: its tags are read.
  Markup& Tagged(std::string_view text);
  // Text from outside: never read as tags, and nothing in it but colours (on
  // a terminal) and line feeds reaches the output.
  Markup& Plain(std::string_view text);
  // The text so far, with every tag still open closed.
  std::string Take();

 private:
  void apply();

  bool color_;
  std::string out_;
  std::vector<std::string> open_;  // SGR parameters of each open tag
  bool styled_ = false;            // whether out_ ends with attributes set
};

// The tagged text with its tags rendered for `profile` (or dropped).
std::string RenderMarkup(std::string_view tagged, Profile profile);

}  // namespace term
