// Click, type, eval, assert and screenshot against real headless Chromium.
#include <gtest/gtest.h>

#include "browser/cdp/base64.h"
#include "chromium.h"

namespace {

using browsertest::Eval;
using browsertest::LocalPage;
using browsertest::MustFail;
using browsertest::MustRun;
using nlohmann::json;

// GoogleTest builds a new fixture for each test, so page variables and element refs do not carry
// over from one test to the next. Within a test the page stays loaded between actions, and several
// case tables below build on what earlier cases left there.
class ActionsTest : public ::testing::Test {
 protected:
  // The order matters: the browser has to be closed before the check that no Chromium process
  // remains. Checking here reports a leftover process under the test that has just run.
  void TearDown() override {
    bm_.Close();
    EXPECT_TRUE(browsertest::WaitNoChromium()) << "Chromium left behind";
  }
  void open(const LocalPage& page) { MustRun(bm_, "navigate", {{"url", page.Url()}}); }

  // The limit in these options shows up as the 1500ms in the expected error texts. Pages that
  // change after 300 ms rely on staying well inside it.
  browser::Manager bm_{browsertest::FastOptions()};
};

// Five buttons that count their own clicks.
const char* kButtons =
    "<script>window.hits = [0, 0, 0, 0, 0, 0];</script>"
    "<button id='b1' onclick='hits[1]++'>Satu</button>"
    "<button id='b2' onclick='hits[2]++'>Dua</button>"
    "<button id='b3' onclick='hits[3]++'>Tiga</button>"
    "<button id='b4' onclick='hits[4]++'>Empat</button>"
    "<button id='b5' onclick='hits[5]++'>Lima</button>";

// The hits array has six slots so that a button's number is also its index; slot 0 stays 0. After
// the snapshot, refs 1 to 5 stand for b1 to b5 in document order.
TEST_F(ActionsTest, ClickFindsTheElementByRefOrSelector) {
  LocalPage page(kButtons);
  open(page);
  // A ref is looked up through the data-qv-ref attribute, so the snapshot that numbers the
  // elements has to run before the first click by ref.
  MustRun(bm_, "snapshot");
  struct Case {
    json Args;
    const char* HitsAfter;
  };
  // The counts add up from case to case, so reordering or removing a case changes the expected
  // text of those after it. A fractional ref is cut, not rounded: 4.7 presses b4 a second time,
  // taking hits[4] from 1 to 2, and leaves b5 at 0.
  const Case cases[] = {
      {{{"ref", 4}}, "[0 0 0 0 1 0]"},
      {{{"ref", 4.7}}, "[0 0 0 0 2 0]"},
      {{{"ref", 2.0}}, "[0 0 1 0 2 0]"},
      {{{"selector", "#b5"}}, "[0 0 1 0 2 1]"},
      {{{"ref", 1}, {"selector", "#b5"}}, "[0 1 1 0 2 1]"},    // ref wins
      {{{"ref", "3"}, {"selector", "#b3"}}, "[0 1 1 1 2 1]"},  // a text ref counts as absent
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MustRun(bm_, "click", c.Args), (json{{"status", "clicked"}})) << c.Args.dump();
    EXPECT_EQ(Eval(bm_, "hits"), c.HitsAfter) << c.Args.dump();
  }
}

// The page logs positions relative to the button's own box, so the result does not depend on how
// far the page scrolled. For a box of 200 by 100 px the centre is 100,50, and button 0 is the left
// one. A doubled or missing event would change the length of the log.
TEST_F(ActionsTest, ClickPressesAndReleasesTheLeftButtonOnceAtTheCentre) {
  LocalPage page(
      "<div style='height: 3000px'></div>"
      "<button id='b' style='width: 200px; height: 100px'>Bawah</button>"
      "<script>window.log = [];"
      "for (const t of ['mousedown', 'mouseup', 'click'])"
      "  b.addEventListener(t, e => { const r = b.getBoundingClientRect();"
      "    log.push(t + ':' + e.button + ':' + Math.round(e.clientX - r.left) + ','"
      "             + Math.round(e.clientY - r.top)); });</script>");
  open(page);
  // The 3000 px block keeps the button below the viewport at first. This check makes the later
  // non-zero scrollY proof that the click itself did the scrolling.
  EXPECT_EQ(Eval(bm_, "scrollY"), "0");
  MustRun(bm_, "click", {{"selector", "#b"}});
  EXPECT_EQ(Eval(bm_, "log"), "[mousedown:0:100,50 mouseup:0:100,50 click:0:100,50]");
  EXPECT_NE(Eval(bm_, "scrollY"), "0") << "scrolled into view";
}

