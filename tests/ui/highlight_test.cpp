/*
 * Tests code colouring by what a reader would see on a screen, and by the raw lines where bytes
 * matter. The table tests hand rows of Case to ExpectLooks, which runs HighlightCode, joins the
 * lines, paints them with Painted and asks LookOf for the colour and slant of one piece of text.
 * Other tests check the raw lines for kept text, line count, closing reset and colour form, and
 * FindLanguage for fence names. The last test feeds CodeColours line by line and swaps in a copy
 * partway. The tests share term's default colour profile, so HighlightTest sets it around each of
 * its tests and the last one sets it itself.
 */
#include "ui/highlight/highlight.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "painted.h"
#include "term/ansi.h"
#include "term/color.h"
#include "term/safe_text.h"
#include "term/text.h"
#include "ui/diff/diff_rows.h"
#include "ui/highlight/languages.h"

namespace ui {
namespace {

using term::Rgb;
using ui_test::Painted;

// What a reader sees, by kind of text.
constexpr std::string_view kKeyword = "#C084FC";
// The hex digits in these constants must be upper case: Hex prints with %02X and the looks are
// compared as text, so "#38bdf8" would never match.
constexpr std::string_view kType = "#38BDF8";
constexpr std::string_view kString = "#86EFAC";
constexpr std::string_view kNumber = "#FDBA74";
// Does double duty: ExpectLooks expects italics exactly where a case asks for this colour.
constexpr std::string_view kComment = "#6B7280";
constexpr std::string_view kFunction = "#60A5FA";
constexpr std::string_view kConstant = "#F472B6";
constexpr std::string_view kKey = "#7DD3FC";
constexpr std::string_view kTag = "#F87171";
constexpr std::string_view kVariable = "#FCD34D";
constexpr std::string_view kMeta = "#F9A8D4";
constexpr std::string_view kPlain = "#E2E8F0";
constexpr std::string_view kPunct = "#94A3B8";

// Newlines go between lines only, so {"x", "y"} gives "x\ny" with no newline at the end. No lines
// and one empty line both give "", which is why the number of lines has a test of its own.
std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// The line without its colour sequences.
std::string Strip(std::string_view line) {
  std::string out;
  // The header has no step because each branch moves i itself: past a whole escape sequence, or
  // past one byte of text.
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] == '\x1b') {
      // EscapeLength has to give at least 1 here, or the loop would stay on this byte for ever.
      i += term::EscapeLength(line, i);
    } else {
      out += line[i++];
    }
  }
  return out;
}

// A cell without a colour of its own becomes the word "default", so it can be compared as text
// like the others and never equals a "#RRGGBB" value.
std::string Hex(const std::optional<Rgb>& c) {
  if (!c) return "default";
  // Room for '#', six digits and the closing zero, which is exactly enough while each channel is
  // at most 255.
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", c->R, c->G, c->B);
  return buf;
}

// How the cells of one piece of text look on the screen.
struct Look {
  // Also becomes "mixed" when only the slant differs between cells, so one comparison of this
  // field catches both kinds of unevenness.
  std::string Colour;  // "#RRGGBB", "default", or "mixed" when the cells differ
  bool Italic = false;
};

// The look of the nth occurrence of `needle` in row `row` of the painted code.
std::optional<Look> LookOf(Painted& p, int row, std::string_view needle, int nth) {
  const std::string text = p.Screen.Row(row);
  // This is a byte offset into the row's text, not yet a screen column.
  std::size_t at = text.find(needle);
  // Counts occurrences from zero. For "div" in <div class="x">Hi &amp; bye</div>, nth 0 is the
  // opening tag, and nth 1 searches on from the next byte and finds the closing one. Running out
  // of matches leaves npos, which ends the loop early.
  for (int k = 0; k < nth && at != std::string::npos; ++k) at = text.find(needle, at + 1);
  // find returns 0 for an empty needle, so that case is refused by name; otherwise it would pass
  // as a match with no cells to check.
  if (at == std::string::npos || needle.empty()) return std::nullopt;
  // Columns are counted in cells and not in bytes. In "größe = len(x)" the word len starts at byte
  // 10 in UTF-8, because ö and ß take two bytes each, but at column 8.
  const int col = term::Width(std::string_view(text).substr(0, at));
  // The first cell sets the look that the rest are held to, so a needle should begin with a
  // visible character and not with a blank.
  Look look{Hex(p.Screen.Fg(row, col)), p.Screen.Italic(row, col)};
  for (int c = col; c < col + term::Width(needle); ++c) {
    if (p.Span(row, c, c + 1).empty()) continue;  // blanks keep any colour
    // Once set, "mixed" stays: no cell's colour reads "mixed", so later visible cells can only set
    // it again.
    if (Hex(p.Screen.Fg(row, c)) != look.Colour) look.Colour = "mixed";
    if (p.Screen.Italic(row, c) != look.Italic) look.Colour = "mixed";
  }
  return look;
}

// One question about one piece of text: with Code highlighted as Info, which colour does Needle
// have on row Row? The views point at string literals in the tables, so they outlive the test.
struct Case {
  std::string_view Info;
  std::string_view Code;
  // Counts from zero over the painted rows, so in "a\nb" the b is on row 1.
  int Row;
  std::string_view Needle;
  std::string_view Colour;
  int Nth = 0;  // which occurrence of Needle in the row
};

