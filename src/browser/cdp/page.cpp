/*
 * Drives one browser tab through a protocol session: loading, running script, finding elements,
 * input and screenshots. Attach opens the session and applies the emulation before anyone gets the
 * Page. Most commands then go through call, which blocks for the answer. WaitForElement yields a
 * remote object id that Click, InsertText and PressEnter act on, and that id is good until
 * ReleaseObjects or until its document goes away. Script exceptions arrive inside successful
 * answers, so they are looked for separately from command failures.
 */
#include "browser/cdp/page.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <thread>
#include <utility>

#include "browser/cdp/script.h"

namespace cdp {
namespace {

using nlohmann::json;

// Every reference the page hands out goes into this group, freed at once.
constexpr const char* kObjectGroup = "qv";
// Both polling loops, in WaitForElement and waitUntil, pause this long between rounds, so a change
// on the page may be noticed about that much late.
constexpr Duration kPollInterval{100};

// Text without a line break comes back whole, because substr takes npos as "to the end".
std::string firstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// "Uncaught SyntaxError: Unexpected token ';'": the console's summary of an
// exception, without the stack.
std::string exceptionText(const json& details) {
  std::string text = "Uncaught";
  if (auto t = details.find("text"); t != details.end() && t->is_string()) text = *t;
  std::string detail;
  if (auto ex = details.find("exception"); ex != details.end() && ex->is_object()) {
    if (auto d = ex->find("description"); d != ex->end() && d->is_string()) {
      detail = firstLine(d->get<std::string>());
    } else {
      // A thrown string, for example, is a value without a description, so the detail has to come
      // from the value itself.
      detail = RemoteValueText(*ex);
    }
  }
  // A rejected promise's summary holds the description already.
  if (detail.empty() || text.find(detail) != std::string::npos) return text;
  // With text "Uncaught" and a description starting "TypeError: x is not a function", the result
  // is "Uncaught TypeError: x is not a function".
  return text + " " + detail;
}

// Gives nullptr both for a missing key and for a value that is not an object, so lookups in
// browser answers can be chained without exceptions. The pointer leads into `object` and is valid
// only as long as that is alive and unchanged.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Missing, not a string and empty all come back as "", which the callers treat as absent.
std::string stringMember(const json& object, const char* key) {
  const json* v = member(object, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

// Sleeps one poll interval, or less when the deadline is nearer.
void sleepUntil(std::chrono::steady_clock::time_point deadline) {
  // With 250 ms left this sleeps 100, with 40 ms left it sleeps 40. The cast drops fractions, so
  // under one millisecond it returns at once and the caller's loop goes round again.
  auto left = std::chrono::duration_cast<Duration>(deadline - std::chrono::steady_clock::now());
  if (left > Duration(0)) std::this_thread::sleep_for(std::min(kPollInterval, left));
}

// Checked before any corner is read, since get<double> throws on a value that is not a number.
bool isQuad(const json& quad) {
  return quad.is_array() && quad.size() == 8 &&
         std::all_of(quad.begin(), quad.end(), [](const json& v) { return v.is_number(); });
}

// The mean of a protocol quad's four corners (x1, y1, ..., x4, y4).
std::optional<std::pair<double, double>> quadCentre(const json& quad) {
  if (!isQuad(quad)) return std::nullopt;
  // Corners (10,20), (110,20), (110,40) and (10,40) give (60,30).
  double x = 0, y = 0;
  for (size_t i = 0; i < 8; i += 2) {
    x += quad[i].get<double>() / 4;
    y += quad[i + 1].get<double>() / 4;
  }
  return std::make_pair(x, y);
}

// Shoelace formula; a quad may be rotated or skewed by a transform.
double quadArea(const json& quad) {
  // A malformed quad counts as having no area, so clickPoint passes over it.
  if (!isQuad(quad)) return 0;
  double twice = 0;
  for (size_t i = 0; i < 8; i += 2) {
    // The modulo joins the last corner to the first and closes the outline.
    size_t j = (i + 2) % 8;
    twice += quad[i].get<double>() * quad[j + 1].get<double>() -
             quad[j].get<double>() * quad[i + 1].get<double>();
  }
  // The sign depends on which way round the corners run, hence fabs. The quad (10,20), (110,20),
  // (110,40), (10,40) sums to 4000, an area of 2000.
  return std::fabs(twice) / 2;
}

}  // namespace

Page::Page(std::shared_ptr<Connection> conn, std::string targetId, std::string sessionId,
           Duration commandTimeout)
    : conn_(std::move(conn)),
      targetId_(std::move(targetId)),
      sessionId_(std::move(sessionId)),
      commandTimeout_(commandTimeout) {}

// Sent without a session id, because Call refuses commands to a session that has ended. The wait
// for the reply has its own two-second limit, and the outcome is ignored.
Page::~Page() {
  // A crashed page would otherwise linger as a tab of its own.
  if (conn_->Open()) {
    (void)conn_->Call("Target.closeTarget", {{"targetId", targetId_}}, "", Duration(2000));
  }
}

std::variant<std::unique_ptr<Page>, qv::Error> Page::Attach(std::shared_ptr<Connection> conn,
                                                            const std::string& targetId,
                                                            const Emulation& emulation,
                                                            Duration commandTimeout) {
  // A flattened session shares the one socket and marks its messages with a top-level sessionId,
  // which is what Connection writes and reads.
  auto attached = conn->Call("Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}},
                             "", commandTimeout);
  if (auto* e = std::get_if<qv::Error>(&attached)) return std::move(*e);
  std::string sessionId = stringMember(std::get<json>(attached), "sessionId");
  if (sessionId.empty()) return qv::Error("browser gave no session for the page");
  // From here on an early return destroys the Page, and its destructor closes the tab. The
  // connection is moved only now, after its last use in this function.
  std::unique_ptr<Page> page(new Page(std::move(conn), targetId, sessionId, commandTimeout));

  // The orientation follows the size: 1280 by 800 is landscape at angle 0, 390 by 844 portrait at
  // 90, and a square counts as landscape.
  std::vector<std::pair<std::string, json>> setup = {
      {"Page.enable", json::object()},
      // Lifecycle events carry the loader id, which tells this navigation's
      // load from an earlier one's.
      {"Page.setLifecycleEventsEnabled", {{"enabled", true}}},
      {"Emulation.setDeviceMetricsOverride",
       {{"width", emulation.Width},
        {"height", emulation.Height},
        {"deviceScaleFactor", emulation.DeviceScaleFactor},
        {"mobile", emulation.Mobile},
        {"screenWidth", emulation.Width},
        {"screenHeight", emulation.Height},
        {"screenOrientation",
         {{"type", emulation.Width >= emulation.Height ? "landscapePrimary" : "portraitPrimary"},
          {"angle", emulation.Width >= emulation.Height ? 0 : 90}}}}},
      {"Emulation.setTouchEmulationEnabled", {{"enabled", emulation.Touch}}},
  };
  if (!emulation.UserAgent.empty()) {
    // The user agent is mandatory here even when only the language changes.
    setup.push_back(
        {"Network.setUserAgentOverride",
         {{"userAgent", emulation.UserAgent}, {"acceptLanguage", emulation.AcceptLanguage}}});
  }
  // Runs in list order and stops at the first failure, so a caller never receives a
  // half-configured page.
  for (const auto& [method, params] : setup) {
    if (auto r = page->call(method, params); std::holds_alternative<qv::Error>(r)) {
      return std::get<qv::Error>(std::move(r));
    }
  }
  return page;
}

// Answers from what the reader thread has recorded, without asking the browser. A page that merely
// hangs therefore still counts as alive.
bool Page::Alive() const {
  return !conn_->SessionEnded(sessionId_);
}

std::variant<json, qv::Error> Page::call(const std::string& method, const json& params) {
  return conn_->Call(method, params, sessionId_, commandTimeout_);
}

qv::MaybeError Page::Navigate(const std::string& url, Duration loadTimeout) {
  // Must exist before the command goes out: a quick page can fire its load event before
  // Page.navigate is answered, and the loader id to match is known only from that answer.
  EventWaiter lifecycle(*conn_, sessionId_, "Page.lifecycleEvent");
  auto r = call("Page.navigate", {{"url", url}});
  if (auto* e = std::get_if<qv::Error>(&r)) return std::move(*e);
  const json& result = std::get<json>(r);
  // A failed load, such as an unknown host, is still a successful command; the failure shows only
  // in this member.
  if (std::string err = stringMember(result, "errorText"); !err.empty()) {
    return qv::Error("page load error " + err);
  }
  std::string loaderId = stringMember(result, "loaderId");
  // A jump within the document starts no new document, so there is no load.
  if (loaderId.empty()) return std::nullopt;
  std::string frameId = stringMember(result, "frameId");
  // The limit starts here, so the navigate command's own wait comes on top of it. Events of
  // earlier documents and of child frames may be among those collected, and the loader and frame
  // ids sort them out.
  return lifecycle.Wait(loadTimeout, "the page to load", [&](const json& p) {
    return stringMember(p, "name") == "load" && stringMember(p, "loaderId") == loaderId &&
           (frameId.empty() || stringMember(p, "frameId") == frameId);
  });
}

// Runtime.callFunctionOn needs an object to run on, and the global object's handle also selects
// the document's script context. It is fetched anew for each use because a navigation replaces it.
std::variant<std::string, qv::Error> Page::globalObject() {
  auto r = call("Runtime.evaluate", {{"expression", "globalThis"}, {"objectGroup", kObjectGroup}});
  if (auto* e = std::get_if<qv::Error>(&r)) return std::move(*e);
  const json* remote = member(std::get<json>(r), "result");
  std::string id = remote != nullptr ? stringMember(*remote, "objectId") : std::string();
  if (id.empty()) return qv::Error("page has no global object");
  return id;
}

// With byValue the answer holds a JSON copy of the result, otherwise a handle to it. A returned
// promise is awaited. An exception in the page is no qv::Error here: it sits in the answer's
// exceptionDetails, for the caller to check.
std::variant<json, qv::Error> Page::callOn(const std::string& objectId, const std::string& function,
                                           const std::vector<json>& args, bool byValue) {
  json arguments = json::array();
  for (const auto& a : args) arguments.push_back({{"value", a}});
  return call("Runtime.callFunctionOn", {{"functionDeclaration", function},
                                         {"objectId", objectId},
                                         {"arguments", std::move(arguments)},
                                         {"returnByValue", byValue},
                                         {"awaitPromise", true},
                                         {"objectGroup", kObjectGroup}});
}

std::variant<json, qv::Error> Page::CallFunction(const std::string& function,
                                                 const std::vector<json>& args) {
  auto global = globalObject();
  if (auto* e = std::get_if<qv::Error>(&global)) return std::move(*e);
  auto r = callOn(std::get<std::string>(global), function, args, true);
  if (auto* e = std::get_if<qv::Error>(&r)) return std::move(*e);
  json& result = std::get<json>(r);
  if (const json* details = member(result, "exceptionDetails")) {
    return qv::Error(exceptionText(*details));
  }
  const json* value = member(result, "result");
  // This is the protocol's description of the result, with the type beside the value, not the bare
  // value.
  return value != nullptr ? *value : json::object();
}

// The deadline is tested after the query, so even a zero timeout looks once. Failed commands are
// not reported but retried, as a navigation can destroy the script context in mid-call; an ended
// session is caught at the top of the next round.
std::variant<Element, qv::Error> Page::WaitForElement(const std::string& selector,
                                                      Duration timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto ended = conn_->SessionEnded(sessionId_)) return std::move(*ended);
    // A fresh global each round: a navigation in between replaces it.
    auto global = globalObject();
    if (auto* id = std::get_if<std::string>(&global)) {
      // The selector travels as an argument, so its quotes need no escaping. The result must stay
      // a handle, since a DOM node has no useful JSON copy.
      auto r = callOn(*id, "function(s) { return document.querySelector(s); }", {selector}, false);
      if (auto* result = std::get_if<json>(&r)) {
        if (const json* details = member(*result, "exceptionDetails")) {
          return qv::Error(exceptionText(*details));  // not a selector: waiting cannot help
        }
        const json* remote = member(*result, "result");
        // When nothing matches, querySelector returns null, whose subtype is not "node", and
        // polling goes on.
        if (remote != nullptr && stringMember(*remote, "subtype") == "node") {
          return Element{stringMember(*remote, "objectId")};
        }
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return qv::Error("no element matches " + selector + " after " + DurationText(timeout));
    }
    sleepUntil(deadline);
  }
}

// Unlike WaitForElement, this gives up on the first failed command: the handle belongs to one
// document, and once that is gone no retry brings it back. The predicate runs with the element as
// `this` and is tested at least once.
qv::MaybeError Page::waitUntil(const Element& element, const std::string& predicate,
                               Duration timeout, const std::string& what) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto r = callOn(element.ObjectId, predicate, {}, true);
    if (auto* e = std::get_if<qv::Error>(&r)) return std::move(*e);
    const json& result = std::get<json>(r);
    if (const json* details = member(result, "exceptionDetails")) {
      return qv::Error(exceptionText(*details));
    }
    const json* remote = member(result, "result");
    const json* value = remote != nullptr ? member(*remote, "value") : nullptr;
    // Only a real boolean true ends the wait; other truthy values do not, so predicates must
    // return a boolean.
    if (value != nullptr && value->is_boolean() && value->get<bool>()) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) {
      return qv::Error("timed out after " + DurationText(timeout) +
                       " waiting for the element to be " + what);
    }
    sleepUntil(deadline);
  }
}