TEST_F(ActionsTest, ClickWaitsForLateAndDisabledElements) {
  LocalPage page(
      "<button id='off' disabled onclick='this.textContent = \"on\"'>off</button>"
      "<fieldset disabled><button id='never'>never</button></fieldset>"
      "<script>setTimeout(() => off.disabled = false, 300);"
      "setTimeout(() => document.body.insertAdjacentHTML('beforeend',"
      "  '<a id=\"late\" href=\"#\" onclick=\"this.textContent = 1\">late</a>'), 300);</script>");
  open(page);
  // The link does not exist until the page's timer adds it, so the click has to keep looking for
  // the selector instead of failing on the first miss.
  MustRun(bm_, "click", {{"selector", "#late"}});
  EXPECT_EQ(Eval(bm_, "document.querySelector('#late').textContent"), "1");
  MustRun(bm_, "click", {{"selector", "#off"}});
  EXPECT_EQ(Eval(bm_, "off.textContent"), "on");
  // This button has no disabled attribute of its own; it inherits the state from its fieldset. The
  // wait must therefore test the effective state, and it ends in a timeout because nothing enables
  // the fieldset.
  std::string error = MustFail(bm_, "click", {{"selector", "#never"}});
  EXPECT_EQ(error, "timed out after 1500ms waiting for the element to be enabled");
}

TEST_F(ActionsTest, ClickReachesAnInlineElementThatWrapsAcrossLines) {
  // The link starts at the end of the first line and ends at the start of the
  // second, so the middle of its bounding box lies on the text around it.
  LocalPage page(
      "<div style='width: 200px; font: 16px/20px monospace'>"
      "aaaaaaaaaaaa <a id='l' href='#'>tautan panjang</a> bbbbbbbbbb</div>"
      "<script>window.clicks = [];"
      "document.addEventListener('click', e => {"
      "  clicks.push(e.target.closest('#l') ? 'link' : e.target.tagName);"
      "  e.preventDefault(); });</script>");
  open(page);
  // Whether the link wraps depends on the font. With glyphs 9.6 px wide, 20 fit in 200 px: twelve
  // letters, a space and "tautan" take 19, so "panjang" moves to the second line and the link has
  // two rectangles.
  ASSERT_EQ(Eval(bm_, "l.getClientRects().length"), "2") << "the link does not wrap";
  ASSERT_EQ(Eval(bm_,
                 "() => { const r = l.getBoundingClientRect();"
                 "  const at = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);"
                 "  return !!at.closest('#l'); }"),
            "false")
      << "the middle of the box is on the link, so this page tests nothing";
  // The page logs the tag name when a click lands outside the link, so a click aimed at the middle
  // of the bounding box would show up here as something other than "link".
  MustRun(bm_, "click", {{"selector", "#l"}});
  EXPECT_EQ(Eval(bm_, "clicks"), "[link]");
}

TEST_F(ActionsTest, ElementLookupFailuresSayElementNotFound) {
  LocalPage page(kButtons);
  open(page);
  MustRun(bm_, "snapshot");
  // The snapshot numbered five buttons, so 9 matches nothing. The error names the attribute
  // selector built from the ref, where the selector case below repeats the caller's own text.
  EXPECT_EQ(MustFail(bm_, "click", {{"ref", 9}}),
            "element not found: no element matches [data-qv-ref='9'] after 1500ms");
  EXPECT_EQ(MustFail(bm_, "type", {{"selector", "#nope"}, {"text", "x"}}),
            "element not found: no element matches #nope after 1500ms");
  // A selector that cannot be parsed fails at once, with the page's reason.
  std::string error = MustFail(bm_, "click", {{"selector", "[[["}});
  // rfind with position 0 is a prefix test. The full text is not compared, because the rest of it
  // is the browser's own wording.
  EXPECT_EQ(error.rfind("element not found: Uncaught SyntaxError: ", 0), 0u) << error;
  EXPECT_NE(error.find("is not a valid selector"), std::string::npos) << error;
}

