// Conversions between Python objects and native values, by the package's rules:
// - integers take ints or objects with __index__; unsigned 64-bit refuse negatives with the
//   interpreter's OverflowError; narrower widths say "out of range integral type conversion
//   attempted";
// - floats take anything the interpreter turns into a float; `float` is rounded to single
//   precision;
// - bool takes True/False and NumPy Boolean scalars;
// - std::string takes str (and subclasses) as UTF-8;
// - std::vector takes any sequence but str, item by item; std::tuple a tuple of that length;
// - std::optional takes None as absent.
// Refusals raise (throw) the Python exception; `Args` adds the "argument '{}': " prefix.
#pragma once

#include <Python.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "binding/errors.hpp"
#include "binding/ref.hpp"

namespace morva::py {

template <class T, class = void>
struct Convert;  // from_py(PyObject*) -> T ; to_py(const T&) -> new reference

template <class T>
T from_py(PyObject* o) {
  return Convert<T>::from_py(o);
}
template <class T>
PyObject* to_py(const T& value) {
  return Convert<T>::to_py(value);
}

// ---- integers ------------------------------------------------------------------------

namespace detail {
// The object as an int via __index__ (new reference); the interpreter's TypeError otherwise.
inline Ref as_index(PyObject* o) {
  if (PyLong_Check(o)) return Ref::borrow(o);
  return check_new(PyNumber_Index(o));
}
[[noreturn]] inline void out_of_range() {
  throw_error(PyExc_OverflowError, "out of range integral type conversion attempted");
}
}  // namespace detail

template <>
struct Convert<uint64_t> {
  static uint64_t from_py(PyObject* o) {
    Ref i = detail::as_index(o);
    unsigned long long v = PyLong_AsUnsignedLongLong(i.get());
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw ErrorAlreadySet{};
    return v;
  }
  static PyObject* to_py(uint64_t v) { return PyLong_FromUnsignedLongLong(v); }
};

template <>
struct Convert<int64_t> {
  static int64_t from_py(PyObject* o) {
    Ref i = detail::as_index(o);
    long long v = PyLong_AsLongLong(i.get());
    if (v == -1 && PyErr_Occurred()) throw ErrorAlreadySet{};
    return v;
  }
  static PyObject* to_py(int64_t v) { return PyLong_FromLongLong(v); }
};

// Narrow integers: read as a signed 64-bit value, then range-checked.
template <class T>
struct Convert<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                   (sizeof(T) < 8)>> {
  static T from_py(PyObject* o) {
    int64_t v = Convert<int64_t>::from_py(o);
    if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        v > static_cast<int64_t>(std::numeric_limits<T>::max()))
      detail::out_of_range();
    return static_cast<T>(v);
  }
  static PyObject* to_py(T v) {
    if constexpr (std::is_signed_v<T>) return PyLong_FromLongLong(v);
    else return PyLong_FromUnsignedLongLong(v);
  }
};

// ---- floats --------------------------------------------------------------------------

template <>
struct Convert<double> {
  static double from_py(PyObject* o) {
    if (PyFloat_CheckExact(o)) return PyFloat_AS_DOUBLE(o);
    double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) throw ErrorAlreadySet{};
    return v;
  }
  static PyObject* to_py(double v) { return PyFloat_FromDouble(v); }
};

template <>
struct Convert<float> {
  static float from_py(PyObject* o) { return static_cast<float>(Convert<double>::from_py(o)); }
  static PyObject* to_py(float v) { return PyFloat_FromDouble(static_cast<double>(v)); }
};

// ---- bool, text ----------------------------------------------------------------------

template <>
struct Convert<bool> {
  static bool from_py(PyObject* o);
  static PyObject* to_py(bool v) { return Py_NewRef(v ? Py_True : Py_False); }
};

template <>
struct Convert<std::string> {
  static std::string from_py(PyObject* o) {
    if (!PyUnicode_Check(o)) throw_not_instance(o, "str");
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(o, &size);
    if (data == nullptr) throw ErrorAlreadySet{};
    return std::string(data, static_cast<size_t>(size));
  }
  static PyObject* to_py(const std::string& v) {
    return PyUnicode_FromStringAndSize(v.data(), static_cast<Py_ssize_t>(v.size()));
  }
};

