#pragma once
// One move-only owner for every kind of C handle: descriptors, GObjects,
// curl and archive handles, X11 displays. `Release` runs once, on the last
// owner, unless the handle is `Empty`.
#include <type_traits>
#include <utility>

namespace veska::platform {

template <class T, auto Release, T Empty = T{}>
class Handle {
 public:
  Handle() = default;
  explicit Handle(T value) : value_(value) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : value_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  T get() const { return value_; }
  explicit operator bool() const { return value_ != Empty; }
  T operator->() const
    requires std::is_pointer_v<T>
  {
    return value_;
  }

  // Gives up ownership without releasing.
  T release() { return std::exchange(value_, Empty); }
  void reset(T value = Empty) {
    T old = std::exchange(value_, value);
    if (old != Empty) Release(old);
  }

 private:
  T value_ = Empty;
};

// A C object released by a function taking its pointer.
template <class T, auto Release>
using Owned = Handle<T*, Release, nullptr>;

}  // namespace veska::platform
