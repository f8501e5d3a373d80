/*
 * Holds the language tables that the scanners read, and finds them by the name on a code fence.
 * Each builder sets the marks and switches of one language, and Make merges its word lists into
 * one sorted list. All tables are built together at the first lookup and then stay unchanged, so
 * the pointers and references handed out remain good while the program runs. Classify searches by
 * halves and therefore depends on the order Make leaves.
 */
#include "ui/highlight/languages.h"

#include <algorithm>
#include <array>

namespace ui::highlight {

namespace {

// Space-separated words, so the tables read like the languages' own lists.
struct WordLists {
  // Filled by position in the builders, so the order of the three matters: keywords, types,
  // constants.
  std::string_view Keywords, Types, Constants;
};

// Appends each word of the list with the given token. Empty pieces are skipped, so a doubled space
// does no harm, and the last word is taken when no further space is found.
void AddWords(Language& lang, std::string_view list, Token token) {
  while (!list.empty()) {
    const auto space = list.find(' ');
    const auto word = list.substr(0, space);
    if (!word.empty()) lang.Words.emplace_back(word, token);
    if (space == std::string_view::npos) break;
    list.remove_prefix(space + 1);
  }
}

// Merges the three lists into one, sorted by bytes and without duplicates, as Classify needs it.
// Capitals sort before small letters, so "Self" and "self" are separate entries.
Language Make(Language lang, const WordLists& words) {
  AddWords(lang, words.Keywords, Token::kKeyword);
  AddWords(lang, words.Types, Token::kType);
  AddWords(lang, words.Constants, Token::kConstant);
  // A word in two lists keeps its first token (keyword before type before constant).
  std::stable_sort(lang.Words.begin(), lang.Words.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // unique keeps the first of equal neighbours. That is the earliest list's entry only because the
  // sort is stable; an unstable one could leave either token.
  lang.Words.erase(std::unique(lang.Words.begin(), lang.Words.end(),
                               [](const auto& a, const auto& b) { return a.first == b.first; }),
                   lang.Words.end());
  return lang;
}

// Serves C as well as C++: the fence names "c" and "h" lead here too, so "class" is a keyword even
// in a C block.
Language CFamily() {
  Language l;
  l.Name = "c++";
  l.LineComment = "//";
  l.BlockOpen = "/*";
  l.BlockClose = "*/";
  // Single letters from which prefixes such as u8R are made, not a list of whole prefixes.
  l.StringPrefixes = "uUL8R";
  l.CppRawStrings = true;
  l.DigitSeparators = true;
  l.Preprocessor = true;
  return Make(l, {
                     "alignas alignof asm auto break case catch class concept const consteval "
                     "constexpr constinit const_cast continue co_await co_return co_yield decltype "
                     "default delete do dynamic_cast else enum explicit export extern final for "
                     "friend goto if inline mutable namespace new noexcept operator override "
                     "private protected public register reinterpret_cast requires return sizeof "
                     "static static_assert static_cast struct switch template this thread_local "
                     "throw try typedef typeid typename union using virtual volatile while",
                     "bool char char8_t char16_t char32_t double float int long short signed "
                     "unsigned void wchar_t size_t ssize_t ptrdiff_t intptr_t uintptr_t int8_t "
                     "int16_t int32_t int64_t uint8_t uint16_t uint32_t uint64_t std string "
                     "string_view vector map unordered_map set unordered_set unique_ptr shared_ptr "
                     "optional variant array span pair tuple FILE",
                     "true false nullptr NULL",
                 });
}

// Built-in functions such as len and print stand in the type list and get its token. self and cls
// are ordinary names in Python but are marked as constants here.
Language Python() {
  Language l;
  l.Name = "python";
  l.LineComment = "#";
  l.StringPrefixes = "rRbBfFuU";
  l.TripleQuotes = true;
  l.Decorators = true;
  l.CapitalTypes = true;
  return Make(l, {
                     "and as assert async await break case class continue def del elif else "
                     "except finally for from global if import in is lambda match nonlocal not or "
                     "pass raise return try while with yield",
                     "int float str bool list dict set tuple bytes bytearray object type len print "
                     "range enumerate zip map filter open super isinstance issubclass hasattr "
                     "getattr setattr sorted reversed min max sum abs any all iter next repr "
                     "format id hash input round vars dir callable staticmethod classmethod "
                     "property",
                     "True False None NotImplemented Ellipsis self cls __name__ __file__",
                 });
}

// One table for JavaScript and TypeScript, so words such as "interface" and "keyof" are keywords
// in a plain "js" block too.
Language JavaScriptTable() {
  Language l;
  l.Name = "javascript";
  l.LineComment = "//";
  l.BlockOpen = "/*";
  l.BlockClose = "*/";
  l.BacktickTemplate = true;
  l.Decorators = true;
  l.DollarInNames = true;
  l.CapitalTypes = true;
  return Make(l, {
                     "abstract as async await break case catch class const continue debugger "
                     "declare default delete do else enum export extends finally for from "
                     "function if implements import in instanceof interface keyof let namespace "
                     "new of private protected public readonly return satisfies static super "
                     "switch this throw try type typeof var void while with yield",
                     "any boolean number string symbol bigint unknown never object Array Object "
                     "Promise Map Set String Number Boolean Date Error JSON Math RegExp console "
                     "window document",
                     "true false null undefined NaN Infinity",
                 });
}

// Built-in functions such as append and len share the type token with the real types.
Language Go() {
  Language l;
  l.Name = "go";
  l.LineComment = "//";
  l.BlockOpen = "/*";
  l.BlockClose = "*/";
  // Go's backtick strings are raw, unlike the JavaScript templates, which have a switch of their
  // own.
  l.BacktickRaw = true;
  return Make(l, {
                     "break case chan const continue default defer else fallthrough for func go "
                     "goto if import interface map package range return select struct switch type "
                     "var",
                     "bool byte complex64 complex128 error float32 float64 int int8 int16 int32 "
                     "int64 rune string uint uint8 uint16 uint32 uint64 uintptr any comparable "
                     "append cap clear close complex copy delete imag len make max min new panic "
                     "print println real recover",
                     "true false nil iota",
                 });
}

Language Rust() {
  Language l;
  l.Name = "rust";
  l.LineComment = "//";
  l.BlockOpen = "/*";
  l.BlockClose = "*/";
  l.Quotes = "\"";  // an apostrophe opens a character or a lifetime, scanned on its own
  // The letters of the prefixes b, r and br.
  l.StringPrefixes = "br";
  l.Lifetimes = true;
  l.Macros = true;
  l.CapitalTypes = true;
  return Make(l, {
                     "as async await break const continue crate dyn else enum extern fn for if "
                     "impl in let loop match mod move mut pub ref return self Self static struct "
                     "super trait type unsafe use where while yield",
                     "bool char f32 f64 i8 i16 i32 i64 i128 isize u8 u16 u32 u64 u128 usize str "
                     "String Vec Option Result Box Rc Arc HashMap HashSet",
                     "true false None Some Ok Err",
                 });
}

// Annotations such as @Override use the same switch as Python's and JavaScript's decorators.
Language Java() {
  Language l;
  l.Name = "java";
  l.LineComment = "//";
  l.BlockOpen = "/*";
  l.BlockClose = "*/";
  l.Decorators = true;
  l.DollarInNames = true;
  l.CapitalTypes = true;
  return Make(l, {
                     "abstract assert break case catch class const continue default do else enum "
                     "extends final finally for goto if implements import instanceof interface "
                     "native new package permits private protected public record return sealed "
                     "static strictfp super switch synchronized this throw throws transient try "
                     "var volatile while yield",
                     "boolean byte char double float int long short void String Object Integer "
                     "Long Double Boolean List Map Set ArrayList HashMap Optional",
                     "true false null",
                 });
}

// Serves scripts and console sessions with the same words; only Prompted differs. Builtins go in
// the type list, and so do true and false, which are commands in a shell and not constants.
Language Shell(std::string_view name, bool prompted) {
  Language l;
  l.Name = name;
  l.Kind = Scanner::kShell;
  l.LineComment = "#";
  l.Prompted = prompted;
  return Make(l, {
                     "if then else elif fi for while until do done case esac in function select "
                     "return break continue time",
                     "alias bg cd command declare echo eval exec exit export false getopts hash "
                     "jobs kill let local printf pwd read readonly set shift source test trap true "
                     "type ulimit umask unalias unset wait",
                     "",
                 });
}

Language Json() {
  Language l;
  l.Name = "json";
  // JSON itself has no comments; the marks are here because "jsonc" shares this table.
  l.LineComment = "//";
  l.BlockOpen = "/*";
  l.BlockClose = "*/";
  l.Quotes = "\"";
  l.StringKeys = true;
  return Make(l, {"", "", "true false null"});
}

Language Yaml() {
  Language l;
  l.Name = "yaml";
  l.Kind = Scanner::kYaml;
  l.LineComment = "#";
  // Lets True, NO and Off match. Classify lowers the word before the search, so the words of such
  // a table must be written in lower case.
  l.CaseInsensitive = true;
  return Make(l, {"", "", "true false null yes no on off ~"});
}

// Shared by TOML and INI, which differ in name and in the second comment mark: INI adds ";".
Language Toml(std::string_view name, std::string_view comment2) {
  Language l;
  l.Name = name;
  l.LineComment = "#";
  l.LineComment2 = comment2;
  l.TripleQuotes = true;
  l.DashInNames = true;
  l.EqualsKeys = true;
  l.Sections = true;
  return Make(l, {"", "", "true false inf nan"});
}

// Keywords are commonly written in capitals, so case is ignored: SELECT is lowered and found as
// "select".
Language Sql() {
  Language l;
  l.Name = "sql";
  l.LineComment = "--";
  l.BlockOpen = "/*";
  l.BlockClose = "*/";
  l.CaseInsensitive = true;
  return Make(l, {
                     "add all alter and as asc begin between by cascade case check column commit "
                     "constraint create cross database declare default delete desc distinct drop "
                     "else end exists foreign from full function grant group having if in index "
                     "inner insert intersect into is join key left like limit natural not offset "
                     "on or order outer over partition primary procedure references replace "
                     "return returning returns revoke right rollback schema select set table then "
                     "transaction trigger union unique update using values view when where window "
                     "with",
                     "bigint bigserial blob bool boolean bytea char date decimal double float int "
                     "integer interval json jsonb numeric precision real serial smallint text time "
                     "timestamp timestamptz tinyint uuid varchar",
                     "null true false",
                 });
}

// No word lists, so Classify finds nothing here. HTML sets EmbedsScripts and XML does not.
Language Markup(std::string_view name, bool embeds) {
  Language l;
  l.Name = name;
  l.Kind = Scanner::kMarkup;
  l.EmbedsScripts = embeds;
  return Make(l, {});
}

// Also without words; besides the comment marks, the scanner kind is what sets it apart.
Language CssTable() {
  Language l;
  l.Name = "css";
  l.Kind = Scanner::kCss;
  l.BlockOpen = "/*";
  l.BlockClose = "*/";
  return Make(l, {});
}

// Only the kind matters: with colours on, CodeColours passes the lines to DiffRows and no scanner
// runs.
Language Diff() {
  Language l;
  l.Name = "diff";
  l.Kind = Scanner::kDiff;
  return Make(l, {});
}

// Aliases points at members of the same object, so a copy would still point into the one it was
// made from. Languages() therefore keeps a single instance and hands out a reference. A new fence
// name must be in lower case and at most 16 bytes long, or FindLanguage can never match it.
struct Table {
  Language Cpp = CFamily(), Py = Python(), Js = JavaScriptTable(), GoLang = Go(), Rs = Rust(),
           Jv = Java(), Sh = Shell("shell", false), Console = Shell("console", true), Js0n = Json(),
           Yml = Yaml(), Tml = Toml("toml", ""), Ini = Toml("ini", ";"), Sq = Sql(),
           Html = Markup("html", true), Xml = Markup("xml", false), Style = CssTable(), Df = Diff();
  // Fence names, lower case.
  std::vector<std::pair<std::string_view, const Language*>> Aliases{
      {"c", &Cpp},      {"h", &Cpp},      {"cpp", &Cpp},         {"c++", &Cpp},
      {"cc", &Cpp},     {"cxx", &Cpp},    {"hpp", &Cpp},         {"python", &Py},
      {"py", &Py},      {"python3", &Py}, {"javascript", &Js},   {"js", &Js},
      {"jsx", &Js},     {"mjs", &Js},     {"typescript", &Js},   {"ts", &Js},
      {"tsx", &Js},     {"go", &GoLang},  {"golang", &GoLang},   {"rust", &Rs},
      {"rs", &Rs},      {"java", &Jv},    {"sh", &Sh},           {"bash", &Sh},
      {"shell", &Sh},   {"zsh", &Sh},     {"console", &Console}, {"json", &Js0n},
      {"jsonc", &Js0n}, {"yaml", &Yml},   {"yml", &Yml},         {"toml", &Tml},
      {"ini", &Ini},    {"sql", &Sq},     {"diff", &Df},         {"patch", &Df},
      {"html", &Html},  {"htm", &Html},   {"xml", &Xml},         {"css", &Style},
  };
};

// Built on the first call, which C++ makes safe even when threads race to it, and constant
// afterwards.
const Table& Languages() {
  static const Table table;
  return table;
}

}  // namespace

// Returns null when the info string is blank or names no known language. Case is ignored: "
// Rust,ignore" loses its spaces, is cut at the comma to "Rust" and found as "rust".
const Language* FindLanguage(std::string_view info) {
  const auto start = info.find_first_not_of(' ');
  if (start == std::string_view::npos) return nullptr;
  info.remove_prefix(start);
  // "rust,ignore" and "python {.numberLines}" name their language first.
  info = info.substr(0, info.find_first_of(" ,{"));
  std::array<char, 16> lower{};
  // Guards the fixed buffer. The longest names, such as "javascript", have 10 bytes, so no known
  // one is turned away.
  if (info.size() > lower.size()) return nullptr;
  for (std::size_t i = 0; i < info.size(); ++i) {
    const char c = info[i];
    lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  // A view into the local buffer, good only within this call.
  const std::string_view name(lower.data(), info.size());
  for (const auto& [alias, lang] : Languages().Aliases) {
    if (alias == name) return lang;
  }
  return nullptr;
}

// The same table a "js" fence finds, for callers that have no fence name to look up.
const Language& JavaScript() {
  return Languages().Js;
}
const Language& Css() {
  return Languages().Style;
}

// Gives the token of a whole word, or kPlain when the table does not list it. Unless the language
// ignores case, the match is exact.
Token Classify(const Language& lang, std::string_view word) {
  // Declared outside the block below because word may point into it until the search is done.
  std::array<char, 24> lower{};
  if (lang.CaseInsensitive) {
    if (word.size() > lower.size()) return Token::kPlain;  // longer than any word in a table
    for (std::size_t i = 0; i < word.size(); ++i) {
      const char c = word[i];
      lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    word = std::string_view(lower.data(), word.size());
  }
  const auto it =
      std::lower_bound(lang.Words.begin(), lang.Words.end(), word,
                       [](const auto& entry, std::string_view w) { return entry.first < w; });
  // lower_bound gives the first entry not less than the word, which may be a different one: "form"
  // in SQL lands on "from". Hence the test for equality, after the one for the end.
  return (it != lang.Words.end() && it->first == word) ? it->second : Token::kPlain;
}

// Tells what a name is from the word before it: after "fn" the name "main" is a function, after
// "struct" the name "Point" is a type. kPlain means the word before says nothing. It takes no
// language and compares exactly, so "CLASS" does not count.
Token NamedByPrevious(std::string_view previous) {
  if (previous == "def" || previous == "fn" || previous == "func" || previous == "function") {
    return Token::kFunction;
  }
  if (previous == "class" || previous == "struct" || previous == "enum" || previous == "trait" ||
      previous == "interface" || previous == "union" || previous == "type") {
    return Token::kType;
  }
  return Token::kPlain;
}

}  // namespace ui::highlight
