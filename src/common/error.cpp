/*
 * Builds failure texts; each Wrap returns a new Error with the latest context in front.
 */
#include "common/error.h"

namespace qv {

Error Error::Wrap(std::string_view prefix) const {
  std::string text(prefix);
  text += ": ";
  text += text_;
  return Error(std::move(text));
}

std::string FormatValue(const nlohmann::json& value) {
  if (value.is_null()) return "<nil>";
  // dump() would add quotes and escapes.
  if (value.is_string()) return value.get_ref<const std::string&>();
  return value.dump();
}

}  // namespace qv
