// A value, or the displayable text of why there is none: what a call that can fail gives back
// when it has something to give on success. Calls with nothing to give back answer a Status.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "base/status.h"

namespace cinderhold::base {

template <class T>
class [[nodiscard]] Result {
 public:
  // A value converts into a successful result, so `return value;` reads as it should.
  Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  static Result error(std::string message) { return Result(std::move(message), Failure{}); }
  // The failure of another call, passed on; `status` must not be a success.
  static Result error(const Status& status) { return error(status.message()); }

  bool is_ok() const { return value_.has_value(); }
  explicit operator bool() const { return is_ok(); }

  // The value; only on success.
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T& operator*() & { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

  // Empty on success.
  const std::string& message() const { return message_; }
  // Success, or the same failure, without the value.
  Status status() const { return is_ok() ? Status::ok() : Status::error(message_); }

 private:
  struct Failure {};
  Result(std::string message, Failure) : message_(std::move(message)) {}

  std::optional<T> value_;
  std::string message_;
};

}  // namespace cinderhold::base