std::variant<std::pair<double, double>, qv::Error> Page::clickPoint(const Element& element) {
  // An inline element that wraps has one quad per line, and the middle of
  // its bounding box may lie on neither, so aim at its first piece.
  auto quads = call("DOM.getContentQuads", {{"objectId", element.ObjectId}});
  // A failure of this command is not reported, because the box model below gives a second chance.
  if (const json* list =
          std::holds_alternative<json>(quads) ? member(std::get<json>(quads), "quads") : nullptr;
      list != nullptr && list->is_array()) {
    for (const json& quad : *list) {
      // Pieces under one square pixel are passed over, as an empty line fragment gives nothing to
      // hit.
      if (auto centre = quadCentre(quad); centre && quadArea(quad) >= 1) return *centre;
    }
  }
  auto box = call("DOM.getBoxModel", {{"objectId", element.ObjectId}});
  if (auto* e = std::get_if<qv::Error>(&box)) return std::move(*e);
  const json* model = member(std::get<json>(box), "model");
  const json* content = model != nullptr ? member(*model, "content") : nullptr;
  auto centre = content != nullptr ? quadCentre(*content) : std::nullopt;
  if (!centre) return qv::Error("element has no box to click");
  return *centre;
}

// The order matters: scrolling brings the element into the viewport, and the point is computed
// last, after the wait, because the page may have moved meanwhile. The timeout covers just the
// wait for the element to be enabled.
qv::MaybeError Page::Click(const Element& element, Duration timeout) {
  if (auto r = call("DOM.scrollIntoViewIfNeeded", {{"objectId", element.ObjectId}});
      std::holds_alternative<qv::Error>(r)) {
    return std::get<qv::Error>(std::move(r));
  }
  if (auto err = waitUntil(element, "function() { return !this.matches(':disabled'); }", timeout,
                           "enabled")) {
    return err;
  }
  auto point = clickPoint(element);
  if (auto* e = std::get_if<qv::Error>(&point)) return std::move(*e);
  auto [x, y] = std::get<std::pair<double, double>>(point);
  // The move comes first so that the page sees the pointer arrive before the press. `buttons` is
  // the set held down after each event: 1 for the left button while pressed, 0 once released.
  const json events[] = {
      {{"type", "mouseMoved"}, {"x", x}, {"y", y}},
      {{"type", "mousePressed"},
       {"x", x},
       {"y", y},
       {"button", "left"},
       {"buttons", 1},
       {"clickCount", 1}},
      {{"type", "mouseReleased"},
       {"x", x},
       {"y", y},
       {"button", "left"},
       {"buttons", 0},
       {"clickCount", 1}},
  };
  for (const auto& ev : events) {
    if (auto r = call("Input.dispatchMouseEvent", ev); std::holds_alternative<qv::Error>(r)) {
      return std::get<qv::Error>(std::move(r));
    }
  }
  return std::nullopt;
}