// ---- containers ----------------------------------------------------------------------

// Iterates a sequence argument (not str), calling `each(item)` in order. Refuses a str and
// non-sequences with the package's messages.
template <class F>
void for_each_in_sequence(PyObject* o, F&& each, size_t* size_hint = nullptr) {
  if (PyUnicode_Check(o)) throw_error(PyExc_TypeError, "a 'str' cannot be taken as a list of items");
  if (!PySequence_Check(o)) throw_not_instance(o, "Sequence");
  Py_ssize_t n = PySequence_Size(o);
  if (n < 0) PyErr_Clear();  // only a missed reservation
  if (size_hint) *size_hint = n < 0 ? 0 : static_cast<size_t>(n);
  Ref it = check_new(PyObject_GetIter(o));
  while (PyObject* raw = PyIter_Next(it.get())) {
    Ref item = Ref::steal(raw);
    each(item.get());
  }
  if (PyErr_Occurred()) throw ErrorAlreadySet{};
}

// Converts every item of a sequence (not str) with `convert`, in order.
template <class T, class F>
std::vector<T> collect_sequence(PyObject* o, F&& convert) {
  std::vector<T> out;
  size_t hint = 0;
  bool reserved = false;
  for_each_in_sequence(
      o,
      [&](PyObject* item) {
        if (!reserved) {
          out.reserve(hint);
          reserved = true;
        }
        out.push_back(convert(item));
      },
      &hint);
  return out;
}

template <class T>
struct Convert<std::vector<T>> {
  static std::vector<T> from_py(PyObject* o) { return collect_sequence<T>(o, &Convert<T>::from_py); }
  static PyObject* to_py(const std::vector<T>& v) {
    Ref list = check_new(PyList_New(static_cast<Py_ssize_t>(v.size())));
    for (size_t i = 0; i < v.size(); ++i)
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), check(Convert<T>::to_py(v[i])));
    return list.release();
  }
};

template <class... Ts>
struct Convert<std::tuple<Ts...>> {
  static std::tuple<Ts...> from_py(PyObject* o) {
    if (!PyTuple_Check(o)) throw_not_instance(o, "tuple");
    constexpr Py_ssize_t n = sizeof...(Ts);
    if (PyTuple_GET_SIZE(o) != n)
      throw_error(PyExc_TypeError, "expected tuple of length " + std::to_string(n) +
                                       ", but got tuple of length " + std::to_string(PyTuple_GET_SIZE(o)));
    return read(o, std::index_sequence_for<Ts...>{});
  }
  static PyObject* to_py(const std::tuple<Ts...>& v) {
    Ref t = check_new(PyTuple_New(sizeof...(Ts)));
    fill(t.get(), v, std::index_sequence_for<Ts...>{});
    return t.release();
  }

 private:
  template <size_t... I>
  static std::tuple<Ts...> read(PyObject* o, std::index_sequence<I...>) {
    // Braced initialisation keeps the items' order of conversion.
    return std::tuple<Ts...>{Convert<Ts>::from_py(PyTuple_GET_ITEM(o, I))...};
  }
  template <size_t... I>
  static void fill(PyObject* t, const std::tuple<Ts...>& v, std::index_sequence<I...>) {
    (PyTuple_SET_ITEM(t, I, check(Convert<Ts>::to_py(std::get<I>(v)))), ...);
  }
};

template <class A, class B>
struct Convert<std::pair<A, B>> {
  static PyObject* to_py(const std::pair<A, B>& v) {
    return Convert<std::tuple<A, B>>::to_py(std::tuple<A, B>(v.first, v.second));
  }
};

template <class T>
struct Convert<std::optional<T>> {
  static std::optional<T> from_py(PyObject* o) {
    if (o == Py_None) return std::nullopt;
    return Convert<T>::from_py(o);
  }
  static PyObject* to_py(const std::optional<T>& v) {
    return v ? Convert<T>::to_py(*v) : Py_NewRef(Py_None);
  }
};

// Python None, for functions without a result.
inline PyObject* none() { return Py_NewRef(Py_None); }

}  // namespace morva::py