// Paints the block afresh for each case, even when neighbours repeat the same code, so no case
// depends on the one before it.
void ExpectLooks(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // Many cases run inside one test, so the trace puts fence name, code and needle into the
    // failure message; the source line alone would not tell which row of the table failed.
    SCOPED_TRACE(std::string(c.Info) + ": " + std::string(c.Code) + " → " + std::string(c.Needle));
    // The whole block is painted, not just the row asked about, so the looks on later rows include
    // whatever earlier lines left open.
    Painted p(Join(HighlightCode(c.Code, c.Info)));
    const auto look = LookOf(p, c.Row, c.Needle, c.Nth);
    // A needle that is not found is a mistake in the table or lost text. The assertion leaves this
    // function, so the cases after it are not run; a wrong colour below only records a failure and
    // goes on.
    ASSERT_TRUE(look.has_value()) << "not on row " << c.Row << ": " << p.Screen.Row(c.Row);
    EXPECT_EQ(look->Colour, c.Colour);
    // Comments, and nothing else, are in italics.
    EXPECT_EQ(look->Italic, c.Colour == kComment);
  }
}

// Keeps the default profile from leaking between tests. Some tests switch it to no colour or 256
// colours, and googletest runs TearDown even after a failed assertion, so the next test starts
// from true colour again.
class HighlightTest : public ::testing::Test {
 protected:
  // The expected colours are exact RGB values, so the looks can only be compared under true
  // colour.
  void SetUp() override { term::SetDefaultProfile(term::Profile::kTrueColor); }
  void TearDown() override { term::SetDefaultProfile(term::Profile::kTrueColor); }
};

