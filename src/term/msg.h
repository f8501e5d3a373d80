#pragma once
// A message delivered to a model's Update: any value, shared and read-only once made.

#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace term {

class Msg {
 public:
  // An empty message: nothing is delivered.
  Msg() = default;

  template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, Msg>>>
  Msg(T&& value)  // NOLINT: implicit, so a command can return any message value
      : type_(&typeid(std::decay_t<T>)),
        value_(std::make_shared<const std::decay_t<T>>(std::forward<T>(value))) {}

  explicit operator bool() const { return value_ != nullptr; }

  template <class T>
  bool Is() const {
    return type_ != nullptr && *type_ == typeid(T);
  }

  // The value when the message holds a T, otherwise null.
  template <class T>
  const T* As() const {
    return Is<T>() ? static_cast<const T*>(value_.get()) : nullptr;
  }

 private:
  const std::type_info* type_ = nullptr;
  std::shared_ptr<const void> value_;
};

// The terminal's size in cells, sent at start and on every change.
struct WindowSizeMsg {
  int Width = 0;
  int Height = 0;
};

// Asks the program to end; the Quit command yields it.
struct QuitMsg {};

}  // namespace term
