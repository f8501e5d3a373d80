// The browser manager's actions against real headless Chromium: launching,
// argument checks, navigation, emulation and the snapshot listing.
#include <gtest/gtest.h>

#include "chromium.h"

namespace {

using browsertest::Eval;
using browsertest::LocalPage;
using browsertest::MustFail;
using browsertest::MustRun;
using nlohmann::json;

// Runs browser actions by name with JSON arguments and compares the JSON or the error text that
// comes back. Tests on this fixture each get a fresh manager, and TearDown closes it before
// checking that no Chromium process remains; the tests on default options close their own. The
// page tests navigate first, because snapshot and Eval work on the page loaded last in that
// manager's browser.
class BrowserTest : public ::testing::Test {
 protected:
  void TearDown() override {
    bm_.Close();
    EXPECT_TRUE(browsertest::WaitNoChromium()) << "Chromium left behind";
  }
  browser::Manager bm_{browsertest::FastOptions()};
};

// A manager with the options the front end uses.
TEST(BrowserManagerDefaults, CloseWithoutAnyActionLaunchesNothing) {
  // Close must work on a manager that never started a browser, and a second time on one already
  // closed.
  browser::Manager bm;
  bm.Close();
  bm.Close();
  EXPECT_TRUE(browsertest::LiveChromium().empty());
}

TEST(BrowserManagerDefaults, UnknownActionLaunchesTheBrowserThenFails) {
  browser::Manager bm;
  // Action names are case-sensitive, so the capital N makes this one unknown. The browser is
  // started before the name is looked up, which is why one main process exists although the action
  // failed.
  EXPECT_EQ(MustFail(bm, "Navigate", {{"url", "about:blank"}}), "unknown action: Navigate");
  EXPECT_EQ(browsertest::ChromiumMain().size(), 1u) << "the browser runs after the failure";
  // An empty name takes the same path and leaves nothing after the colon. The count stays at 1
  // because the running browser is reused.
  EXPECT_EQ(MustFail(bm, "", json::object()), "unknown action: ");
  EXPECT_EQ(browsertest::ChromiumMain().size(), 1u) << "the same browser serves again";
  bm.Close();
  EXPECT_TRUE(browsertest::WaitNoChromium());
}

TEST_F(BrowserTest, MissingOrMistypedArgumentsFailWithTheirMessage) {
  struct Case {
    const char* Action;
    json Args;
    const char* Error;
  };
  // A value of the wrong type counts as missing: a url of 5, or a ref given as the text "4", gets
  // the same message as no argument at all. For assert, an assertion that is not an object gives
  // an empty kind, so the message ends after the colon; kinds are case-sensitive, as "Selector"
  // shows.
  const Case cases[] = {
      {"navigate", json::object(), "url parameter is required"},
      {"navigate", {{"url", ""}}, "url parameter is required"},
      {"navigate", {{"url", 5}}, "url parameter is required"},
      {"navigate", nullptr, "url parameter is required"},
      {"click", json::object(), "ref or selector parameter is required"},
      {"click", {{"ref", "4"}}, "ref or selector parameter is required"},
      {"click", {{"ref", true}, {"selector", 3}}, "ref or selector parameter is required"},
      {"type", {{"text", "x"}}, "ref or selector parameter is required"},
      {"eval", json::object(), "expression parameter is required"},
      {"eval", {{"expression", ""}}, "expression parameter is required"},
      {"eval", {{"expression", json::array({"1"})}}, "expression parameter is required"},
      {"assert", json::object(), "unknown assertion kind: "},
      {"assert", {{"assertion", "visible_text"}}, "unknown assertion kind: "},
      {"assert",
       {{"assertion", {{"kind", "title"}, {"value", "x"}}}},
       "unknown assertion kind: title"},
      {"assert", {{"assertion", {{"kind", "Selector"}}}}, "unknown assertion kind: Selector"},
  };
  // One manager serves all the rows, so a failed action must leave it fit for the next.
  for (const auto& c : cases) {
    EXPECT_EQ(MustFail(bm_, c.Action, c.Args), c.Error) << c.Action << " " << c.Args.dump();
  }
}

TEST_F(BrowserTest, NavigateLoadsThePageAndEchoesTheUrl) {
  // The title starts as "start" and only the load listener changes it, so a navigate that returned
  // too early could be caught by reading the title.
  LocalPage page(
      "<h1>Halo</h1><script>window.addEventListener('load', () => {"
      "  document.title = 'loaded'; });</script>",
      "<title>start</title>");
  json r = MustRun(bm_, "navigate", {{"url", page.Url()}});
  EXPECT_EQ(r, (json{{"status", "navigated"}, {"url", page.Url()}}));
  EXPECT_EQ(Eval(bm_, "document.title"), "loaded") << "returns only after the load event";

  // A jump inside the same document has no load event of its own.
  r = MustRun(bm_, "navigate", {{"url", page.Url() + "#part"}});
  EXPECT_EQ(r["status"], "navigated");
  EXPECT_EQ(Eval(bm_, "location.hash"), "#part");

  std::string dataUrl = "data:text/html,<p>data page</p>";
  MustRun(bm_, "navigate", {{"url", dataUrl}});
  EXPECT_EQ(Eval(bm_, "document.body.innerText"), "data page");
}

TEST_F(BrowserTest, NavigateToAMissingFileFailsWithTheBrowsersReason) {
  // Nothing is written into the fresh directory, so the path is sure to be missing.
  testsupport::TempDir dir;
  std::string error =
      MustFail(bm_, "navigate", {{"url", "file://" + (dir.Path() / "missing.html").string()}});
  EXPECT_EQ(error, "page load error net::ERR_FILE_NOT_FOUND");
}

TEST_F(BrowserTest, EveryPageIsALaptopScreenWithTheFixedIdentity) {
  LocalPage page("<p>x</p>");
  MustRun(bm_, "navigate", {{"url", page.Url()}});
  // Eval gives its result as text: a list is written in brackets with spaces between the items,
  // not as JSON.
  EXPECT_EQ(Eval(bm_, "[innerWidth, innerHeight, devicePixelRatio]"), "[1280 800 1]");
  // The identity is the same whatever Chromium build or system runs the test.
  EXPECT_EQ(Eval(bm_, "navigator.userAgent"),
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like "
            "Gecko) Chrome/114.0.0.0 Safari/537.36");
  EXPECT_EQ(Eval(bm_, "navigator.language"), "en");
  // Touch has to be off in both places a page may look: the touch point count and the event
  // property on window.
  EXPECT_EQ(Eval(bm_, "[navigator.maxTouchPoints, 'ontouchstart' in window]"), "[0 false]");
  // 1280 is wider than 800, hence landscape; the screen width must agree with the window width.
  EXPECT_EQ(Eval(bm_, "[matchMedia('(orientation: landscape)').matches, screen.width]"),
            "[true 1280]");
}

TEST_F(BrowserTest, SnapshotOfAnEmptyButtonAndASearchField) {
  LocalPage page(R"(<button></button><input placeholder="Cari">)");
  MustRun(bm_, "navigate", {{"url", page.Url()}});
  // "[kosong]" marks an element with no label. An input without a type attribute is listed as
  // TEXT, and lines are joined by a newline with none at the end.
  EXPECT_EQ(MustRun(bm_, "snapshot"),
            (json{{"dom_tree", "[1] BUTTON: [kosong]\n[2] INPUT:TEXT: Cari"}}));
}

TEST_F(BrowserTest, SnapshotListsLabelsAndTextsByTheRules) {
  struct Case {
    const char* Name;
    std::string Body;
    std::string Listing;
  };
  const std::string longText(150, 'x');
  // A label is the element's text, else its placeholder, else its value; only then is it trimmed.
  // Text of white space alone therefore still beats the placeholder and ends up as "[kosong]". The
  // limit of 100 counts UTF-16 units: 99 letters and an emoji make 101, so the cut keeps half of
  // the emoji's pair, which arrives as U+FFFD, the bytes EF BF BD.
  const Case cases[] = {
      {"no listed elements", "<p>plain</p><div>text</div>", ""},
      {"one link", "<a href='#'>Beranda</a>", "[1] A: Beranda"},
      {"every kind in document order",
       "<div><a href='#'>Link</a><input type='email' value='a@b.c'></div>"
       "<select><option value='v1'>Satu</option></select><textarea>isi</textarea>"
       "<div role='button'>Peran</div><div contenteditable='true'>Sunting</div>"
       "<input type='checkbox'><input type='submit' value='Kirim'>",
       "[1] A: Link\n[2] INPUT:EMAIL: a@b.c\n[3] SELECT: Satu\n[4] TEXTAREA: isi\n"
       "[5] DIV: Peran\n[6] DIV: Sunting\n[7] INPUT:CHECKBOX: on\n[8] INPUT:SUBMIT: Kirim"},
      {"an element matching two selectors is listed once",
       "<button role='button'>Dua</button><a role='button' href='#'>Tiga</a>",
       "[1] BUTTON: Dua\n[2] A: Tiga"},
      {"text beats placeholder beats value", "<input placeholder='ph' value='val'>",
       "[1] INPUT:TEXT: ph"},
      {"value when nothing else", "<input value='  nilai  '>", "[1] INPUT:TEXT: nilai"},
      {"white space only is empty even with a placeholder",
       "<div role='button' placeholder='Cari' style='white-space: pre'>   </div>"
       "<button>&nbsp;</button><button> \n </button>",
       "[1] DIV: [kosong]\n[2] BUTTON: [kosong]\n[3] BUTTON: [kosong]"},
      {"a text area's content is its value, after the placeholder",
       "<textarea placeholder='Cari'>   </textarea><textarea>  isi  </textarea>",
       "[1] TEXTAREA: Cari\n[2] TEXTAREA: isi"},
      {"texts are cut at 100", "<button>" + longText + "</button>",
       "[1] BUTTON: " + std::string(100, 'x')},
      {"cut in the middle of a surrogate pair", "<button>" + std::string(99, 'a') + "😀</button>",
       "[1] BUTTON: " + std::string(99, 'a') + "\xEF\xBF\xBD"},
      {"not listed: contenteditable other than true, hidden inputs still are",
       "<div contenteditable='plaintext-only'>p</div><input type='hidden' value='h'>",
       "[1] INPUT:HIDDEN: h"},
  };
  // Every row loads a new page in the same browser, and numbering starts again at 1 for each.
  for (const auto& c : cases) {
    LocalPage page(c.Body);
    MustRun(bm_, "navigate", {{"url", page.Url()}});
    EXPECT_EQ(MustRun(bm_, "snapshot")["dom_tree"], c.Listing) << c.Name;
  }
}

// Each numbered element's id followed by its number.
constexpr const char* kRefs =
    "function() { return Array.from(document.querySelectorAll('[data-qv-ref]'))"
    ".map(e => e.id + e.dataset.qvRef).join(','); }";

TEST_F(BrowserTest, SnapshotNumbersElementsAndRenumbersOnTheNextOne) {
  LocalPage page("<button id='x'>X</button><a id='y' href='#'>Y</a>");
  MustRun(bm_, "navigate", {{"url", page.Url()}});
  // Run for its side effect: it writes the numbers into the data-qv-ref attributes that kRefs
  // reads.
  MustRun(bm_, "snapshot");
  EXPECT_EQ(Eval(bm_, kRefs), "x1,y2");
  // The new input goes in front of the others, so x moves from 1 to 2 and y from 2 to 3. Numbers
  // left over from the first snapshot would show up here as duplicates; a number is good only
  // until the next snapshot.
  Eval(bm_, "document.body.insertAdjacentHTML('afterbegin', '<input id=\"z\">')");
  EXPECT_EQ(MustRun(bm_, "snapshot")["dom_tree"],
            "[1] INPUT:TEXT: [kosong]\n[2] BUTTON: X\n[3] A: Y");
  EXPECT_EQ(Eval(bm_, kRefs), "z1,x2,y3");
}

}  // namespace
