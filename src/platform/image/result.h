// A value or the text of the error that prevented it. Codecs report failure
// this way; no exception crosses a module boundary.
#pragma once

#include <optional>
#include <utility>

namespace r1k {

struct Error {
  const char* text;
};

template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : error_(error.text) {}    // NOLINT: implicit by design

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T&& take() { return std::move(*value_); }
  // The error text; null when the result holds a value.
  const char* error() const { return error_; }

 private:
  std::optional<T> value_;
  const char* error_ = nullptr;
};

}  // namespace r1k
