#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "ipc/protocol.h"

namespace browsertest {

// Collects the answers browser requests get, each under its request's name:
// the result object, or "error: " and the failure's text. A request dropped
// unanswered is given the error "dropped".
class Answers {
 public:
  ipc::BrowserRequest Request(const std::string& name, const std::string& action,
                              nlohmann::json args = nlohmann::json::object()) {
    ipc::Responder<ipc::BrowserOutcome> respond(
        [s = state_, name](ipc::BrowserOutcome outcome) {
          nlohmann::json shown;
          if (auto* e = std::get_if<qv::Error>(&outcome)) {
            shown = "error: " + e->Text();
          } else {
            shown = std::get<qv::Map>(outcome);
          }
          std::lock_guard lock(s->Mu);
          s->Given.emplace(name, std::move(shown));
          s->Changed.notify_all();
        },
        qv::Error("dropped"));
    return {{action, std::move(args)}, std::move(respond)};
  }

  // Waits for `count` answers in all; false when they did not come within a
  // generous bound.
  bool WaitFor(size_t count) {
    std::unique_lock lock(state_->Mu);
    return state_->Changed.wait_for(lock, std::chrono::seconds(90),
                                    [&] { return state_->Given.size() >= count; });
  }
  std::map<std::string, nlohmann::json> Given() const {
    std::lock_guard lock(state_->Mu);
    return state_->Given;
  }

 private:
  struct State {
    std::mutex Mu;
    std::condition_variable Changed;
    std::map<std::string, nlohmann::json> Given;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace browsertest