// Covers what can be told from a single line or a short block, language by language, and uses
// several fence names for one language so that the aliases are tried along the way.
TEST_F(HighlightTest, ColoursWhatEachLanguageShows) {
  // Needles match plain text, so short ones may need Nth. In <script>let a = 1;</script><p> the
  // letter p also occurs in both script tags, so the tag at the end is number 2. Some words depend
  // on their place: in "do echo done; done" the first done is an argument and plain, the second
  // closes the loop and is a keyword. Built-in names such as print, len and echo are expected in
  // the type colour, not the function colour.
  ExpectLooks({
      // C and C++
      {"cpp", "int main() {\n  return 0; // done\n}", 0, "int", kType},
      {"cpp", "int main() {\n  return 0; // done\n}", 0, "main", kFunction},
      {"cpp", "int main() {\n  return 0; // done\n}", 1, "return", kKeyword},
      {"cpp", "int main() {\n  return 0; // done\n}", 1, "0", kNumber},
      {"cpp", "int main() {\n  return 0; // done\n}", 1, "// done", kComment},
      {"c", "#include <stdio.h>", 0, "#include", kMeta},
      {"c", "#include <stdio.h>", 0, "<stdio.h>", kString},
      {"C++", "auto s = \"a\\\"b\"; int n;", 0, "\"a\\\"b\"", kString},
      {"C++", "auto s = \"a\\\"b\"; int n;", 0, "int", kType},
      {"hpp", "p = nullptr; n = MAX_LEN;", 0, "nullptr", kConstant},
      {"hpp", "p = nullptr; n = MAX_LEN;", 0, "MAX_LEN", kConstant},
      {"cc", "long n = 1'000'000;", 0, "1'000'000", kNumber},
      {"cxx", "/* a */ int x = 0x1F;", 0, "int", kType},
      {"cxx", "/* a */ int x = 0x1F;", 0, "0x1F", kNumber},
      {"h", "x = a + b;", 0, "+", kPunct},
      // Python
      {"python", "def greet(name):", 0, "def", kKeyword},
      {"python", "def greet(name):", 0, "greet", kFunction},
      {"py", "class Foo(Base):", 0, "Foo", kType},
      {"py", "@dataclass", 0, "@dataclass", kMeta},
      {"py", "x = None  # note", 0, "None", kConstant},
      {"py", "x = None  # note", 0, "# note", kComment},
      {"python3", "print(f\"hi {x}\", 1e-5)", 0, "print", kType},
      {"python3", "print(f\"hi {x}\", 1e-5)", 0, "f\"hi {x}\"", kString},
      {"python3", "print(f\"hi {x}\", 1e-5)", 0, "1e-5", kNumber},
      // JavaScript and TypeScript
      {"js", "function add(a, b) { return `${a}`; }", 0, "function", kKeyword},
      {"js", "function add(a, b) { return `${a}`; }", 0, "add", kFunction},
      {"js", "function add(a, b) { return `${a}`; }", 0, "`${a}`", kString},
      {"jsx", "let $el = null; // x", 0, "null", kConstant},
      {"jsx", "let $el = null; // x", 0, "// x", kComment},
      {"ts", "interface User { id: number }", 0, "interface", kKeyword},
      {"ts", "interface User { id: number }", 0, "User", kType},
      {"typescript", "const n: number = 42;", 0, "number", kType},
      {"mjs", "const n = 'a' + 42;", 0, "'a'", kString},
      // Go
      {"go", "func main() {", 0, "func", kKeyword},
      {"go", "func main() {", 0, "main", kFunction},
      {"golang", "var s string = `raw` // c", 0, "string", kType},
      {"golang", "var s string = `raw` // c", 0, "`raw`", kString},
      {"golang", "var s string = `raw` // c", 0, "// c", kComment},
      {"go", "x := nil", 0, "nil", kConstant},
      {"go", "type T struct{ N int }", 0, "T", kType},
      // Rust
      {"rust", "fn parse<'a>(s: &'a str) -> Option<u8> {", 0, "fn", kKeyword},
      {"rust", "fn parse<'a>(s: &'a str) -> Option<u8> {", 0, "parse", kFunction},
      {"rust", "fn parse<'a>(s: &'a str) -> Option<u8> {", 0, "'a", kMeta, 1},
      {"rust", "fn parse<'a>(s: &'a str) -> Option<u8> {", 0, "str", kType},
      {"rust", "fn parse<'a>(s: &'a str) -> Option<u8> {", 0, "Option", kType},
      {"rs", "println!(\"{}\", 7); let c = 'x';", 0, "println!", kMeta},
      {"rs", "println!(\"{}\", 7); let c = 'x';", 0, "\"{}\"", kString},
      {"rs", "println!(\"{}\", 7); let c = 'x';", 0, "'x'", kString},
      {"rs", "println!(\"{}\", 7); let c = 'x';", 0, "let", kKeyword},
      {"rs", "return Some(3);", 0, "Some", kConstant},
      {"rs", "for i in 1..10 { t.0 }", 0, "..", kPunct},
      {"rs", "for i in 1..10 { t.0 }", 0, "10", kNumber},
      // Java
      {"java", "@Override", 0, "@Override", kMeta},
      {"java", "public static void main(String[] args) {", 0, "public", kKeyword},
      {"java", "public static void main(String[] args) {", 0, "void", kType},
      {"java", "public static void main(String[] args) {", 0, "main", kFunction},
      {"java", "public static void main(String[] args) {", 0, "String", kType},
      // Shell
      {"sh", "echo $HOME ${USER} \"at $PATH/x\"", 0, "echo", kType},
      {"sh", "echo $HOME ${USER} \"at $PATH/x\"", 0, "$HOME", kVariable},
      {"sh", "echo $HOME ${USER} \"at $PATH/x\"", 0, "${USER}", kVariable},
      {"sh", "echo $HOME ${USER} \"at $PATH/x\"", 0, "\"at ", kString},
      {"sh", "echo $HOME ${USER} \"at $PATH/x\"", 0, "$PATH", kVariable},
      {"sh", "echo $HOME ${USER} \"at $PATH/x\"", 0, "/x\"", kString},
      {"bash", "if [ -f a#b ]; then # real", 0, "if", kKeyword},
      {"bash", "if [ -f a#b ]; then # real", 0, "a#b", kPlain},
      {"bash", "if [ -f a#b ]; then # real", 0, "then", kKeyword},
      {"bash", "if [ -f a#b ]; then # real", 0, "# real", kComment},
      {"shell", "NAME=value make all", 0, "NAME", kVariable},
      {"zsh", "for f in *.txt; do echo done; done", 0, "for", kKeyword},
      {"zsh", "for f in *.txt; do echo done; done", 0, "in", kKeyword},
      {"zsh", "for f in *.txt; do echo done; done", 0, "do", kKeyword},
      {"zsh", "for f in *.txt; do echo done; done", 0, "done", kPlain},  // an argument
      {"zsh", "for f in *.txt; do echo done; done", 0, "done", kKeyword, 1},
      {"sh", "echo $# 'lit $X' # c", 0, "$#", kVariable},
      {"sh", "echo $# 'lit $X' # c", 0, "'lit $X'", kString},
      {"console", "$ echo hi\nif output", 0, "echo", kType},
      {"console", "$ echo hi\nif output", 1, "if output", kPlain},
      // JSON
      {"json", R"({"name": "x", "n": 1, "ok": true, "no": null})", 0, R"("name")", kKey},
      {"json", R"({"name": "x", "n": 1, "ok": true, "no": null})", 0, R"("x")", kString},
      {"json", R"({"name": "x", "n": 1, "ok": true, "no": null})", 0, "1", kNumber},
      {"json", R"({"name": "x", "n": 1, "ok": true, "no": null})", 0, "true", kConstant},
      {"jsonc", "{\"a\" : [\"b\"] // c\n}", 0, "\"a\"", kKey},
      {"jsonc", "{\"a\" : [\"b\"] // c\n}", 0, "\"b\"", kString},
      {"jsonc", "{\"a\" : [\"b\"] // c\n}", 0, "// c", kComment},
      // YAML
      {"yaml", "name: build  # ci", 0, "name", kKey},
      {"yaml", "name: build  # ci", 0, "build", kString},
      {"yaml", "name: build  # ci", 0, "# ci", kComment},
      {"yml", "- run: make test", 0, "run", kKey},
      {"yml", "- run: make test", 0, "make test", kString},
      {"yml", "on: [push, 'pr']", 0, "on", kKey},
      {"yml", "on: [push, 'pr']", 0, "push", kString},
      {"yml", "on: [push, 'pr']", 0, "'pr'", kString},
      {"yaml", "retries: 3\nenabled: True\nurl: http://x:80/a", 0, "3", kNumber},
      {"yaml", "retries: 3\nenabled: True\nurl: http://x:80/a", 1, "True", kConstant},
      {"yaml", "retries: 3\nenabled: True\nurl: http://x:80/a", 2, "url", kKey},
      {"yaml", "retries: 3\nenabled: True\nurl: http://x:80/a", 2, "http://x:80/a", kString},
      {"yaml", "base: &base\n  <<: *base", 0, "&base", kMeta},
      // TOML and INI
      {"toml", "[package]\nname = \"qv\" # c\n[[bin]]\na.b-c = true", 0, "[package]", kType},
      {"toml", "[package]\nname = \"qv\" # c\n[[bin]]\na.b-c = true", 1, "name", kKey},
      {"toml", "[package]\nname = \"qv\" # c\n[[bin]]\na.b-c = true", 1, "\"qv\"", kString},
      {"toml", "[package]\nname = \"qv\" # c\n[[bin]]\na.b-c = true", 1, "# c", kComment},
      {"toml", "[package]\nname = \"qv\" # c\n[[bin]]\na.b-c = true", 2, "[[bin]]", kType},
      {"toml", "[package]\nname = \"qv\" # c\n[[bin]]\na.b-c = true", 3, "a.b-c", kKey},
      {"toml", "[package]\nname = \"qv\" # c\n[[bin]]\na.b-c = true", 3, "true", kConstant},
      {"toml", "v = [\n  [1, 2],\n]", 1, "1", kNumber},  // a row of an array is no section
      {"toml", "p = { x = 1 }", 0, "x", kKey},
      {"toml", "d = 1979-05-27T07:32:00Z", 0, "1979-05-27T07:32:00Z", kNumber},
      {"ini", "[core]\n; note\nbare = 1", 0, "[core]", kType},
      {"ini", "[core]\n; note\nbare = 1", 1, "; note", kComment},
      // SQL, whose words have no case
      {"sql", "SELECT id, COUNT(*) FROM users WHERE n = 'x' -- c", 0, "SELECT", kKeyword},
      {"sql", "SELECT id, COUNT(*) FROM users WHERE n = 'x' -- c", 0, "COUNT", kFunction},
      {"sql", "SELECT id, COUNT(*) FROM users WHERE n = 'x' -- c", 0, "FROM", kKeyword},
      {"sql", "SELECT id, COUNT(*) FROM users WHERE n = 'x' -- c", 0, "users", kPlain},
      {"sql", "SELECT id, COUNT(*) FROM users WHERE n = 'x' -- c", 0, "'x'", kString},
      {"sql", "SELECT id, COUNT(*) FROM users WHERE n = 'x' -- c", 0, "-- c", kComment},
      {"SQL", "select * from t where a is Null", 0, "select", kKeyword},
      {"SQL", "select * from t where a is Null", 0, "from", kKeyword},
      {"SQL", "select * from t where a is Null", 0, "Null", kConstant},
      {"sql", "create table t (id Integer)", 0, "Integer", kType},
      // HTML and XML
      {"html", "<div class=\"x\">Hi &amp; bye</div>", 0, "div", kTag},
      {"html", "<div class=\"x\">Hi &amp; bye</div>", 0, "class", kKey},
      {"html", "<div class=\"x\">Hi &amp; bye</div>", 0, "\"x\"", kString},
      {"html", "<div class=\"x\">Hi &amp; bye</div>", 0, "Hi", kPlain},
      {"html", "<div class=\"x\">Hi &amp; bye</div>", 0, "&amp;", kConstant},
      {"html", "<div class=\"x\">Hi &amp; bye</div>", 0, "div", kTag, 1},
      {"htm", "<!DOCTYPE html><!-- note -->", 0, "<!DOCTYPE html>", kMeta},
      {"htm", "<!DOCTYPE html><!-- note -->", 0, "<!-- note -->", kComment},
      {"html", "<script>let a = 1;</script><p>", 0, "let", kKeyword},
      {"html", "<script>let a = 1;</script><p>", 0, "1", kNumber},
      {"html", "<script>let a = 1;</script><p>", 0, "script", kTag, 1},
      {"html", "<script>let a = 1;</script><p>", 0, "p", kTag, 2},
      {"html", "<style>p { color: red; }</style>", 0, "color", kKey},
      {"xml", "<?xml version=\"1.0\"?>\n<item id=\"1\"/>", 0, "<?xml version=\"1.0\"?>", kMeta},
      {"xml", "<?xml version=\"1.0\"?>\n<item id=\"1\"/>", 1, "item", kTag},
      {"xml", "<?xml version=\"1.0\"?>\n<item id=\"1\"/>", 1, "id", kKey},
      // CSS
      {"css", "body { margin: 0 auto; color: #FFF; }", 0, "body", kTag},
      {"css", "body { margin: 0 auto; color: #FFF; }", 0, "margin", kKey},
      {"css", "body { margin: 0 auto; color: #FFF; }", 0, "0", kNumber},
      {"css", "body { margin: 0 auto; color: #FFF; }", 0, "auto", kPlain},
      {"css", "body { margin: 0 auto; color: #FFF; }", 0, "#FFF", kNumber},
      {"css", ".btn:hover, #main > p {", 0, ".btn", kType},
      {"css", ".btn:hover, #main > p {", 0, ":hover", kKeyword},
      {"css", ".btn:hover, #main > p {", 0, "#main", kType},
      {"css", ".btn:hover, #main > p {", 0, "p", kTag},
      {"css", "@media print { a { x: 1 } }", 0, "@media", kKeyword},
      {"css", "@media print { a { x: 1 } }", 0, "a", kTag, 1},  // the first is in "media"
      {"css", "@media print { a { x: 1 } }", 0, "x", kKey},
      {"css", "@media (max-width: 600px) {", 0, "max-width", kKey},
      {"css", "@media (max-width: 600px) {", 0, "600px", kNumber},
      // Non-ASCII names stay whole.
      {"py", "größe = len(x)", 0, "len", kType},
  });
}