// The text goes in at the caret or over the selection; the field is not cleared first. It arrives
// as one insertion, without key events for its characters.
qv::MaybeError Page::InsertText(const Element& element, const std::string& text, Duration timeout) {
  // A disabled field cannot take the focus, so the wait comes first.
  if (auto err =
          waitUntil(element, "function() { return !this.matches(':disabled') && !this.readOnly; }",
                    timeout, "enabled and writable")) {
    return err;
  }
  // Input.insertText names no element and writes to whatever has the focus.
  if (auto r = call("DOM.focus", {{"objectId", element.ObjectId}});
      std::holds_alternative<qv::Error>(r)) {
    return std::get<qv::Error>(std::move(r));
  }
  if (text.empty()) {
    // Nothing to insert, so the browser raises no event of its own.
    auto r =
        callOn(element.ObjectId,
               "function() { this.dispatchEvent(new Event('input', {bubbles: true})); }", {}, true);
    if (auto* e = std::get_if<qv::Error>(&r)) return std::move(*e);
    return std::nullopt;
  }
  if (auto r = call("Input.insertText", {{"text", text}}); std::holds_alternative<qv::Error>(r)) {
    return std::get<qv::Error>(std::move(r));
  }
  return std::nullopt;
}

// There is no wait for an enabled element here, so one that cannot take the focus fails at once.
qv::MaybeError Page::PressEnter(const Element& element) {
  if (auto r = call("DOM.focus", {{"objectId", element.ObjectId}});
      std::holds_alternative<qv::Error>(r)) {
    return std::get<qv::Error>(std::move(r));
  }
  json key = {{"key", "Enter"},
              {"code", "Enter"},
              {"windowsVirtualKeyCode", 13},
              {"nativeVirtualKeyCode", 13}};
  // Both events share the key's identity, but the text belongs to the press alone; the release
  // carries none.
  json down = key;
  down["type"] = "keyDown";
  down["text"] = "\r";  // makes the key press that submits forms
  down["unmodifiedText"] = "\r";
  json up = key;
  up["type"] = "keyUp";
  for (const auto& ev : {down, up}) {
    if (auto r = call("Input.dispatchKeyEvent", ev); std::holds_alternative<qv::Error>(r)) {
      return std::get<qv::Error>(std::move(r));
    }
  }
  return std::nullopt;
}

