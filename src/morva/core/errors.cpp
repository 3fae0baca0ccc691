/*
 * Writes a one-line report with thread id, source location and message to standard error, flushes
 * it, then throws InternalError.
 */
#include "morva/core/errors.hpp"

#include <cstdio>
#include <sstream>
#include <thread>

namespace morva {

void internal_error(const std::string& message, std::source_location where) {
  std::ostringstream thread;
  thread << std::this_thread::get_id();
  std::fprintf(stderr, "morva: internal error on thread %s at %s:%u (%s): %s\n", thread.str().c_str(),
               where.file_name(), static_cast<unsigned>(where.line()), where.function_name(),
               message.c_str());
  std::fflush(stderr);
  // An empty message still yields a non-empty exception text.
  throw InternalError(message.empty() ? std::string("internal error") : message);
}

}  // namespace morva