// Most cases look at a row whose colours can't be worked out from that row alone. Many blocks are
// asked about twice: once inside the open comment or string, and once after its end to show that
// normal colouring comes back.
TEST_F(HighlightTest, CarriesStateAcrossLines) {
  // Some closings are near misses. In the C++ block the string opens with R"x( so the )" on row 0
  // does not end it; only )x" on row 1 does. In Python's \''' the backslash takes the first quote
  // and the two left over are too few to close. In the YAML list item the key run stands at column
  // 2, so "a: b" at column 4 is still text, while "with" at column 2 is a key again.
  ExpectLooks({
      // A block comment, and what follows its end
      {"c", "int a; /* one\n two\n three */ int b;", 0, "/* one", kComment},
      {"c", "int a; /* one\n two\n three */ int b;", 1, "two", kComment},
      {"c", "int a; /* one\n two\n three */ int b;", 2, "three */", kComment},
      {"c", "int a; /* one\n two\n three */ int b;", 2, "int", kType},
      {"c", "/* never closed\nint x;", 1, "int x;", kComment},
      // Python's triple-quoted strings
      {"python", "s = \"\"\"one\nif two\n\"\"\" + x\nif y:", 1, "if two", kString},
      {"python", "s = \"\"\"one\nif two\n\"\"\" + x\nif y:", 2, "\"\"\"", kString},
      {"python", "s = \"\"\"one\nif two\n\"\"\" + x\nif y:", 3, "if", kKeyword},
      {"python", "d = '''a\n\\''' b'''\nif", 1, "\\''' b'''", kString},  // an escaped quote
      {"python", "d = '''a\n\\''' b'''\nif", 2, "if", kKeyword},
      // Template literals, and Go's raw strings (no escapes in them)
      {"js", "const t = `a\nif ${b}\n`;\nif (c) {}", 1, "if ${b}", kString},
      {"js", "const t = `a\nif ${b}\n`;\nif (c) {}", 3, "if", kKeyword},
      {"go", "s := `a\nfunc \\`\nfunc f() {}", 1, "func \\`", kString},
      {"go", "s := `a\nfunc \\`\nfunc f() {}", 2, "func", kKeyword},
      // C++ raw strings close only on their own delimiter.
      {"cpp", "auto s = R\"x(a)\"\nint)x\";\nint y;", 1, "int)x\"", kString},
      {"cpp", "auto s = R\"x(a)\"\nint)x\";\nint y;", 2, "int", kType},
      // HTML comments, tags over several lines, scripts
      {"html", "<!-- a\n<b>\n-->\n<b>", 1, "<b>", kComment},
      {"html", "<!-- a\n<b>\n-->\n<b>", 3, "b", kTag},
      {"html", "<a\n  href=\"x\">t</a>", 1, "href", kKey},
      {"html", "<a\n  href=\"x\">t</a>", 1, "t", kPlain},
      {"html", "<script>\n/* c\nlet */ let x;\n</script>\n<p>", 2, "let */", kComment},
      {"html", "<script>\n/* c\nlet */ let x;\n</script>\n<p>", 2, "let", kKeyword, 1},
      {"html", "<script>\n/* c\nlet */ let x;\n</script>\n<p>", 4, "p", kTag},
      // TOML's multi-line strings
      {"toml", "s = \"\"\"\nkey = 1\n\"\"\"\nkey = 2", 1, "key = 1", kString},
      {"toml", "s = \"\"\"\nkey = 1\n\"\"\"\nkey = 2", 3, "key", kKey},
      // YAML block scalars: the lines indented under the key are text.
      {"yaml", "script: |\n  if: x\n  echo\nnext: 1", 1, "if: x", kString},
      {"yaml", "script: |\n  if: x\n  echo\nnext: 1", 3, "next", kKey},
      {"yaml", "- run: >-\n    a: b\n  with: c", 1, "a: b", kString},
      {"yaml", "- run: >-\n    a: b\n  with: c", 2, "with", kKey},
      // CSS: declarations inside braces opened lines before
      {"css", "a {\n  width: calc(100% - 2px) !important;\n}", 1, "width", kKey},
      {"css", "a {\n  width: calc(100% - 2px) !important;\n}", 1, "calc", kFunction},
      {"css", "a {\n  width: calc(100% - 2px) !important;\n}", 1, "100%", kNumber},
      {"css", "a {\n  width: calc(100% - 2px) !important;\n}", 1, "!important", kKeyword},
      {"css", "/* a\n b */ p {}", 1, "p", kTag},
      // A string left open ends with its line.
      {"c", "char* s = \"abc\nint x;", 0, "\"abc", kString},
      {"c", "char* s = \"abc\nint x;", 1, "int", kType},
      {"json", "{\"a\": \"b\n, \"c\": 1}", 1, "\"c\"", kKey},
      {"sh", "echo \"open\nif true; then", 1, "if", kKeyword},
  });
}

