#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"

namespace qv {

// Members of a JSON object from outside, read leniently: a value that is not
// an object, an absent member, or one of another type gives the fallback.

// The member, or null.
const Map* Member(const Map& obj, const char* key);
// A text member; empty otherwise.
std::string TextField(const Map& obj, const char* key);
// A number member truncated toward zero; values beyond the integer range
// saturate instead of overflowing.
int64_t IntegerField(const Map& obj, const char* key, int64_t fallback = 0);

}  // namespace qv
