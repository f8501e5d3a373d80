// A tiny program on the terminal runtime, driven by the screen tests through a pty.
//
// It shows the terminal size and the text of every key it receives. Keys: "t" toggles a frame
// taller than any screen, "q" quits. After the run it prints how the run ended and waits for one
// line of input, so that the test can look at the terminal it gave back. "x" calls exit(3) from
// inside Update.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <string>

#include "term/key.h"
#include "term/program.h"
#include "term/style.h"

namespace {

struct Demo {
  int Width = 0;
  int Height = 0;
  int SizesSeen = 0;
  bool Tall = false;
  std::deque<std::string> Keys;

  term::Cmd Init() { return {}; }

  std::pair<Demo, term::Cmd> Update(const term::Msg& msg) const {
    Demo next = *this;
    if (const auto* size = msg.As<term::WindowSizeMsg>()) {
      next.Width = size->Width;
      next.Height = size->Height;
      ++next.SizesSeen;
    } else if (const auto* key = msg.As<term::KeyMsg>()) {
      next.Keys.push_back(key->String());
      if (next.Keys.size() > 8) next.Keys.pop_front();
      if (key->String() == "q") return {next, term::Quit()};
      if (key->String() == "x") std::exit(3);
      if (key->String() == "t") next.Tall = !next.Tall;
    }
    return {next, {}};
  }

  std::string View() const {
    std::string out;
    if (Tall) {
      for (int i = 0; i < 100; ++i) out += "row " + std::to_string(i) + "\n";
      return out + "tall end";
    }
    out = term::Style().Foreground("#34D399").Bold().Render("size " + std::to_string(Width) + "x" +
                                                            std::to_string(Height) + " #" +
                                                            std::to_string(SizesSeen));
    for (const auto& k : Keys) out += "\nkey <" + k + ">";
    return out + "\n" + std::string(200, '=') + "|";
  }
};

}  // namespace

int main() {
  std::cout << "primary screen text" << std::endl;
  term::Program program(Demo{}, term::ProgramOptions{.AltScreen = true});
  const auto result = program.Run();
  std::cout << "run ended: " << (result.ok() ? "ok" : result.Error) << std::endl;
  std::string line;
  std::getline(std::cin, line);
  std::cout << "got line <" << line << ">" << std::endl;
  return result.ok() ? 0 : 1;
}