// Holds HighlightCode to the same looks as StyleDiffRow instead of listing colours, so a change to
// the diff styling needs no change in this loop.
TEST_F(HighlightTest, DiffLooksLikeDiffsElsewhere) {
  const std::string diff =
      "diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1,2 +1,2 @@\n same\n-old\n+new\n";
  for (const auto* info : {"diff", "patch"}) {
    const auto lines = HighlightCode(diff, info);
    // The text ends with a newline, which closes the seventh line and does not begin an eighth.
    // The assertion also guards the loop below against checking too few rows.
    ASSERT_EQ(lines.size(), 7u);
    // Made once per fence name and fed each line in order, because what a row is depends on the
    // rows before it: "--- a/x" is a file header here, not a removed line.
    DiffRows rows;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // The reference needs the bare text, so the colours that HighlightCode added are taken off
      // first.
      const std::string text = Strip(lines[i]);
      SCOPED_TRACE(text);
      Painted got(lines[i]);
      Painted want(StyleDiffRow(rows.Next(text), text));
      EXPECT_EQ(got.Screen.Row(0), want.Screen.Row(0));
      // Column 1 is the first cell after the sign in the body rows. Column 0 would be a blank in "
      // same" and say little about its colour.
      EXPECT_EQ(Hex(got.Screen.Fg(0, 1)), Hex(want.Screen.Fg(0, 1)));
      EXPECT_EQ(got.Screen.Bold(0, 1), want.Screen.Bold(0, 1));
    }
  }
  // Changed lines shown without a hunk header are still added and removed.
  Painted bare(Join(HighlightCode("-old\n+new\n context", "diff")));
  EXPECT_EQ(Hex(bare.Screen.Fg(0, 1)), "#F87171");
  EXPECT_EQ(Hex(bare.Screen.Fg(1, 1)), "#34D399");
  // Unchanged lines of a diff have a grey of their own, not kPlain, which is for code in an
  // unknown language.
  EXPECT_EQ(Hex(bare.Screen.Fg(2, 1)), "#CBD5E1");
}

