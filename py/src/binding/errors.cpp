/*
 * Turns C++ exceptions thrown by binding code into the Python error indicator, and moves the
 * pending Python exception in and out as one object. set_error_from_current_exception rethrows the
 * exception in flight, and the first matching catch clause picks the Python type and message.
 * fetch_exception and restore_exception hide the CPython 3.12 switch to single-object exceptions.
 * type_name and throw_not_instance build TypeError messages.
 */
#include "binding/errors.hpp"

#include <exception>
#include <new>

#include "morva/core/errors.hpp"

namespace morva::py {

// Created on the first call and then kept in a function-local static. The type is added to no
// module, so it is never exported.
PyObject* internal_error_type() {
  static PyObject* type = PyErr_NewExceptionWithDoc(
      "morva.InternalError",
      "Raised when native code meets a violated precondition or an impossible state.",
      PyExc_BaseException, nullptr);
  return type;
}

void set_error_from_current_exception() {
  try {
    // Rethrowing the active exception lets the clauses below sort it by type. Clause order
    // matters: bad_alloc must come before the generic std::exception, or memory errors would
    // become internal errors.
    throw;
  } catch (const ErrorAlreadySet&) {
    // ErrorAlreadySet promises a pending indicator. If none is set, one is made here, so the null
    // or -1 return that guard gives never arrives without an exception.
    if (!PyErr_Occurred()) PyErr_SetString(internal_error_type(), "error indicator lost");
  } catch (const Exception& e) {
    // Messages may quote user text, NUL bytes included.
    PyObject* text = PyUnicode_DecodeUTF8(e.message.data(), static_cast<Py_ssize_t>(e.message.size()), "replace");
    // If decoding fails, the decode error is already pending and is left as the raised exception.
    if (text != nullptr) {
      PyErr_SetObject(e.type, text);
      Py_DECREF(text);
    }
  } catch (const morva::InternalError& e) {
    PyErr_SetString(internal_error_type(), e.what());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(internal_error_type(), e.what());
  } catch (...) {
    PyErr_SetString(internal_error_type(), "internal error");
  }
}

Ref fetch_exception() {
#if PY_VERSION_HEX >= 0x030C0000
  return Ref::steal(PyErr_GetRaisedException());
#else
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // No pending exception gives an empty Ref.
  if (type == nullptr) return Ref();
  PyErr_NormalizeException(&type, &value, &traceback);
  // The old API keeps the traceback apart from the value; attaching it here makes the one object
  // carry it, as in 3.12 and later.
  if (traceback != nullptr) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return Ref::steal(value);
#endif
}

void restore_exception(Ref exception) {
#if PY_VERSION_HEX >= 0x030C0000
  PyErr_SetRaisedException(exception.release());
#else
  PyObject* value = exception.release();
  PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(value))), value, PyException_GetTraceback(value));
#endif
}

std::string type_name(PyObject* o) {
  PyTypeObject* t = Py_TYPE(o);
  Ref name = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(t), "__name__"));
  if (name && PyUnicode_Check(name.get())) {
    if (const char* text = PyUnicode_AsUTF8(name.get())) return text;
  }
  PyErr_Clear();
  return t->tp_name;
}

void throw_not_instance(PyObject* given, const char* expected) {
  if (given == Py_None) throw_error(PyExc_TypeError, std::string("'None' is not an instance of '") + expected + "'");
  std::string message = "'";
  message += type_name(given);
  message += "' object is not an instance of '";
  message += expected;
  message += "'";
  throw_error(PyExc_TypeError, std::move(message));
}

}  // namespace morva::py
