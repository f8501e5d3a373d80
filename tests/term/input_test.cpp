/*
 * Checks how terminal input bytes become keys, comparing keys through their text form. The first
 * test pins that text form; the later ones feed bytes to a decoder and rely on it. Feed returns
 * the keys that are certain so far, Pending tells whether a cut sequence is being held, and Flush
 * gives up waiting and turns the held bytes into keys. Pastes follow their own path, with InPaste
 * and EndPaste for one whose end mark never comes. The last test compares whole and chopped input
 * over seeded random mixtures.
 */
#include "term/input.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "term/key.h"

namespace {

using Texts = std::vector<std::string>;

// Reduces keys to their text, so a failed comparison prints readable names and a whole sequence
// can be checked at once.
Texts Strings(const std::vector<term::KeyMsg>& keys) {
  Texts out;
  for (const auto& k : keys) out.push_back(k.String());
  return out;
}

struct KeyTextCase {
  term::KeyMsg Key;
  std::string Want;
};

TEST(KeyText, MatchesTheNamedForms) {
  using term::Key;
  using term::KeyType;
  // Covers plain runes, named keys, modifier prefixes and pastes. The brackets set pasted text
  // apart from key names: a pasted "enter" reads "[enter]", while the key reads "enter". An empty
  // paste still gives "[]", so it doesn't vanish.
  const std::vector<KeyTextCase> cases = {
      {term::Runes("a"), "a"},
      {term::Runes("A"), "A"},
      {term::Runes(" "), " "},
      {term::Runes("é"), "é"},
      {Key(KeyType::kEnter), "enter"},
      {Key(KeyType::kEsc), "esc"},
      {Key(KeyType::kTab), "tab"},
      {Key(KeyType::kShiftTab), "shift+tab"},
      {Key(KeyType::kUp), "up"},
      {Key(KeyType::kDown), "down"},
      {Key(KeyType::kLeft), "left"},
      {Key(KeyType::kRight), "right"},
      {Key(KeyType::kPgUp), "pgup"},
      {Key(KeyType::kPgDown), "pgdown"},
      {Key(KeyType::kHome), "home"},
      {Key(KeyType::kEnd), "end"},
      {Key(KeyType::kBackspace), "backspace"},
      {Key(KeyType::kDelete), "delete"},
      {Key(KeyType::kCtrlA), "ctrl+a"},
      {Key(KeyType::kCtrlB), "ctrl+b"},
      {Key(KeyType::kCtrlC), "ctrl+c"},
      {Key(KeyType::kCtrlJ), "ctrl+j"},
      {Key(KeyType::kCtrlK), "ctrl+k"},
      {Key(KeyType::kCtrlQ), "ctrl+q"},
      {Key(KeyType::kCtrlZ), "ctrl+z"},
      {Key(KeyType::kF5), "f5"},
      {term::KeyMsg{.Runes = "x", .Alt = true}, "alt+x"},
      {term::KeyMsg{.Type = KeyType::kUp, .Ctrl = true}, "ctrl+up"},
      {term::KeyMsg{.Type = KeyType::kLeft, .Alt = true}, "alt+left"},
      {term::KeyMsg{.Type = KeyType::kEnter, .Alt = true}, "alt+enter"},
      {term::KeyMsg{.Runes = "some text", .Paste = true}, "[some text]"},
      {term::KeyMsg{.Runes = "", .Paste = true}, "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Key.String(), c.Want);
}

struct DecodeCase {
  const char* Name;
  std::string Bytes;
  Texts Want;
};

// Every input here is complete, so Feed alone must give all the keys, with nothing left for Flush.
TEST(InputDecoder, DecodesCompleteInput) {
  // An empty Want means the bytes are swallowed without producing a key, as for focus, mouse and
  // terminal reports. Where Esc O is followed by a byte that makes no key, as in "\x1bOz", the
  // bytes fall back to alt+O and then z. In a paste both "\r\n" and a lone "\r" become "\n", while
  // an escape sequence stays as text instead of turning into an arrow key.
  const std::vector<DecodeCase> cases = {
      {"nothing", "", {}},
      {"one letter", "a", {"a"}},
      {"letters one key each", "ab", {"a", "b"}},
      {"space", " ", {" "}},
      {"enter", "\r", {"enter"}},
      {"line feed is ctrl+j", "\n", {"ctrl+j"}},
      {"tab", "\t", {"tab"}},
      {"shift+tab", "\x1b[Z", {"shift+tab"}},
      {"backspace", "\x7f", {"backspace"}},
      {"ctrl letters",
       "\x01\x02\x03\x04\x06\x0b\x11\x1a",
       {"ctrl+a", "ctrl+b", "ctrl+c", "ctrl+d", "ctrl+f", "ctrl+k", "ctrl+q", "ctrl+z"}},
      {"csi arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {"up", "down", "right", "left"}},
      {"ss3 arrows", "\x1bOA\x1bOB\x1bOC\x1bOD", {"up", "down", "right", "left"}},
      {"home and end",
       "\x1b[H\x1b[F\x1b[1~\x1b[4~\x1bOH\x1bOF",
       {"home", "end", "home", "end", "home", "end"}},
      {"pages", "\x1b[5~\x1b[6~", {"pgup", "pgdown"}},
      {"delete and insert", "\x1b[3~\x1b[2~", {"delete", "insert"}},
      {"function keys", "\x1bOP\x1b[15~\x1b[24~", {"f1", "f5", "f12"}},
      {"modifiers",
       "\x1b[1;5A\x1b[1;3D\x1b[1;2C\x1b[3;5~",
       {"ctrl+up", "alt+left", "shift+right", "ctrl+delete"}},
      {"alt letter", "\x1bx", {"alt+x"}},
      {"alt enter", "\x1b\r", {"alt+enter"}},
      {"enter, line feed and alt enter told apart",
       "\r\n\x1b\r\r",
       {"enter", "ctrl+j", "alt+enter", "enter"}},
      {"alt line feed", "\x1b\n", {"alt+ctrl+j"}},
      {"alt backspace", "\x1b\x7f", {"alt+backspace"}},
      {"alt O not a sequence", "\x1bOz", {"alt+O", "z"}},
      {"utf-8", "é🤖", {"é", "🤖"}},
      {"malformed byte", "\xff", {"\xef\xbf\xbd"}},
      {"paste", "\x1b[200~hello world\x1b[201~", {"[hello world]"}},
      {"paste keeps escapes and line ends",
       "\x1b[200~a\r\nb\rc\x1b[A\x1b[201~",
       {"[a\nb\nc\x1b[A]"}},
      {"empty paste", "\x1b[200~\x1b[201~", {"[]"}},
      {"keys around a paste", "x\x1b[200~y\x1b[201~z", {"x", "[y]", "z"}},
      {"focus report dropped", "\x1b[I\x1b[O", {}},
      {"terminal reply dropped", "\x1b[?1;2c", {}},
      {"mouse report dropped", "\x1b[<0;10;10M", {}},
      {"unknown csi dropped", "\x1b[99q", {}},
  };
  for (const auto& c : cases) {
    // A new decoder for each case keeps bytes held by one from spilling into the next.
    term::InputDecoder d;
    EXPECT_EQ(Strings(d.Feed(c.Bytes)), c.Want) << c.Name;
    EXPECT_FALSE(d.Pending()) << c.Name;
  }
}

// A single Esc byte may be the key itself or the start of a sequence, so Feed holds it and only
// Flush settles that it was the key.
TEST(InputDecoder, LoneEscWaitsThenIsEsc) {
  term::InputDecoder d;
  EXPECT_EQ(Strings(d.Feed("\x1b")), Texts{});
  EXPECT_TRUE(d.Pending());
  EXPECT_EQ(Strings(d.Flush()), Texts{"esc"});
  EXPECT_FALSE(d.Pending());
}

TEST(InputDecoder, EscFollowedLaterByKeyIsAlt) {
  term::InputDecoder d;
  EXPECT_EQ(Strings(d.Feed("\x1b")), Texts{});
  // With no Flush in between, the held Esc joins the next byte even though they came in separate
  // reads.
  EXPECT_EQ(Strings(d.Feed("x")), Texts{"alt+x"});
}

// Two Escs wait for what follows: a key sequence makes them Alt with that key.
TEST(InputDecoder, DoubleEsc) {
  term::InputDecoder d;
  EXPECT_EQ(Strings(d.Feed("\x1b\x1b")), Texts{});
  EXPECT_EQ(Strings(d.Flush()), (Texts{"esc", "esc"}));
  // A plain letter is no key sequence, so only the second Esc joins it and the first stands as its
  // own key.
  EXPECT_EQ(Strings(d.Feed("\x1b\x1bx")), (Texts{"esc", "alt+x"}));
  EXPECT_EQ(Strings(d.Feed("\x1b\x1b[A\x1b\x1bOB")), (Texts{"alt+up", "alt+down"}));
  // The doubled Esc must also survive a cut inside the sequence: the held "1;5" supplies ctrl, the
  // first Esc alt, and the final C the right arrow.
  EXPECT_EQ(Strings(d.Feed("\x1b\x1b[1;5")), Texts{});
  EXPECT_EQ(Strings(d.Feed("C")), Texts{"alt+ctrl+right"});
}

TEST(InputDecoder, SplitSequencesComplete) {
  term::InputDecoder d;
  EXPECT_EQ(Strings(d.Feed("\x1b[")), Texts{});
  EXPECT_TRUE(d.Pending());
  EXPECT_EQ(Strings(d.Feed("1;5")), Texts{});
  EXPECT_EQ(Strings(d.Feed("A")), Texts{"ctrl+up"});
  // The emoji is the four bytes f0 9f a4 96. Half of them must be held, not reported as malformed.
  EXPECT_EQ(Strings(d.Feed("\xf0\x9f")), Texts{});
  EXPECT_EQ(Strings(d.Feed("\xa4\x96")), Texts{"🤖"});
}

TEST(InputDecoder, CutSequenceGivenUpOn) {
  term::InputDecoder d;
  EXPECT_EQ(Strings(d.Feed("\x1b[")), Texts{});
  EXPECT_EQ(Strings(d.Flush()), Texts{"alt+["});
  EXPECT_EQ(Strings(d.Feed("\x1b[1;")), Texts{});
  // Once given up on, the held bytes are read again as ordinary keys: Esc with "[" becomes alt+[,
  // then "1" and ";" follow one by one, so nothing typed is lost.
  EXPECT_EQ(Strings(d.Flush()), (Texts{"alt+[", "1", ";"}));
}

TEST(InputDecoder, PasteSplitAnywhere) {
  const std::string whole = "k\x1b[200~one\r\ntwo \x1b[A three\x1b[201~j";
  // The bounds include 0 and the full length, so an empty first or second read is tried too. Cut
  // 11 falls between "\r" and "\n", which must still give one line end; other cuts split the paste
  // marks and the arrow sequence inside the text.
  for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
    term::InputDecoder d;
    auto keys = d.Feed(whole.substr(0, cut));
    for (auto& k : d.Feed(whole.substr(cut))) keys.push_back(k);
    EXPECT_EQ(Strings(keys), (Texts{"k", "[one\ntwo \x1b[A three]", "j"})) << "cut at " << cut;
  }
}

TEST(InputDecoder, UnfinishedPasteIsNotPending) {
  term::InputDecoder d;
  EXPECT_EQ(Strings(d.Feed("\x1b[200~partial")), Texts{});
  // An open paste is not a cut key sequence: Pending stays false and Flush leaves the text alone,
  // so a pause in the middle of a long paste doesn't break it up.
  EXPECT_FALSE(d.Pending());
  EXPECT_EQ(Strings(d.Flush()), Texts{});
  EXPECT_EQ(Strings(d.Feed("\x1b[201~")), Texts{"[partial]"});
}

TEST(InputDecoder, AnAbandonedPasteEndsWithWhatCame) {
  term::InputDecoder d;
  // The trailing "\x1b[20" could be the start of the end mark, so it is undecided when the paste
  // is abandoned. EndPaste must give it back as part of the text.
  EXPECT_EQ(Strings(d.Feed("\x1b[200~one\x1b[20")), Texts{});
  EXPECT_TRUE(d.InPaste());
  EXPECT_EQ(Strings(d.EndPaste()), Texts{"[one\x1b[20]"});
  EXPECT_FALSE(d.InPaste());
  // After EndPaste the decoder is back to ordinary keys, so q is a key and not more pasted text.
  EXPECT_EQ(Strings(d.Feed("q")), Texts{"q"});
  EXPECT_EQ(Strings(d.EndPaste()), Texts{});  // nothing to end
}

// Random input cut at random places decodes exactly as the same input in one piece: a key is never
// lost, split or invented at a read boundary. Seeded, so every run checks the same inputs.
TEST(InputDecoder, ChunkingNeverChangesTheResult) {
  // Mixes whole sequences with fragments such as a bare Esc, "[", "1;5" and the first two bytes of
  // a three-byte character, so that joining pieces at random forms valid, broken and nested
  // sequences.
  const std::vector<std::string> pieces = {
      "a",    " ",    "é",        "🤖",      "\x1b",      "[",      "O",     "1;5",
      "A",    "~",    "3",        ";",         "<",         "M",      "\r",    "\x7f",
      "\x03", "\xff", "\xe2\x82", "\x1b[200~", "\x1b[201~", "\x1b[A", "\x1bOP"};
  std::mt19937 rng(20261215);
  for (int round = 0; round < 3000; ++round) {
    std::string input;
    // Gives 0 to 23 pieces, so empty input is covered as well.
    const int n = static_cast<int>(rng() % 24);
    for (int i = 0; i < n; ++i) input += pieces[rng() % pieces.size()];

    term::InputDecoder whole;
    auto want = Strings(whole.Feed(input));
    // Flushing at the end brings out a held tail, so both decoders are compared on their leftovers
    // too.
    for (const auto& t : Strings(whole.Flush())) want.push_back(t);

    term::InputDecoder chunked;
    Texts got;
    for (std::size_t at = 0; at < input.size();) {
      // Reads are 1 to 4 bytes long, so a six-byte paste mark is always split. The last read may
      // ask for more than is left; substr then stops at the end.
      const std::size_t len = 1 + rng() % 4;
      // No Flush between reads: it would settle a cut sequence early and give keys that the uncut
      // input doesn't.
      for (const auto& t : Strings(chunked.Feed(std::string_view(input).substr(at, len)))) {
        got.push_back(t);
      }
      at += len;
    }
    for (const auto& t : Strings(chunked.Flush())) got.push_back(t);
    // Stops at the first round that differs. The lengths above come from the same generator as the
    // input, so a change to the pieces or the draws alters the later rounds as well.
    ASSERT_EQ(got, want) << "round " << round;
  }
}

}  // namespace
