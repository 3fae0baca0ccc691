// Module registration. Each binding source file registers the names it defines with a
// static registration; the module tree (module.cpp) adds them to their modules in the
// package's fixed order.
//
//   static const Signature kSig{"read_fasta", {"path"}, 1};
//   static PyObject* read_fasta(Args& a) { ... }
//   MORVA_REGISTER_FUNCTION("morva.utils", read_fasta, kSig, "read_fasta(path)\n--\n\n...");
//   MORVA_REGISTER_CLASS("morva.core", "EdgeStore", morva::EdgeStore);
//   MORVA_REGISTER_ENUM("morva.core", "INWeightType", inweight_type_enum());
#pragma once

#include <Python.h>

#include <functional>
#include <string>

#include "binding/classes.hpp"
#include "binding/enums.hpp"

namespace morva::py {

using Registrar = std::function<void(PyObject* module)>;

struct Registration {
  Registration(const char* module, const char* name, Registrar add);
};

// The registrar of `name` in `module`, or null when nothing registered it.
const Registrar* find_registration(const std::string& module, const std::string& name);

// Appends `name` to the module's __all__ (created when missing).
void append_to_all(PyObject* module, const char* name);
// Sets the attribute named by the class and appends the name to __all__.
void add_type(PyObject* module, PyTypeObject* type, const char* name);
// Creates a built-in function bound to the module, sets it, appends its name.
void add_function(PyObject* module, PyMethodDef* def);

}  // namespace morva::py

#define MORVA_REG_CAT2(a, b) a##b
#define MORVA_REG_CAT(a, b) MORVA_REG_CAT2(a, b)

#define MORVA_REGISTER_FUNCTION(module, fn, signature, doc)                                        \
  static PyMethodDef MORVA_REG_CAT(fn, _def) = {                                                   \
      #fn, morva::py::detail::as_cfunction(&morva::py::detail::static_with_args<&signature, &fn>), \
      METH_VARARGS | METH_KEYWORDS, doc};                                                          \
  static const morva::py::Registration MORVA_REG_CAT(fn, _registration)(                           \
      module, #fn, [](PyObject* m) { morva::py::add_function(m, &MORVA_REG_CAT(fn, _def)); })

#define MORVA_REGISTER_CLASS(module, name, T)                                                   \
  static const morva::py::Registration MORVA_REG_CAT(class_registration_, __LINE__)(           \
      module, name, [](PyObject* m) { morva::py::add_type(m, morva::py::Class<T>::type(), name); })

#define MORVA_REGISTER_ENUM(module, name, enum_class)                                           \
  static const morva::py::Registration MORVA_REG_CAT(enum_registration_, __LINE__)(            \
      module, name, [](PyObject* m) { morva::py::add_type(m, (enum_class).type(), name); })
