/*
 * Drives one browser with one page on behalf of named actions that take JSON arguments and return
 * JSON results. Execute holds the lock for a whole action: getPage starts or revives the browser
 * and page as needed, run carries out the action, and the objects held in the page are released
 * afterwards. The page is kept between calls, so a click acts on the document an earlier navigate
 * loaded. A snapshot numbers elements through an attribute in the document, and later actions find
 * them again by that number.
 */
#include "browser/manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "browser/cdp/base64.h"
#include "browser/cdp/browser.h"
#include "browser/cdp/page.h"
#include "browser/cdp/script.h"
#include "common/look_path.h"

namespace browser {
namespace {

using nlohmann::json;

// Given to each page that getPage opens, in place of the browser's own string.
constexpr const char* kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/114.0.0.0 Safari/537.36";

// Debian's /usr/bin/chromium is a shell script that adds flags of its own and
// prints noise on every start; this is the binary it runs.
constexpr const char* kDebianChromium = "/usr/lib/chromium/chromium";

// Numbers the listed elements into data-qv-ref and returns one line for each.
constexpr const char* kSnapshotScript = R"js(function() {
  const lines = [];
  const list = document.querySelectorAll(
      'a, button, input, select, textarea, [role="button"], [contenteditable="true"]');
  list.forEach((el, i) => {
    const ref = i + 1;
    el.setAttribute('data-qv-ref', String(ref));
    // The first non-empty source wins before trimming, so white space alone
    // reads as empty even when a placeholder exists.
    const text = String(el.innerText || el.placeholder || el.value || '').trim().substring(0, 100);
    let label = el.tagName.toLowerCase();
    if (el.tagName === 'INPUT') label += ':' + (el.type || 'text');
    lines.push('[' + ref + '] ' + label.toUpperCase() + ': ' + (text || '[kosong]'));
  });
  return lines.join('\n');
})js";

// The assertion's value is an argument of these functions, never part of
// their text, so no value can end the string and run code of its own.
constexpr const char* kVisibleTextScript =
    "function(value) { return document.body.innerText.includes(value); }";
// The double negation makes the result a boolean, which isTrue requires; an element itself would
// not count. An invalid selector makes querySelector throw, so the assertion ends in an error, not
// in false.
constexpr const char* kSelectorScript =
    "function(value) { return !!document.querySelector(value); }";

