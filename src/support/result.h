// A value or the error that took its place: the return type of every
// operation that can fail without throwing.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace zoz::support {

struct CommandError;

// Wraps an error so that it converts into any Result, also where the value
// and error types could be built from the same argument.
template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
  return {std::forward<E>(error)};
}

template <class T, class E = CommandError>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  // When the value and the error have one type, a plain value is a value and
  // an error must be wrapped by fail().
  template <class U = T, std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::decay_t<U>, Result> &&
                                              (std::is_same_v<T, E> ||
                                               !std::is_same_v<std::decay_t<U>, E>),
                                          int> = 0>
  Result(U&& value) : data_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(const E& error)
    requires(!std::is_same_v<T, E>)
      : data_(std::in_place_index<1>, error) {}
  Result(E&& error)
    requires(!std::is_same_v<T, E>)
      : data_(std::in_place_index<1>, std::move(error)) {}
  template <class G, std::enable_if_t<std::is_constructible_v<E, G&&>, int> = 0>
  Result(Failure<G>&& failure) : data_(std::in_place_index<1>, std::move(failure.error)) {}

  bool has_value() const { return data_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return *std::get_if<0>(&checked(0)); }
  const T& value() const& { return *std::get_if<0>(&checked(0)); }
  T&& value() && { return std::move(*std::get_if<0>(&checked(0))); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return *std::get_if<1>(&checked(1)); }
  const E& error() const& { return *std::get_if<1>(&checked(1)); }
  E&& error() && { return std::move(*std::get_if<1>(&checked(1))); }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E>& checked(std::size_t index) {
    assert(data_.index() == index);
    (void)index;
    return data_;
  }
  const std::variant<T, E>& checked(std::size_t index) const {
    assert(data_.index() == index);
    (void)index;
    return data_;
  }

  std::variant<T, E> data_;
};

// Success without a value.
struct Ok {};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  Result(Ok) {}
  Result(const E& error) : error_(error), failed_(true) {}
  Result(E&& error) : error_(std::move(error)), failed_(true) {}
  template <class G, std::enable_if_t<std::is_constructible_v<E, G&&>, int> = 0>
  Result(Failure<G>&& failure) : error_(std::move(failure.error)), failed_(true) {}

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return !failed_; }
  E& error() & { return error_; }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_{};
  bool failed_ = false;
};

}  // namespace zoz::support