TEST_F(HighlightTest, UnknownLanguageIsPlainCode) {
  // Near misses count as unknown: "c#" is not c, "pythonic" is not python, and "{.x}" has
  // attributes but no name in front.
  for (const auto* info : {"", "   ", "brainfuck", "c#", "pythonic", "{.x}"}) {
    SCOPED_TRACE(info);
    const auto lines = HighlightCode("if (x) { return \"s\"; } // 42", info);
    ASSERT_EQ(lines.size(), 1u);
    Painted p(lines[0]);
    EXPECT_EQ(p.Screen.Row(0), "if (x) { return \"s\"; } // 42");
    // The needle is the whole line, so a single visible cell in another colour would turn the
    // answer into "mixed" and fail the comparison with kPlain.
    const auto look = LookOf(p, 0, "if (x) { return \"s\"; } // 42", 0);
    ASSERT_TRUE(look);
    EXPECT_EQ(look->Colour, kPlain);
    EXPECT_FALSE(look->Italic);
  }
}

// One sample per language, with a bit of everything in it.
const std::vector<std::pair<std::string_view, std::string_view>> kSamples = {
    {"cpp", "#include <x>\nint f() { return 1; } /* c\n*/ auto s = R\"(r)\";"},
    {"python", "@d\ndef f(x=None):\n  return '''a\nb''' # c"},
    {"js", "const a = `t ${x}\n`; // c\nf(1);"},
    {"go", "func f() string { return `a\nb` }"},
    {"rust", "fn f<'a>() { println!(\"x\"); 'c' }"},
    {"java", "@A public void m() { return null; }"},
    {"sh", "for x in $A \"${B}\"; do echo a#b; done # c"},
    {"console", "$ ls ${X}\noutput"},
    {"json", "{\"a\": [1, true, null]}"},
    {"yaml", "a: |\n  b\nc: [d, 'e'] # f"},
    {"toml", "[s]\nk = \"\"\"\nv\"\"\""},
    {"ini", "[s]\nk=v ; c"},
    {"sql", "SELECT 1 FROM t -- c\n/* d */"},
    {"html", "<a href='x'>&lt;</a><!-- c\n--><script>let x;</script>"},
    {"xml", "<?xml?><r a=\"1\"/>"},
    {"css", "a:hover { color: #fff; } /* c */"},
    {"diff", "--- a\n+++ b\n@@ -1 +1 @@\n-x\n+y"},
    {"unknown", "plain text"},
};