TEST_F(ActionsTest, TypeInsertsAtTheCaretAndRaisesOneInputEvent) {
  LocalPage page(
      "<input id='i' value='ab'><textarea id='t'></textarea>"
      "<input id='ro' readonly value='r'>"
      "<script>window.inputs = 0; i.addEventListener('input', () => inputs++);</script>");
  open(page);
  // Puts the caret between "a" and "b". Typing leaves it behind the inserted text, so "Z" gives
  // "aZb" and the next insertion lands after the "Z", not at the end of the field.
  Eval(bm_, "i.setSelectionRange(1, 1)");
  EXPECT_EQ(MustRun(bm_, "type", {{"selector", "#i"}, {"text", "Z"}}), (json{{"status", "typed"}}));
  EXPECT_EQ(Eval(bm_, "[i.value, inputs]"), "[aZb 1]");
  MustRun(bm_, "type", {{"selector", "#i"}, {"text", "é😀"}});
  // The counter rises by one per action, not per character: two characters, one of them outside
  // the basic plane, still raise a single event.
  EXPECT_EQ(Eval(bm_, "[i.value, inputs]"), "[aZé😀b 2]");
  MustRun(bm_, "type", {{"selector", "#i"}});  // no text: the event alone
  EXPECT_EQ(Eval(bm_, "[i.value, inputs]"), "[aZé😀b 3]");

  MustRun(bm_, "snapshot");
  // Ref 2 is the textarea, second in document order. Enter would add a line break there, so the
  // exact value "baris" also shows that a false press_enter presses nothing.
  MustRun(bm_, "type", {{"ref", 2}, {"text", "baris"}, {"press_enter", false}});
  EXPECT_EQ(Eval(bm_, "t.value"), "baris");

  EXPECT_EQ(MustFail(bm_, "type", {{"selector", "#ro"}, {"text", "x"}}),
            "timed out after 1500ms waiting for the element to be enabled and writable");
  // The value is read back because an error alone would not show that the read-only field was left
  // untouched.
  EXPECT_EQ(Eval(bm_, "document.querySelector('#ro').value"), "r");
}

TEST_F(ActionsTest, TypeWaitsForAFieldThatThePageEnablesLater) {
  // Each field cannot take the focus at first; the page frees it a moment
  // after the action has started.
  LocalPage page(
      "<input id='i' disabled>"
      "<fieldset id='f' disabled><input id='inner'></fieldset>"
      "<textarea id='t' disabled readonly></textarea>"
      "<script>window.inputs = [];"
      "document.addEventListener('input', e => inputs.push(e.target.id));</script>");
  open(page);
  struct Case {
    const char* Selector;
    const char* EnableLater;  // run by the page 300 ms after it is scheduled
    const char* Value;
  };
  // The second field is enabled through its fieldset, not by itself. The third has two obstacles,
  // disabled and readOnly, and both must be gone before text can go in.
  const Case cases[] = {
      {"#i", "i.disabled = false", "i.value"},
      {"#inner", "f.disabled = false", "inner.value"},
      {"#t", "t.disabled = false; t.readOnly = false", "t.value"},
  };
  for (const auto& c : cases) {
    // The script only starts a timer and returns at once, so the type action that follows begins
    // while the field is still blocked.
    Eval(bm_, std::string("() => { setTimeout(() => { ") + c.EnableLater + " }, 300); }");
    EXPECT_EQ(MustRun(bm_, "type", {{"selector", c.Selector}, {"text", "halo"}}),
              (json{{"status", "typed"}}))
        << c.Selector;
    EXPECT_EQ(Eval(bm_, c.Value), "halo") << c.Selector;
  }
  // The ids are logged in case order, so a second event for a field, or one raised during the
  // wait, would make this list longer.
  EXPECT_EQ(Eval(bm_, "inputs"), "[i inner t]") << "one input event each";
}

// A form with a single text field and no submit button is submitted by Enter, which makes the
// submit event a sign of the key press. preventDefault keeps the page from navigating, which would
// discard window.submits.
TEST_F(ActionsTest, TypeWithPressEnterSubmitsOnlyForBooleanTrue) {
  LocalPage page(
      "<form id='f'><input id='q' name='q'></form>"
      "<script>window.submits = [];"
      "f.addEventListener('submit', e => { e.preventDefault(); submits.push(q.value); });"
      "</script>");
  open(page);
  MustRun(bm_, "type", {{"selector", "#q"}, {"text", "satu"}, {"press_enter", "true"}});
  MustRun(bm_, "type", {{"selector", "#q"}, {"text", "dua"}, {"press_enter", 1}});
  EXPECT_EQ(Eval(bm_, "submits.length"), "0");
  // The two earlier actions did insert their text, leaving "satudua" in the field. It is cleared
  // so that the logged value is exactly "cari".
  Eval(bm_, "q.value = ''");
  MustRun(bm_, "type", {{"selector", "#q"}, {"text", "cari"}, {"press_enter", true}});
  EXPECT_EQ(Eval(bm_, "submits"), "[cari]");
}

