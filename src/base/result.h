#pragma once
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace veska {

// The error side of a Result: a human-readable text that reaches the page as
// is, and the operating system's error number when the system gave the error
// (0 otherwise), so callers decide by the number rather than by the text.
struct Error {
  std::string message;
  int os_code = 0;
};

struct Unit {};

// A value or an error text. Command bodies and fallible helpers return this.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(data_).message; }
  int os_code() const { return std::get<1>(data_).os_code; }
  Error take_error() && { return std::get<1>(std::move(data_)); }

 private:
  std::variant<T, Error> data_;
};

using Status = Result<Unit>;

inline Error make_error(std::string message) { return Error{std::move(message)}; }
inline Status ok_status() { return Unit{}; }

}  // namespace veska
