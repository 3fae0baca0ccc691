// Result of a core operation that can fail in an ordinary way: a value, or an error whose
// text is the user-facing message. The binding maps each operation's error to one Python
// exception type.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "morva/core/errors.hpp"

namespace morva {

struct Error {
  std::string message;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // On a named result these hand out references into it; on a temporary they move the
  // content out, so no reference can outlive the result it points into.
  T& value() & {
    require(ok(), "called value() on an error result");
    return std::get<0>(state_);
  }
  const T& value() const& {
    require(ok(), "called value() on an error result");
    return std::get<0>(state_);
  }
  T value() && {
    require(ok(), "called value() on an error result");
    return std::move(std::get<0>(state_));
  }
  T value() const&& = delete;

  const std::string& error() const& {
    require(!ok(), "called error() on a successful result");
    return std::get<1>(state_).message;
  }
  std::string error() && {
    require(!ok(), "called error() on a successful result");
    return std::move(std::get<1>(state_).message);
  }
  std::string error() const&& = delete;

 private:
  std::variant<T, Error> state_;
};

struct Unit {};
using Status = Result<Unit>;
inline Status success() { return Unit{}; }

}  // namespace morva