TEST_F(ActionsTest, EvalWrapsTheExpressionAndFormatsTheValue) {
  LocalPage page("<p>isi</p>", "<title>Judul</title>");
  open(page);
  struct Case {
    const char* Expression;
    const char* Result;
  };
  // "return 5" would not parse inside the parentheses put around a plain expression, so text with
  // a return becomes the function body as it stands. Numbers take exponent form from 1e+06 upwards
  // and below 0.0001: 100000 stays plain while 1000000 becomes "1e+06". Null and undefined share
  // "<nil>", and map keys are sorted by character code, which puts "B" before "a".
  const Case cases[] = {
      // each wrapping rule
      {"document.title", "Judul"},
      {"  document.title  ", "Judul"},
      {"(1, 2)", "2"},
      {"return 5", "5"},
      {"let a = 2; return a * 3", "6"},
      {"() => 7", "7"},
      {"function() { return this === window; }", "true"},
      {"async () => 41 + 1", "42"},
      // the value's text form
      {"1+1", "2"},
      {"1000000", "1e+06"},
      {"100000", "100000"},
      {"123456.5", "123456.5"},
      {"1234567", "1.234567e+06"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"1/3", "0.3333333333333333"},
      {"-1.5e300", "-1.5e+300"},
      {"2**53", "9.007199254740992e+15"},
      {"0/0", "NaN"},
      {"-1/0", "-Inf"},
      {"-0", "-0"},
      {"10n ** 20n", "100000000000000000000"},
      {"'héllo wörld'", "héllo wörld"},
      {"''", ""},
      {"true", "true"},
      {"null", "<nil>"},
      {"undefined", "<nil>"},
      {"[1, 'a', null, [false]]", "[1 a <nil> [false]]"},
      {"[]", "[]"},
      {"({b: 1, a: [2, 3], c: {d: 'x'}, B: null})", "map[B:<nil> a:[2 3] b:1 c:map[d:x]]"},
      {"({})", "map[]"},
      {"Promise.resolve(12)", "12"},
  };
  for (const auto& c : cases) {
    json r = MustRun(bm_, "eval", {{"expression", c.Expression}});
    EXPECT_EQ(r, (json{{"result", c.Result}})) << c.Expression;
  }
}

TEST_F(ActionsTest, EvalFailuresCarryTheScriptError) {
  LocalPage page("<p>isi</p>");
  open(page);
  struct Case {
    const char* Expression;
    const char* Error;
  };
  // The blank text becomes "return (   )", hence the complaint about ")". A thrown string has no
  // error type to show, and a rejected promise adds "(in promise)". The last expression yields the
  // array [2, 4], which cannot be called.
  const Case cases[] = {
      // "() => { return (1+1;); }" cannot be parsed
      {"1+1;", "Uncaught SyntaxError: Unexpected token ';'"},
      {"   ", "Uncaught SyntaxError: Unexpected token ')'"},
      {"() => { throw new Error('boom'); }", "Uncaught Error: boom"},
      {"() => { throw 'plain'; }", "Uncaught plain"},
      {"async () => { throw new TypeError('later'); }", "Uncaught (in promise) TypeError: later"},
      {"nothing.here", "Uncaught ReferenceError: nothing is not defined"},
      // "=>" anywhere leaves the text unwrapped, and this one is no function
      {"[1, 2].map(x => x * 2)", "Given expression does not evaluate to a function"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MustFail(bm_, "eval", {{"expression", c.Expression}}), c.Error) << c.Expression;
  }
}

