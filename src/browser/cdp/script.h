#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace cdp {

// Trims Unicode white space from both ends of a UTF-8 text.
std::string_view TrimSpace(std::string_view text);

// Turns an expression into the text of a function that the page can call:
// function texts pass unchanged, expressions are wrapped to return their value,
// statement lists ending in a value get a return, and bodies that return
// already are wrapped as they are.
std::string WrapExpression(const std::string& expression);

// A number in its shortest round-trip digits; in exponent form (a signed,
// at least two-digit exponent) when the decimal exponent is below -4 or at
// least 6, so one million reads "1e+06" and one hundred thousand "100000".
std::string NumberText(double value);

// The text form of a JSON value: texts as they are, numbers by NumberText,
// "<nil>" for null, lists as "[a b]" and objects as "map[k:v ...]" in key order.
std::string ValueText(const nlohmann::json& value);

// The text form of a value the page returned by value (a protocol
// RemoteObject): undefined reads "<nil>", and the values JSON cannot carry
// (NaN, infinities, negative zero, big integers) read as numbers would.
std::string RemoteValueText(const nlohmann::json& remoteObject);

}  // namespace cdp