// The image is returned as the protocol delivers it, in base64, and decoding is left to the
// caller.
std::variant<std::string, qv::Error> Page::Screenshot() {
  auto metrics = call("Page.getLayoutMetrics", json::object());
  if (auto* e = std::get_if<qv::Error>(&metrics)) return std::move(*e);
  json params = {{"format", "png"}, {"captureBeyondViewport", true}};
  // Clipping to the content size is what makes the capture the whole page;
  // without it the width loses the scroll bar.
  const json* size = member(std::get<json>(metrics), "cssContentSize");
  // cssContentSize is in CSS pixels, the unit `clip` takes; contentSize steps in when the browser
  // does not report it.
  if (size == nullptr) size = member(std::get<json>(metrics), "contentSize");
  if (size != nullptr) {
    const json* w = member(*size, "width");
    const json* h = member(*size, "height");
    // A missing, non-numeric or smaller size leaves `clip` out, and the capture goes ahead without
    // it.
    if (w != nullptr && h != nullptr && w->is_number() && h->is_number() && w->get<double>() >= 1 &&
        h->get<double>() >= 1) {
      // Rounding up keeps a last partial row or column: a height of 2400.25 becomes 2401.
      params["clip"] = {{"x", 0},
                        {"y", 0},
                        {"width", std::ceil(w->get<double>())},
                        {"height", std::ceil(h->get<double>())},
                        {"scale", 1}};
    }
  }
  auto shot = call("Page.captureScreenshot", params);
  if (auto* e = std::get_if<qv::Error>(&shot)) return std::move(*e);
  std::string data = stringMember(std::get<json>(shot), "data");
  if (data.empty()) return qv::Error("browser returned no image");
  return data;
}

// Frees the global object handles and the found elements together, so an Element obtained earlier
// must not be used afterwards. A failure is ignored.
void Page::ReleaseObjects() {
  (void)call("Runtime.releaseObjectGroup", {{"objectGroup", kObjectGroup}});
}

}  // namespace cdp
