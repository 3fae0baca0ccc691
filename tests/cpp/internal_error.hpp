// Runs a body that should raise an internal error and returns its message. The report
// (and any complaint the alignment library prints) is kept off the test output.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "morva/core/errors.hpp"

template <class Body>
std::string internal_error_of(Body&& body) {
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int devnull = open("/dev/null", O_WRONLY);
  dup2(devnull, STDERR_FILENO);
  close(devnull);
  std::string message = "<no internal error>";
  try {
    body();
  } catch (const morva::InternalError& e) {
    message = e.what();
  }
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  return message;
}