// Returns a pointer into `args`, so it is valid only as long as they are. A key that is present
// with a JSON null still yields a non-null pointer, which is why callers check the type as well.
const json* arg(const json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// A text argument, or nullopt when it is absent or not a text.
std::optional<std::string> textArg(const json& args, const char* key) {
  const json* v = arg(args, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// The ref's number without its fraction.
std::string refText(const json& ref) {
  // Integers are printed directly, because a detour through double would round those above 2^53.
  if (ref.is_number_unsigned()) return std::to_string(ref.get<uint64_t>());
  if (ref.is_number_integer()) return std::to_string(ref.get<int64_t>());
  double n = std::trunc(ref.get<double>());
  // The bound lies below 2^63 (about 9.22e18), so the cast cannot overflow. A ref of 3.7 becomes 3
  // here.
  if (std::fabs(n) < 9e18) return std::to_string(static_cast<int64_t>(n));
  // The largest finite double has 309 digits before the point, so 400 characters hold it with its
  // sign.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.0f", n);
  return buf;
}

// A numeric ref wins over a selector: ref 3 becomes [data-qv-ref='3'], matching what the snapshot
// script wrote. A ref given as text is passed over and the selector is used. The numbers are
// attributes of the current document, so a newly loaded one has none until the next snapshot.
std::variant<std::string, qv::Error> selectorFor(const json& args) {
  if (const json* ref = arg(args, "ref"); ref != nullptr && ref->is_number()) {
    return "[data-qv-ref='" + refText(*ref) + "']";
  }
  if (auto selector = textArg(args, "selector")) return *selector;
  return qv::Error("ref or selector parameter is required");
}

// The returned reference lasts only until Execute releases the page's objects, so it must be used
// within the same action.
std::variant<cdp::Element, qv::Error> findElement(cdp::Page& page, const json& args,
                                                  std::chrono::milliseconds timeout) {
  auto selector = selectorFor(args);
  if (auto* e = std::get_if<qv::Error>(&selector)) return std::move(*e);
  auto element = page.WaitForElement(std::get<std::string>(selector), timeout);
  if (auto* e = std::get_if<qv::Error>(&element)) return e->Wrap("element not found");
  return std::get<cdp::Element>(std::move(element));
}

// Strict on purpose of type: a missing value, a number or a text all count as false.
bool isTrue(const json& remoteObject) {
  auto v = remoteObject.find("value");
  return v != remoteObject.end() && v->is_boolean() && v->get<bool>();
}

}  // namespace

// The environment lookup is passed in, so the search depends on it and on the file system alone.
// An explicit setting beats the search, and an empty one counts as unset. An empty result means
// that nothing was found, which getPage turns into an error.
std::string FindBrowser(const std::function<const char*(const char*)>& getenv) {
  const char* path = getenv("PATH");
  std::string_view searchPath = path != nullptr ? path : "";
  if (const char* chosen = getenv("QUOVARINE_BROWSER_PATH"); chosen != nullptr && *chosen) {
    std::string found = qv::LookPath(chosen, searchPath);
    return found.empty() ? chosen : found;  // a bad setting fails at launch, by name
  }
  for (const char* name : {"chromium", "chromium-browser", "google-chrome"}) {
    std::string found = qv::LookPath(name, searchPath);
    if (found.empty()) continue;
    // Applies to the two chromium names only. Finding either of them leads to the Debian binary
    // when that exists, even if the name resolved to some other path; google-chrome is returned as
    // found.
    if (std::string_view(name) != "google-chrome" && qv::IsExecutableFile(kDebianChromium)) {
      return kDebianChromium;
    }
    return found;
  }
  return {};
}

Manager::Manager(Options options) : options_(std::move(options)) {}

Manager::~Manager() {
  Close();
}

// Must be called with lock_ held, as it replaces the shared members. The returned pointer stays
// owned by page_ and is good until the page is next reset. If a launch or a page opening fails,
// the member concerned stays empty, so the next call tries again.
std::variant<cdp::Page*, qv::Error> Manager::getPage() {
  // A browser that went away (crashed or killed) is started afresh.
  if (browser_ && !browser_->Connected()) {
    // The page goes first because it is attached to the browser that is dropped next.
    page_.reset();
    browser_.reset();
  }
  if (!browser_) {
    cdp::LaunchOptions launch;
    launch.Executable = options_.Executable.empty() ? FindBrowser(::getenv) : options_.Executable;
    if (launch.Executable.empty()) {
      return qv::Error(
          "no Chromium-family browser found (install chromium or set QUOVARINE_BROWSER_PATH)");
    }
    auto launched = cdp::Browser::Launch(launch);
    if (auto* e = std::get_if<qv::Error>(&launched)) return std::move(*e);
    browser_ = std::get<std::unique_ptr<cdp::Browser>>(std::move(launched));
  }
  // A page can end while its browser lives on, for instance when its tab crashes; then only the
  // page is replaced and the browser is kept.
  if (page_ && !page_->Alive()) page_.reset();
  if (!page_) {
    cdp::Emulation emulation;  // a laptop screen, in landscape
    emulation.Width = 1280;
    emulation.Height = 800;
    emulation.DeviceScaleFactor = 1;
    emulation.Mobile = false;
    emulation.Touch = false;
    emulation.UserAgent = kUserAgent;
    emulation.AcceptLanguage = "en";
    auto opened = browser_->NewPage("about:blank", emulation);
    if (auto* e = std::get_if<qv::Error>(&opened)) return std::move(*e);
    page_ = std::get<std::unique_ptr<cdp::Page>>(std::move(opened));
  }
  return page_.get();
}

// The lock covers the settling pauses too, so actions from several threads run strictly one after
// another.
std::variant<qv::Map, qv::Error> Manager::Execute(const std::string& action, const qv::Map& args) {
  std::lock_guard guard(lock_);
  // This comes before the action name or its arguments are looked at, so even an unknown action
  // starts a browser.
  auto got = getPage();
  if (auto* e = std::get_if<qv::Error>(&got)) return e->Wrap("failed to get browser page");
  cdp::Page& current = *std::get<cdp::Page*>(got);
  auto result = run(current, action, args);
  // Reached after a failed action as well, since run hands errors back as values. The result holds
  // only texts, numbers and flags, none of which refer to objects in the page.
  current.ReleaseObjects();
  return result;
}

std::variant<qv::Map, qv::Error> Manager::run(cdp::Page& page, const std::string& action,
                                              const qv::Map& args) {
  if (action == "navigate") {
    auto url = textArg(args, "url");
    if (!url || url->empty()) return qv::Error("url parameter is required");
    if (auto err = page.Navigate(*url, options_.LoadTimeout)) return std::move(*err);
    // The load event has fired by now; the pause gives scripts that go on building the page some
    // time before the next action.
    std::this_thread::sleep_for(options_.NavigateSettle);
    return json{{"status", "navigated"}, {"url", *url}};
  }

  if (action == "snapshot") {
    auto r = page.CallFunction(kSnapshotScript);
    if (auto* e = std::get_if<qv::Error>(&r)) return std::move(*e);
    return json{{"dom_tree", cdp::RemoteValueText(std::get<json>(r))}};
  }

  if (action == "click") {
    auto element = findElement(page, args, options_.LookupTimeout);
    if (auto* e = std::get_if<qv::Error>(&element)) return std::move(*e);
    // Finding the element and waiting for it to become clickable each get the full timeout, so a
    // click can take about twice LookupTimeout before it fails.
    if (auto err = page.Click(std::get<cdp::Element>(element), options_.LookupTimeout)) {
      return std::move(*err);
    }
    std::this_thread::sleep_for(options_.ActionSettle);
    return json{{"status", "clicked"}};
  }

  if (action == "type") {
    auto element = findElement(page, args, options_.LookupTimeout);
    if (auto* e = std::get_if<qv::Error>(&element)) return std::move(*e);
    const auto& el = std::get<cdp::Element>(element);
    // A missing or non-text argument becomes the empty text, for which InsertText raises just the
    // input event.
    std::string text = textArg(args, "text").value_or("");
    if (auto err = page.InsertText(el, text, options_.LookupTimeout)) return std::move(*err);
    // Only a JSON true presses Enter; the text "true" or the number 1 does not. The settling pause
    // belongs to the key press, so typing alone returns without it.
    const json* enter = arg(args, "press_enter");
    if (enter != nullptr && enter->is_boolean() && enter->get<bool>()) {
      if (auto err = page.PressEnter(el)) return std::move(*err);
      std::this_thread::sleep_for(options_.ActionSettle);
    }
    return json{{"status", "typed"}};
  }

  if (action == "eval") {
    auto expression = textArg(args, "expression");
    if (!expression || expression->empty()) return qv::Error("expression parameter is required");
    auto r = page.CallFunction(cdp::WrapExpression(*expression));
    if (auto* e = std::get_if<qv::Error>(&r)) return std::move(*e);
    // The result is a text whatever the type of the value: 1000000 comes back as "1e+06",
    // undefined and null as "<nil>".
    return json{{"result", cdp::RemoteValueText(std::get<json>(r))}};
  }

  if (action == "assert") {
    const json* assertion = arg(args, "assertion");
    // Stands in for a missing or malformed assertion, which then ends as an unknown kind. It must
    // be declared outside the conditional, because `a` may refer to it until the action returns.
    json none = json::object();
    const json& a = assertion != nullptr && assertion->is_object() ? *assertion : none;
    std::string kind = textArg(a, "kind").value_or("");
    std::string value = textArg(a, "value").value_or("");
    const char* script = nullptr;
    if (kind == "visible_text") {
      script = kVisibleTextScript;
    } else if (kind == "selector") {
      script = kSelectorScript;
    } else {
      return qv::Error("unknown assertion kind: " + kind);
    }
    auto r = page.CallFunction(script, {value});
    if (auto* e = std::get_if<qv::Error>(&r)) return std::move(*e);
    // An assertion that does not hold is still a successful action with "ok" set to false; an
    // error means that the check itself could not be run.
    bool ok = isTrue(std::get<json>(r));
    return json{{"ok", ok},
                {"message", "assert " + kind + " '" + value + "': " + (ok ? "true" : "false")}};
  }

  if (action == "screenshot") {
    auto shot = page.Screenshot();
    if (auto* e = std::get_if<qv::Error>(&shot)) return std::move(*e);
    std::string& data = std::get<std::string>(shot);
    // Decoded only to check the data and count the image's bytes; the caller receives the Base64
    // text, which is about a third longer than that count.
    auto image = cdp::DecodeBase64(data);
    if (!image) return qv::Error("browser returned an image that is not Base64");
    size_t bytes = image->size();
    return json{{"base64", std::move(data)}, {"bytes", bytes}};
  }

  return qv::Error("unknown action: " + action);
}

// Waits for a running action to finish, since both take the lock. The page is destroyed before the
// browser is closed, because its destructor closes the target while the browser still runs.
// Calling this twice does nothing more, and a later Execute launches a new browser.
void Manager::Close() {
  std::lock_guard guard(lock_);
  if (!browser_) return;
  page_.reset();
  browser_->Close();
  browser_.reset();
}

}  // namespace browser
