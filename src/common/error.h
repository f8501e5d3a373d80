#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qv {

// A failure carried as a value: its text is what reaches a person.
class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}

  const std::string& Text() const { return text_; }

  // Adds context the conventional way: "prefix: cause".
  Error Wrap(std::string_view prefix) const;

 private:
  std::string text_;
};

// Empty on success.
using MaybeError = std::optional<Error>;

// A string-keyed map of dynamic values: always a JSON object (or null when absent).
using Map = nlohmann::json;

// Formats a dynamic value the way failure texts show values: texts as they are,
// numbers in their shortest form, an absent value as "<nil>".
std::string FormatValue(const nlohmann::json& value);

}  // namespace qv
