// Errors as values: a failure carries the complete message for the user and what kind of
// failure it was, which callers decide by (the text is for people).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace plat {

enum class errKind {
  failed,       // anything not told apart below
  io,           // a file or system call failed
  damaged,      // a record was there but could not be decoded
  refused,      // the site answered, and did not take the request
  unreachable,  // the site could not be reached, or its reply did not come
  cut,          // the request went out whole but its reply did not come: it may be taken
  tooLarge,     // more than a bound allows
  memory,       // not enough memory
};

struct Err {
  std::string text;
  errKind kind = errKind::failed;
};

// A value or an error. Result<void> is "an error or none".
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Err e) : v_(std::move(e)) {}        // NOLINT
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const std::string& error() const { return std::get<1>(v_).text; }
  errKind kind() const { return std::get<1>(v_).kind; }
  const Err& err() const { return std::get<1>(v_); }

 private:
  std::variant<T, Err> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Err e) : e_(std::move(e)) {}  // NOLINT
  bool ok() const { return !e_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return e_->text; }
  errKind kind() const { return e_->kind; }
  const Err& err() const { return *e_; }

 private:
  std::optional<Err> e_;
};

using Status = Result<void>;

}  // namespace plat
