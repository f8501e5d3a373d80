#pragma once
// Turns the bytes a terminal sends into key messages.

#include <string>
#include <string_view>
#include <vector>

#include "term/key.h"

namespace term {

// Understands xterm and VT keys (CSI and SS3 forms with modifier parameters), UTF-8 text, Alt as
// an Esc prefix and bracketed paste. Never waits: an unfinished sequence is held back until more
// bytes come or the caller gives up with Flush after a short quiet time, which is how a lone Esc
// is told from Alt+key. Sequences it does not know (terminal replies, mouse reports) are dropped.
class InputDecoder {
 public:
  std::vector<KeyMsg> Feed(std::string_view bytes);

  // True when held bytes wait for the rest of a key sequence. An unfinished paste does not count:
  // a slow link may pause inside one far longer than between the bytes of a key.
  bool Pending() const;

  // Decodes the held bytes as they are: a lone Esc becomes "esc", a cut-off sequence becomes Alt
  // plus its first character followed by plain characters.
  std::vector<KeyMsg> Flush();

  // True inside a paste whose end mark has not come yet.
  bool InPaste() const { return inPaste_; }

  // Gives up waiting for a paste's end mark (lost on the way): the text so far becomes the paste,
  // and what follows is read as keys again.
  std::vector<KeyMsg> EndPaste();

 private:
  void Decode(bool final, std::vector<KeyMsg>& out);

  std::string buffer_;
  bool inPaste_ = false;
  std::string paste_;
};

}  // namespace term
