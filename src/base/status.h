#pragma once

#include <memory>
#include <string>
#include <utility>
#include <variant>

// Errors as values. A failed Status carries a French message and, when it was
// made with Wrap ("%w"), the cause it wraps. Callers put their own context in
// front of a message they pass on, separated by " : ".
class [[nodiscard]] Status {
 public:
  Status() = default;  // success

  static Status Error(std::string message) { return Status(std::move(message), nullptr); }
  // The message is `prefix` followed by the cause's message; the cause stays attached.
  static Status Wrap(std::string prefix, const Status& cause) {
    return Status(std::move(prefix) + cause.message(), std::make_shared<Status>(cause));
  }

  bool ok() const { return !failed_; }
  const std::string& message() const { return message_; }
  const Status* cause() const { return cause_.get(); }

 private:
  Status(std::string message, std::shared_ptr<const Status> cause)
      : failed_(true), message_(std::move(message)), cause_(std::move(cause)) {}

  bool failed_ = false;
  std::string message_;
  std::shared_ptr<const Status> cause_;
};

// A value or the Status of its failure; a small subset of std::expected.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}  // NOLINT: implicit like std::expected
  Result(Status error) : state_(std::move(error)) {}  // NOLINT

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Only meaningful when !has_value().
  const Status& error() const { return std::get<1>(state_); }
  // Success for a value, the error otherwise.
  Status status() const { return has_value() ? Status() : error(); }

 private:
  std::variant<T, Status> state_;
};
