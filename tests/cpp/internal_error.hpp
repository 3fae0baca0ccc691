// Runs a body that should raise an internal error and returns its message.
#pragma once

#include <string>

#include "core/errors.hpp"

template <class Body>
std::string internal_error_of(Body&& body) {
  try {
    body();
  } catch (const morva::InternalError& e) {
    return e.what();
  }
  return "<no internal error>";
}