// An assertion that does not hold is still a successful action, with "ok" false in its result. The
// values with quotes, a backslash or script text would break out of a quoted string if they were
// pasted into the page's code.
TEST_F(ActionsTest, AssertReportsWithoutFailingAndTreatsTheValueAsData) {
  LocalPage page(
      "<main id='main'><p>Selamat datang, it's \"quoted\"</p>"
      "<a title=\"x'y\" href='#'>t</a></main>");
  open(page);
  struct Case {
    const char* Kind;
    std::string Value;
    bool Ok;
  };
  const Case cases[] = {
      {"visible_text", "Selamat datang", true},
      {"visible_text", "Sampai jumpa", false},
      {"visible_text", "it's \"quoted\"", true},
      {"visible_text", "'); window.pwned = 1; ('", false},
      {"visible_text", "\\", false},
      {"selector", "#main", true},
      {"selector", "#missing", false},
      {"selector", "a[title=\"x'y\"]", true},
      {"selector", "'); window.pwned = 2; ('", false},
  };
  for (const auto& c : cases) {
    // Execute is called directly because this table expects both outcomes: a result map for most
    // cases and an error for the selector that does not parse.
    auto r = bm_.Execute("assert", {{"assertion", {{"kind", c.Kind}, {"value", c.Value}}}});
    if (std::string(c.Kind) == "selector" && c.Value[0] == '\'') {
      // Not a valid selector: the page's own error, and nothing ran.
      ASSERT_TRUE(std::holds_alternative<qv::Error>(r));
      EXPECT_NE(std::get<qv::Error>(r).Text().find("is not a valid selector"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<qv::Map>(r)) << std::get<qv::Error>(r).Text();
    std::string verdict = c.Ok ? "true" : "false";
    // The value appears in the message unescaped between single quotes, as in "assert selector
    // '#missing': false".
    EXPECT_EQ(
        std::get<qv::Map>(r),
        (json{{"ok", c.Ok},
              {"message", "assert " + std::string(c.Kind) + " '" + c.Value + "': " + verdict}}))
        << c.Value;
  }
  // Checked after the whole loop, since either script value would have left its mark on the same
  // page.
  EXPECT_EQ(Eval(bm_, "typeof window.pwned"), "undefined") << "an assert value ran as code";
}

// The width and height from a PNG's header chunk.
std::pair<uint32_t, uint32_t> pngSize(const std::string& png) {
  // PNG stores integers with the highest byte first. Going through uint8_t matters where char is
  // signed: a byte of 0x80 or more would otherwise be sign-extended and overwrite the higher
  // bytes. The bytes 00 00 05 00 give 5 << 8, or 1280.
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
           (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
  };
  // Eight signature bytes, four of chunk length and four of chunk type come before the width at
  // 16; the height follows at 20. The string must hold at least 24 bytes, as nothing here checks
  // its length.
  return {be32(16), be32(20)};
}

// The tall page is 1280 - 15 = 1265 wide beside its scroll bar and 3000 + 8 + 8 = 3016 high. The
// wide one is 2000 + 8 = 2008 wide and 800 - 15 = 785 high.
TEST_F(ActionsTest, ScreenshotIsTheWholePageAsAPng) {
  struct Case {
    const char* Name;
    std::string Body;
    uint32_t Width;
    uint32_t Height;
  };
  // The content size: a scroll bar is not part of it, the body's 8 px
  // margins are (on the far side only where nothing overflows).
  const Case cases[] = {
      {"shorter than the viewport", "<p>pendek</p>", 1280, 800},
      {"taller than the viewport", "<div style='height: 3000px; background: #38BDF8'></div>", 1265,
       3016},
      {"wider than the viewport", "<div style='width: 2000px; height: 10px'></div>", 2008, 785},
  };
  for (const auto& c : cases) {
    LocalPage page(c.Body);
    open(page);
    json r = MustRun(bm_, "screenshot");
    ASSERT_TRUE(r["base64"].is_string()) << c.Name;
    // A reference into r, so r has to stay alive and unchanged while b64 is in use.
    const std::string& b64 = r["base64"].get_ref<const std::string&>();
    EXPECT_EQ(b64.size() % 4, 0u) << "padded";
    auto png = cdp::DecodeBase64(b64);
    ASSERT_TRUE(png.has_value()) << c.Name;
    // "bytes" counts the decoded image, not the base64 text, which is about a third longer.
    EXPECT_EQ(r["bytes"], png->size()) << c.Name;
    EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n") << c.Name;
    EXPECT_EQ(pngSize(*png), std::make_pair(c.Width, c.Height)) << c.Name;
  }
}

}  // namespace