TEST_F(HighlightTest, NoColorProfileGivesPlainText) {
  // TearDown sets true colour again, so this test need not do so itself.
  term::SetDefaultProfile(term::Profile::kNoColor);
  for (const auto& [info, code] : kSamples) {
    SCOPED_TRACE(info);
    const auto lines = HighlightCode(code, info);
    // Compared without Strip on purpose: a single escape sequence left in would make the text
    // differ. This works because no sample ends with a newline, which Join would not give back.
    EXPECT_EQ(Join(lines), code);
  }
}

// One newline at the end closes the last line and does not start another. So "x" and "x\n" are
// both one line, "x\n\n" is two, "\n\nx" is three, and "\n" alone is none, just like empty text.
TEST_F(HighlightTest, CountsLines) {
  struct Count {
    std::string_view Code;
    std::size_t Lines;
  };
  for (const auto& [code, count] : std::vector<Count>{{"", 0},
                                                      {"\n", 0},
                                                      {"x", 1},
                                                      {"x\n", 1},
                                                      {"x\ny", 2},
                                                      {"x\n\n", 2},
                                                      {"\n\nx", 3},
                                                      {"/* a\n\n*/\n", 3}}) {
    // The count must not depend on the language. For C the last sample is one comment over three
    // lines with an empty one in the middle, for YAML or shell it is ordinary text, and both must
    // give 3.
    for (const auto* info : {"", "c", "python", "yaml", "html", "css", "sh", "diff"}) {
      SCOPED_TRACE(std::string(info) + ": \"" + std::string(code) + "\"");
      EXPECT_EQ(HighlightCode(code, info).size(), count);
    }
  }
}

// Untrusted text: every byte comes back once and in order, every coloured line closes its own
// colours, and nothing is read beyond the input (the sanitizer builds check that).
TEST_F(HighlightTest, KeepsTextAndEveryLineStandsAlone) {
  // Three kinds of input are gathered: the samples, hand-picked fragments that mostly open
  // something and never close it, and a generated mix. Each is then run through every name in
  // infos, so Python quotes also reach the CSS and YAML rules.
  std::vector<std::string> inputs;
  for (const auto& [info, code] : kSamples) inputs.emplace_back(code);
  const std::vector<std::string> nasty = {
      "\"",
      "'",
      "`",
      "/*",
      "<!--",
      "R\"abc",
      "R\"(",
      "\"\"\"",
      "'''",
      "${",
      "$",
      "#",
      "#include <",
      "@",
      "'a",
      "x!",
      "0x",
      "1e",
      "1'",
      ".5.",
      "[",
      "[[a",
      "a:",
      "- ",
      "&",
      "&#",
      "<",
      "</",
      "<a b=",
      "<script>",
      "{",
      "}}}}",
      "\\",
      "a\\",
      "\"\\",
      "-- ",
      "---",
      "key: |",
      "a = ",
      "!",
      "é\"ü'ß",
      "日本語 = \"値\"",
      std::string(5000, '"'),
      std::string(3000, '{'),
      "x" + std::string(20000, 'a') + "(\"" + std::string(20000, ' ') + "/*",
  };
  // The long entries in this list are there for size: thousands of quotes or braces in a row, and
  // one line of more than 40,000 bytes.
  inputs.insert(inputs.end(), nasty.begin(), nasty.end());
  // A fixed pseudo-random mix of the characters that start and end things.
  const std::string_view alphabet = "\"'`/*#<>!-=:[]{}()$@\\ \nabcR01.;&|é";
  // The seed is fixed, so each run makes the same 200 strings and a failure can be repeated.
  std::uint32_t seed = 12345;
  for (int n = 0; n < 200; ++n) {
    std::string s;
    for (int k = 0; k < 60; ++k) {
      // A linear congruential step. It is meant to overflow: unsigned 32-bit arithmetic wraps
      // round, which is well defined.
      seed = seed * 1103515245u + 12345u;
      // The high bits are used because the low bits of such a generator repeat after very short
      // cycles.
      s += alphabet[(seed >> 16) % alphabet.size()];
    }
    // The text is compared later with what InertText returns, so anything it changes in the mix
    // does not count as lost.
    inputs.push_back(term::InertText(s));
  }
  // The empty name at the end sends each input through the path for an unknown language as well.
  const std::vector<std::string_view> infos = {"c",   "python",  "js",   "go",   "rust", "java",
                                               "sh",  "console", "json", "yaml", "toml", "ini",
                                               "sql", "html",    "xml",  "css",  "diff", ""};
  for (const auto& input : inputs) {
    for (const auto info : infos) {
      // Only the first 80 bytes go into the trace, since some inputs run to thousands of bytes.
      // substr simply stops early when the input is shorter.
      SCOPED_TRACE(std::string(info) + ": " + input.substr(0, 80));
      const auto lines = HighlightCode(input, info);
      std::string back;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) back += '\n';
        // The inputs listed here contain no escape characters of their own, so Strip takes away
        // only what the highlighter added and the rest must equal the input.
        back += Strip(lines[i]);
        // A line without colours needs no reset. One with any must end in the reset, so that it
        // can be shown alone or cut from the block without colouring what follows it.
        if (lines[i].find('\x1b') != std::string::npos) {
          ASSERT_TRUE(lines[i].ends_with("\x1b[0m")) << lines[i];
        }
      }
      std::string_view want = input;
      // The lines carry no trace of a final newline, so one is dropped from the expected text too.
      // Input "a\n\n" gives the lines "a" and "", which join to "a\n".
      if (want.ends_with('\n')) want.remove_suffix(1);
      ASSERT_EQ(back, want);
    }
  }
}

