// Errors across the binding boundary.
//
// Binding code throws C++ exceptions; every entry point called by the interpreter runs
// its body through `guard`, which turns them into a Python exception and a null/-1 return:
// - ErrorAlreadySet: a CPython call failed and its exception is already set;
// - Exception: a Python exception of a given type with a message;
// - morva::InternalError (and any other C++ exception): the internal-error exception.
#pragma once

#include <Python.h>

#include <string>

#include "binding/ref.hpp"

namespace morva::py {

struct ErrorAlreadySet {};

struct Exception {
  PyObject* type;
  std::string message;
};

[[noreturn]] inline void throw_error(PyObject* type, std::string message) {
  throw Exception{type, std::move(message)};
}

// Throws ErrorAlreadySet when `o` is null; returns it otherwise.
inline PyObject* check(PyObject* o) {
  if (o == nullptr) throw ErrorAlreadySet{};
  return o;
}
inline Ref check_new(PyObject* o) { return Ref::steal(check(o)); }
inline void check_status(int status) {
  if (status < 0) throw ErrorAlreadySet{};
}

// Takes the pending exception as one normalised object (null when none), and sets it back.
Ref fetch_exception();
void restore_exception(Ref exception);

// The internal-error exception: a BaseException subclass that is not exported from any
// module, so `except Exception` does not catch it.
PyObject* internal_error_type();

// Sets the Python exception for the exception in flight. Call only inside a catch block.
void set_error_from_current_exception();

template <class R, class F>
R guard(R failure, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    set_error_from_current_exception();
    return failure;
  }
}

// "'{}' object is not an instance of '{}'" (or the None form) as a TypeError.
[[noreturn]] void throw_not_instance(PyObject* given, const char* expected);

// The __name__ of an object's type.
std::string type_name(PyObject* o);

}  // namespace morva::py
