#pragma once
// A value or one error text. Every fallible operation of the core answers one of these;
// the IPC entry points hand the text to the front end unchanged.
#include <string>
#include <utility>
#include <variant>

namespace thelib {

struct Error {
  std::string message;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(v_).message; }
  Error take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error.message)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& error() const { return error_; }
  Error take_error() && { return Error{std::move(error_)}; }

 private:
  std::string error_;
  bool ok_ = true;
};

using Status = Result<void>;

}  // namespace thelib

// Early return of a failed Result's error from a function that answers another Result.
#define QM_TRY_ASSIGN(var, expr)                          \
  auto var##_result_ = (expr);                            \
  if (!var##_result_.ok()) return std::move(var##_result_).take_error(); \
  auto var = std::move(var##_result_).value()

#define QM_TRY(expr)                                      \
  do {                                                    \
    auto qm_try_result_ = (expr);                         \
    if (!qm_try_result_.ok()) return std::move(qm_try_result_).take_error(); \
  } while (0)
