// Internal errors: violated preconditions and impossible states.
//
// They are not error results. Raising one writes a report (thread, source location,
// message) to standard error and throws `InternalError`; worker pools carry it back to
// the calling thread and the binding turns it into its internal-error exception.
#pragma once

#include <source_location>
#include <stdexcept>
#include <string>

namespace morva {

class InternalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reports and throws. The text is what Python sees as the exception message.
[[noreturn]] void internal_error(const std::string& message,
                                 std::source_location where = std::source_location::current());

// Precondition check that stays on in release builds.
inline void require(bool condition, const char* message,
                    std::source_location where = std::source_location::current()) {
  if (!condition) [[unlikely]] internal_error(message, where);
}

}  // namespace morva
