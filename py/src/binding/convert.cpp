/*
 * Converts a Python object to bool: True and False map directly, a NumPy bool_ or bool scalar goes
 * through its type's nb_bool slot, and anything else is refused as not a bool.
 */
#include "binding/convert.hpp"

#include <cstring>

namespace morva::py {

bool Convert<bool>::from_py(PyObject* o) {
  if (o == Py_True) return true;
  if (o == Py_False) return false;
  // NumPy Boolean scalars (numpy.bool_ / numpy.bool) convert through their truth value.
  PyTypeObject* t = Py_TYPE(o);
  Ref module = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(t), "__module__"));
  // A type without a readable __module__ is simply not from NumPy, so its lookup error is dropped.
  if (!module) PyErr_Clear();
  bool from_numpy = module && PyUnicode_Check(module.get()) &&
                    PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0;
  std::string name = type_name(o);
  if (from_numpy && (name == "bool_" || name == "bool")) {
    if (t->tp_as_number == nullptr || t->tp_as_number->nb_bool == nullptr)
      throw_error(PyExc_TypeError, "object of type '" + std::string(t->tp_name) +
                                       "' does not define a '__bool__' conversion");
    int truth = t->tp_as_number->nb_bool(o);
    if (truth < 0) throw ErrorAlreadySet{};
    return truth != 0;
  }
  throw_not_instance(o, "bool");
}

}  // namespace morva::py
