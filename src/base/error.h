// Errors as values: every fallible function returns an Error (empty means success) or a
// Result<T>. An Error carries a text, an optional cause (for "%s: %w" wrapping) and an
// optional typed payload that callers query with as<P>().
#pragma once

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vorn::base {

class [[nodiscard]] Error {
 public:
  // No error.
  Error() = default;
  // An error with the given text.
  explicit Error(std::string text);

  // An error with a text and a payload of any copyable type (the status of an API
  // refusal, a timeout marker, ...).
  template <class P>
  static Error with(P payload, std::string text) {
    Error e(std::move(text));
    e.impl_->payload = std::move(payload);
    return e;
  }

  // "context: cause" whose cause stays reachable through as<P>() and cause().
  static Error wrap(const Error& cause, std::string_view context);
  // The same with a payload of its own, found before the cause's.
  template <class P>
  static Error wrapWith(P payload, const Error& cause, std::string_view context) {
    Error e = wrap(cause, context);
    e.impl_->payload = std::move(payload);
    return e;
  }

  // The cause itself, its text unchanged, with a payload of its own found before the
  // cause's: for telling a case apart without changing what is printed.
  template <class P>
  static Error tag(P payload, const Error& cause) {
    Error e(cause.text());
    e.impl_->cause = std::make_shared<const Error>(cause);
    e.impl_->payload = std::move(payload);
    return e;
  }

  explicit operator bool() const { return impl_ != nullptr; }
  bool ok() const { return impl_ == nullptr; }

  // The text; "" for no error.
  const std::string& text() const;
  // The wrapped cause, or nullptr.
  const Error* cause() const { return impl_ ? impl_->cause.get() : nullptr; }

  // The first payload of type P along the chain of causes, or nullptr.
  template <class P>
  const P* as() const {
    for (const Error* e = this; e && e->impl_; e = e->cause()) {
      if (auto* p = std::any_cast<P>(&e->impl_->payload)) return p;
    }
    return nullptr;
  }
  template <class P>
  bool is() const {
    return as<P>() != nullptr;
  }

 private:
  struct Impl {
    std::string text;
    std::shared_ptr<const Error> cause;
    std::any payload;
  };
  std::shared_ptr<Impl> impl_;
};

// A refusal by the server: its HTTP status, machine word and message. The REST client and
// the session attachment both report refusals with this one payload (each in its own
// words), so that anyone reads the status the same way whoever refused: an attachment
// that gets a refused grant request ends instead of asking again.
struct Refusal {
  int Status = 0;
  std::string Code;
  std::string Message;
};

// Payloads of the context's errors, so that callers can tell cancellation apart.
struct Cancelled {};
struct DeadlineExceeded {};

// A value or an error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error err) : v_(std::in_place_index<1>, std::move(err)) {}
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::decay_t<U>, Error> &&
                                              !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The error; an empty Error when there is a value.
  Error error() const { return ok() ? Error() : std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace vorn::base

// Returns the error of an Error-valued expression from the enclosing function.
#define VORN_TRY(expr)                                            \
  do {                                                            \
    if (::vorn::base::Error vorn_err_ = (expr)) return vorn_err_; \
  } while (0)

// Evaluates a Result-valued expression: its value, or returns its error from the
// enclosing function.
#define VORN_TRY_VALUE(expr)                       \
  ({                                               \
    auto vorn_res_ = (expr);                       \
    if (!vorn_res_.ok()) return vorn_res_.error(); \
    std::move(vorn_res_).value();                  \
  })
