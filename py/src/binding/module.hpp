// Module registration. Each binding source file registers the names it defines with a
// static registration; the module tree (module.cpp) adds them to their modules in the
// package's fixed order. The registrations also describe the package's API (names,
// declarations, docs) for the type-stub generator (api_description.cpp).
//
//   const Signature kReadFasta{"read_fasta", {{"path", "str"}}, "builtins.list[tuple[str, str]]", "Read ..."};
//   PyObject* read_fasta(Args& a) { ... }
//   MORVA_REGISTER_FUNCTION("morva.utils", read_fasta, kReadFasta);
//   MORVA_REGISTER_CLASS("morva.core", "EdgeStore", morva::EdgeStore);
//   MORVA_REGISTER_ENUM("morva.core", "INWeightType", inweight_type_enum());
#pragma once

#include <Python.h>

#include <functional>
#include <string>
#include <vector>

#include "binding/classes.hpp"
#include "binding/enums.hpp"

namespace morva::py {

using Registrar = std::function<void(PyObject* module)>;

// What a registered name is, for the API description: one of the three is set.
struct ApiEntry {
  const Signature* function = nullptr;
  ClassDescription (*describe_class)() = nullptr;
  EnumClassRef enumeration = nullptr;
};

struct Registration {
  Registration(const char* module, const char* name, Registrar add, ApiEntry entry);
};

// The registrar of `name` in `module`, or null when nothing registered it.
const Registrar* find_registration(const std::string& module, const std::string& name);

// Every registration as (module, name, entry), ordered by module and name.
struct RegisteredName {
  std::string module;
  std::string name;
  ApiEntry entry;
};
std::vector<RegisteredName> registered_names();

// Appends `name` to the module's __all__ (created when missing).
void append_to_all(PyObject* module, const char* name);
// Sets the attribute named by the class and appends the name to __all__.
void add_type(PyObject* module, PyTypeObject* type, const char* name);
// Creates a built-in function bound to the module, sets it, appends its name.
void add_function(PyObject* module, PyMethodDef* def);

}  // namespace morva::py

#define MORVA_REG_CAT2(a, b) a##b
#define MORVA_REG_CAT(a, b) MORVA_REG_CAT2(a, b)

#define MORVA_REGISTER_FUNCTION(module, fn, signature)                                                 \
  static const morva::py::Registration MORVA_REG_CAT(fn, _registration)(                                \
      module, #fn,                                                                                      \
      [](PyObject* m) {                                                                                 \
        static const std::string doc = (signature).doc_string(morva::py::CallKind::Function);          \
        static PyMethodDef def = {                                                                      \
            #fn, morva::py::detail::as_cfunction(&morva::py::detail::static_with_args<&signature, &fn>), \
            METH_VARARGS | METH_KEYWORDS, doc.c_str()};                                                 \
        morva::py::add_function(m, &def);                                                               \
      },                                                                                                \
      morva::py::ApiEntry{.function = &(signature)})

#define MORVA_REGISTER_CLASS(module, name, T)                                                   \
  static const morva::py::Registration MORVA_REG_CAT(class_registration_, __LINE__)(           \
      module, name, [](PyObject* m) { morva::py::add_type(m, morva::py::Class<T>::type(), name); }, \
      morva::py::ApiEntry{.describe_class = &morva::py::Class<T>::describe})

#define MORVA_REGISTER_ENUM(module, name, enum_class)                                           \
  static const morva::py::Registration MORVA_REG_CAT(enum_registration_, __LINE__)(            \
      module, name, [](PyObject* m) { morva::py::add_type(m, (enum_class).type(), name); },    \
      morva::py::ApiEntry{.enumeration = []() -> morva::py::EnumClass& { return enum_class; }})
