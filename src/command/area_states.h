// The states of the areas, as the command bodies reach them: each area's
// state is one object of its own type, registered once at start-up, and a
// body asks for it by that type (`context.area<cloudqel::CloudState>()`).
// The table holds references only; the owner keeps the objects alive.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace zoz::command {

namespace detail {
// One address per type: the key of that type's entry.
template <class T>
inline constexpr char kAreaKey = 0;
}  // namespace detail

class AreaStates {
 public:
  static constexpr std::size_t kCapacity = 16;

  // Registers `state` as the state of type T. A second state of one type or
  // more than kCapacity states end the process: start-up meets them first.
  template <class T>
  AreaStates& add(T& state) {
    if (find<T>() != nullptr) refuse("two states of one type");
    if (count_ == kCapacity) refuse("more states than kCapacity");
    entries_[count_++] = Entry{&detail::kAreaKey<T>, &state};
    return *this;
  }

  // The state of type T, or null when none is registered.
  template <class T>
  T* find() const {
    for (std::size_t i = 0; i < count_; ++i) {
      if (entries_[i].key == &detail::kAreaKey<T>) return static_cast<T*>(entries_[i].state);
    }
    return nullptr;
  }

  // The state of type T. None registered is a programming error; it throws,
  // so the call that met it still gets its error answer.
  template <class T>
  T& get() const {
    if (T* state = find<T>()) return *state;
    throw std::logic_error("no area state of the requested type is registered");
  }

 private:
  struct Entry {
    const void* key = nullptr;
    void* state = nullptr;
  };

  [[noreturn]] static void refuse(const char* what) {
    std::fprintf(stderr, "bad area state table: %s\n", what);
    std::abort();
  }

  std::array<Entry, kCapacity> entries_{};
  std::size_t count_ = 0;
};

}  // namespace zoz::command