TEST_F(HighlightTest, FollowsTheColourProfile) {
  // "38;2;" begins a 24-bit foreground colour in an ANSI sequence and "38;5;" one from the
  // 256-colour palette.
  const auto hasTrueColour = [](const std::vector<std::string>& lines) {
    return Join(lines).find("38;2;") != std::string::npos;
  };
  // Shows first that this code does give true colour, so that finding none after the switch means
  // something.
  EXPECT_TRUE(hasTrueColour(HighlightCode("int x;", "c")));
  term::SetDefaultProfile(term::Profile::kAnsi256);
  const auto reduced = HighlightCode("int x;", "c");
  EXPECT_FALSE(hasTrueColour(reduced));
  // Without this check, output with no colours at all would also pass the line above.
  EXPECT_NE(Join(reduced).find("38;5;"), std::string::npos);
  // Going back with the same code and language shows that the profile is read anew for each call
  // and the reduced colours are not kept.
  term::SetDefaultProfile(term::Profile::kTrueColor);
  EXPECT_TRUE(hasTrueColour(HighlightCode("int x;", "c")));
}

// Looks names up directly, so a missing alias shows here as a null result and not as wrongly
// coloured text.
TEST_F(HighlightTest, KnowsLanguagesByFenceName) {
  // The last entries vary the form and not the name: capitals, blanks in front, and extra words
  // after a comma or a blank. "rust,ignore" must still be found as rust.
  for (const auto* info : {"c",
                           "h",
                           "cpp",
                           "c++",
                           "cc",
                           "cxx",
                           "hpp",
                           "python",
                           "py",
                           "python3",
                           "javascript",
                           "js",
                           "jsx",
                           "mjs",
                           "typescript",
                           "ts",
                           "tsx",
                           "go",
                           "golang",
                           "rust",
                           "rs",
                           "java",
                           "sh",
                           "bash",
                           "shell",
                           "zsh",
                           "console",
                           "json",
                           "jsonc",
                           "yaml",
                           "yml",
                           "toml",
                           "sql",
                           "diff",
                           "patch",
                           "html",
                           "htm",
                           "xml",
                           "css",
                           "Python",
                           "RUST",
                           "  js",
                           "rust,ignore",
                           "python {.lines}",
                           "ts title=\"a.ts\""}) {
    EXPECT_NE(highlight::FindLanguage(info), nullptr) << info;
  }
  // A name must match whole, so "pythonx" finds nothing even though it begins with python. In
  // ",js" the comma comes first, which leaves no name before it.
  for (const auto* info :
       {"", " ", "text", "c#", "pythonx", "{.py}", ",js", "averyveryverylongname"}) {
    EXPECT_EQ(highlight::FindLanguage(info), nullptr) << info;
  }
}

// Colours taken up again from a copy made between two lines go on as the
// whole block's do: a copy carries the comment or string left open.
TEST(CodeColoursTest, ACopyGoesOnWhereTheOriginalStood) {
  // This test does not use the HighlightTest fixture, so it has to choose the profile itself.
  // Without colours the comparison below would hold even if the copy lost its state.
  term::SetDefaultProfile(term::Profile::kTrueColor);
  // The first, second and fourth blocks leave a comment or string open at the end of some line; in
  // the diff, how a row is coloured depends on the headers above it.
  const std::vector<std::pair<const char*, const char*>> blocks{
      {"cpp", "int a; /* open\nstill open\nclosed */ int b;\nconst char* s = \"x\";"},
      {"python", "x = '''one\ntwo\nthree''' + y\nz = 1"},
      {"diff", "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-old\n+new"},
      {"html", "<p>\n<!-- c\nd -->\n<b>x</b>"},
  };
  for (const auto& [info, code] : blocks) {
    const std::vector<std::string> whole = HighlightCode(code, info);
    // SplitLines has to cut the text as HighlightCode does, or the two lists would differ in
    // length whatever their colours.
    const std::vector<std::string> lines = term::SplitLines(code);
    // Both ends are included. Cut 0 copies an object that has seen no line, and the last cut
    // copies one that has seen them all. The C++ block has four lines and so five cuts; cut 1
    // falls inside the open comment.
    for (size_t cut = 0; cut <= lines.size(); ++cut) {
      std::vector<std::string> got;
      // Held by pointer so that it can be destroyed halfway through the loop body, before the copy
      // is used.
      auto first = std::make_unique<CodeColours>(info);
      for (size_t i = 0; i < cut; ++i) got.push_back(first->Next(lines[i]));
      // Must be a copy and not a reference, since the original is destroyed on the next line.
      // State that the copy only pointed to inside the original would be gone as well.
      CodeColours later = *first;
      first.reset();  // the original is gone; the copy goes on alone
      for (size_t i = cut; i < lines.size(); ++i) got.push_back(later.Next(lines[i]));
      // Whole lines are compared with their escape sequences, so this is stricter than comparing
      // looks: the copy has to give the very same bytes.
      EXPECT_EQ(whole, got) << info << ", cut after " << cut << " lines";
    }
  }
}

}  // namespace
}  // namespace ui
