/*
 * Reads members of dynamic JSON objects without throwing on a wrong shape; the typed readers go
 * through Member.
 */
#include "common/map_fields.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv {

const Map* Member(const Map& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::string TextField(const Map& obj, const char* key) {
  const Map* v = Member(obj, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

int64_t IntegerField(const Map& obj, const char* key, int64_t fallback) {
  const Map* v = Member(obj, key);
  if (v == nullptr || !v->is_number()) return fallback;
  if (v->is_number_integer()) {
    // 18446744073709551615 is capped here first, as the cast alone would make it -1.
    return v->is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(
                                         v->get<uint64_t>(), std::numeric_limits<int64_t>::max()))
                                   : v->get<int64_t>();
  }
  double d = std::trunc(v->get<double>());
  // NaN gives 0, not the fallback.
  if (std::isnan(d)) return 0;
  // The bound is 2^63, the first double past the range; casting it would be undefined.
  if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

}  // namespace qv
