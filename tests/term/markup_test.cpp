#include "term/markup.h"

#include <gtest/gtest.h>

namespace term {
namespace {

TEST(Markup, RendersStyleTagsAndLeavesOtherBracketsAlone) {
  struct Case {
    const char* Tagged;
    const char* Coloured;
    const char* Plain;
  };
  const Case cases[] = {
      {"", "", ""},
      {"tanpa tag", "tanpa tag", "tanpa tag"},
      {"[dim]a[/dim]", "\x1b[2ma\x1b[0m", "a"},
      {"[bold cyan]⏺[/bold cyan] x", "\x1b[1;36m⏺\x1b[0m x", "⏺ x"},
      // Closing an inner tag keeps the outer one.
      {"[red]a[bold]b[/bold]c[/red]", "\x1b[31ma\x1b[0m\x1b[31;1mb\x1b[0m\x1b[31mc\x1b[0m", "abc"},
      {"[yellow]a[/]b", "\x1b[33ma\x1b[0mb", "ab"},
      // A tag left open is closed at the end.
      {"[green]a", "\x1b[32ma\x1b[0m", "a"},
      // Brackets that name no style are text.
      {"Izinkan? [Y/n]: ", "Izinkan? [Y/n]: ", "Izinkan? [Y/n]: "},
      {"[] [/nope] [bold x] [", "[] [/nope] [bold x] [", "[] [/nope] [bold x] ["},
      {"[[red]a[/red]]", "[\x1b[31ma\x1b[0m]", "[a]"},
      // A closing tag with nothing open changes nothing.
      {"a[/red]b", "ab", "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Tagged);
    EXPECT_EQ(RenderMarkup(c.Tagged, Profile::kAnsi256), c.Coloured);
    EXPECT_EQ(RenderMarkup(c.Tagged, Profile::kNoColor), c.Plain);
  }
}

TEST(Markup, PlainTextIsNeverReadAsTags) {
  std::string out =
      Markup(Profile::kAnsi16).Tagged("[red]").Plain("[/red][bold]x").Tagged("[/red]").Take();
  EXPECT_EQ(out, "\x1b[31m[/red][bold]x\x1b[0m");
  EXPECT_EQ(Markup(Profile::kNoColor).Tagged("[red]").Plain("[dim]").Tagged("[/red]").Take(),
            "[dim]");
}

}  // namespace
}  // namespace term
