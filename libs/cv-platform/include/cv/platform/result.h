// cv::Result<T, E>: the one success-or-failure value every fallible operation
// of the project returns. It holds either a T or an E (the subsystem's error,
// whose text is the user-facing sentence). Plain value type; thread-safety is
// that of T and E.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace cv {

// Wraps an error so that Result<E, E> and conversions stay unambiguous.
template <class E>
struct Err {
  E error;
};

template <class E>
Err<std::decay_t<E>> err(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}

// The value of a Result<void, E> that succeeded.
struct Ok {};

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(const T& v) : v_(std::in_place_index<0>, v) {}
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::decay_t<U>, Result> &&
                                              !std::is_same_v<std::decay_t<U>, T>>>
  Result(U&& v) : v_(std::in_place_index<0>, T(std::forward<U>(v))) {}
  template <class F>
  Result(Err<F> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }

  E& error() & { assert(!ok()); return std::get<1>(v_); }
  const E& error() const& { assert(!ok()); return std::get<1>(v_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? value() : T(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  Result(Ok) {}
  template <class F>
  Result(Err<F> e) : e_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool ok() const { return e_.index() == 0; }
  explicit operator bool() const { return ok(); }
  void value() const { assert(ok()); }
  E& error() & { assert(!ok()); return std::get<1>(e_); }
  const E& error() const& { assert(!ok()); return std::get<1>(e_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(e_)); }

 private:
  std::variant<std::monostate, E> e_;
};

}  // namespace cv

// Propagates the error of a Result expression out of the enclosing function,
// which must return a Result with a compatible error type.
#define CV_TRY(expr)                                   \
  do {                                                 \
    auto&& cv_try_r_ = (expr);                         \
    if (!cv_try_r_.ok())                               \
      return ::cv::err(std::move(cv_try_r_).error());  \
  } while (0)

// Binds the value of a Result expression to `var`, or returns its error.
#define CV_TRY_ASSIGN(var, expr) CV_TRY_ASSIGN_IMPL_(var, expr, CV_TRY_CAT_(cv_try_v_, __LINE__))
#define CV_TRY_CAT2_(a, b) a##b
#define CV_TRY_CAT_(a, b) CV_TRY_CAT2_(a, b)
#define CV_TRY_ASSIGN_IMPL_(var, expr, tmp)          \
  auto tmp = (expr);                                 \
  if (!tmp.ok()) return ::cv::err(std::move(tmp).error()); \
  var = std::move(tmp).value()
