#pragma once

#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/cdp/connection.h"
#include "common/error.h"

namespace cdp {

// How a page presents itself: screen, input and identity.
struct Emulation {
  int Width = 1280;
  int Height = 800;
  double DeviceScaleFactor = 1;
  bool Mobile = false;
  bool Touch = false;
  std::string UserAgent;  // empty: the browser's own
  std::string AcceptLanguage;
};

// A reference to one element of the page, valid until the page's objects are
// released or the document goes away.
struct Element {
  std::string ObjectId;
};

// One page target, attached over its own flattened session.
class Page {
 public:
  // Attaches to `targetId`, enables the events needed and applies `emulation`.
  static std::variant<std::unique_ptr<Page>, qv::Error> Attach(std::shared_ptr<Connection> conn,
                                                               const std::string& targetId,
                                                               const Emulation& emulation,
                                                               Duration commandTimeout);

  // Closes the target while the browser still runs.
  ~Page();
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // False once the target is gone (closed, crashed or the browser ended).
  bool Alive() const;
  const std::string& TargetId() const { return targetId_; }

  // Navigates and waits (up to `loadTimeout`) for the new document's load event.
  qv::MaybeError Navigate(const std::string& url, Duration loadTimeout);

  // Calls the function text with the page's global object as `this` and
  // `args` as its arguments (passed as data), awaits a returned promise and
  // returns the value as a protocol RemoteObject holding it by value. A script
  // error is a failure with the exception's text.
  std::variant<nlohmann::json, qv::Error> CallFunction(
      const std::string& function, const std::vector<nlohmann::json>& args = {});

  // The first element matching a CSS selector; retried until one appears or
  // `timeout` passes. An invalid selector fails at once.
  std::variant<Element, qv::Error> WaitForElement(const std::string& selector, Duration timeout);

  // Scrolls the element into view, waits (up to `timeout`) until it is
  // enabled and presses and releases the left button at its centre (for an
  // element that wraps across lines, the centre of its first line's piece).
  qv::MaybeError Click(const Element& element, Duration timeout);
  // Waits until the element is enabled and writable, focuses it, and inserts
  // the text at the caret, which raises an input event (an empty text raises
  // the event alone).
  qv::MaybeError InsertText(const Element& element, const std::string& text, Duration timeout);
  // Focuses the element and presses and releases Enter.
  qv::MaybeError PressEnter(const Element& element);

  // The whole page, not only the viewport, as a PNG in Base64.
  std::variant<std::string, qv::Error> Screenshot();

  // Frees the element references and values held for the calls so far.
  void ReleaseObjects();

 private:
  Page(std::shared_ptr<Connection> conn, std::string targetId, std::string sessionId,
       Duration commandTimeout);

  std::variant<nlohmann::json, qv::Error> call(const std::string& method,
                                               const nlohmann::json& params);
  std::variant<std::string, qv::Error> globalObject();
  std::variant<nlohmann::json, qv::Error> callOn(const std::string& objectId,
                                                 const std::string& function,
                                                 const std::vector<nlohmann::json>& args,
                                                 bool byValue);
  // Where a click lands: the middle of the element's first piece on screen.
  std::variant<std::pair<double, double>, qv::Error> clickPoint(const Element& element);
  qv::MaybeError waitUntil(const Element& element, const std::string& predicate, Duration timeout,
                           const std::string& what);

  std::shared_ptr<Connection> conn_;
  std::string targetId_;
  std::string sessionId_;
  Duration commandTimeout_;
};

}  // namespace cdp
