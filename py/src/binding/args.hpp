// Argument tables and parsing.
//
// A `Signature` is the static table of one callable: its full name as shown in messages
// ("exact_edges()" is built from "exact_edges", "EdgeStore.__new__()" from
// "EdgeStore.__new__"), the positional-or-keyword parameters, how many of them are
// required, the keyword-only parameters, and whether extra positional/keyword arguments
// are collected. `Args` binds one call's arguments to it with the interpreter's messages
// and converts parameters on request, prefixing TypeErrors with "argument '{}': ".
#pragma once

#include <Python.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "binding/convert.hpp"

namespace morva::py {

struct Signature {
  const char* name;  // "func" or "Class.method"
  std::vector<const char*> params;
  size_t required = 0;
  std::vector<const char*> keyword_only = {};
  bool extra_args = false;
  bool extra_kwargs = false;
};

class Args {
 public:
  // Binds `args` (a tuple) and `kwargs` (a dict or null); raises the interpreter's TypeErrors.
  // `method`, when given, replaces the method part of the table's name in messages (one
  // table serves both "Class.call" and "Class.__call__").
  Args(const Signature& sig, PyObject* args, PyObject* kwargs, const char* method = nullptr);

  // Parameter i (positional ones first, then keyword-only), or null when not given.
  PyObject* raw(size_t i) const { return values_[i]; }
  bool given(size_t i) const { return values_[i] != nullptr; }

  // Converts parameter i; it must be required or given.
  template <class T>
  T get(size_t i) const {
    return convert<T>(i, [&](PyObject* o) { return from_py<T>(o); });
  }
  // Converts parameter i, or returns `fallback` when it was not given.
  template <class T>
  T get(size_t i, T fallback) const {
    if (!given(i)) return fallback;
    return get<T>(i);
  }
  // Converts parameter i with a custom conversion, under the same error prefix.
  template <class T, class F>
  T convert(size_t i, F&& conversion) const {
    try {
      return conversion(values_[i]);
    } catch (...) {
      rethrow_with_argument_name(i);
    }
  }

  // The collected surplus positional arguments (a tuple, possibly empty) and keywords
  // (a dict, or null when there are none).
  PyObject* extra_args() const { return extra_args_.get(); }
  PyObject* extra_kwargs() const { return extra_kwargs_.get(); }

 private:
  [[noreturn]] void rethrow_with_argument_name(size_t i) const;
  const Signature& sig_;
  std::vector<PyObject*> values_;  // borrowed from the call
  Ref extra_args_;
  Ref extra_kwargs_;
};

}  // namespace morva::py
