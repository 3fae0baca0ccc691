/*
 * Keeps a process-wide table of registrations keyed by (module, name) and attaches registered
 * names to modules. Registration constructors fill the table during static initialisation.
 * find_registration hands out a name's registrar, and registered_names lists every entry for the
 * API description. append_to_all, add_type and add_function set an attribute on a module and
 * record its name in __all__.
 */
#include "binding/module.hpp"

#include <map>
#include <utility>

#include "morva/core/errors.hpp"

namespace morva::py {
namespace {

struct Registered {
  Registrar add;
  ApiEntry entry;
};

std::map<std::pair<std::string, std::string>, Registered>& registry() {
  // A function-local static exists before any Registration constructor in another file uses it,
  // whatever the static initialisation order.
  static std::map<std::pair<std::string, std::string>, Registered> all;
  return all;
}

}  // namespace

Registration::Registration(const char* module, const char* name, Registrar add, ApiEntry entry) {
  // A second registration of the same (module, name) replaces the first.
  registry()[{module, name}] = Registered{std::move(add), entry};
}

const Registrar* find_registration(const std::string& module, const std::string& name) {
  auto it = registry().find({module, name});
  return it == registry().end() ? nullptr : &it->second.add;
}

std::vector<RegisteredName> registered_names() {
  std::vector<RegisteredName> out;
  // std::map iterates its keys in sorted order, so the entries come ordered by module, then by
  // name.
  for (const auto& [key, value] : registry()) out.push_back({key.first, key.second, value.entry});
  return out;
}

void append_to_all(PyObject* module, const char* name) {
  Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    // Only a missing attribute starts a new list; any other lookup failure propagates with its
    // indicator set.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw ErrorAlreadySet{};
    PyErr_Clear();
    all = check_new(PyList_New(0));
    check_status(PyObject_SetAttrString(module, "__all__", all.get()));
  }
  if (!PyList_Check(all.get())) throw_error(PyExc_TypeError, "__all__ must be a list");
  Ref text = check_new(PyUnicode_FromString(name));
  if (PyList_Append(all.get(), text.get()) < 0) {
    PyErr_Clear();
    internal_error("could not append __name__ to __all__");
  }
}

void add_type(PyObject* module, PyTypeObject* type, const char* name) {
  check_status(PyObject_SetAttrString(module, name, reinterpret_cast<PyObject*>(type)));
  append_to_all(module, name);
}

void add_function(PyObject* module, PyMethodDef* def) {
  Ref module_name = check_new(PyModule_GetNameObject(module));
  Ref fn = check_new(PyCFunction_NewEx(def, module, module_name.get()));
  // The name is read back from the new function object, so the attribute and the __all__ entry use
  // the name in the PyMethodDef.
  Ref name = check_new(PyObject_GetAttrString(fn.get(), "__name__"));
  check_status(PyObject_SetAttr(module, name.get(), fn.get()));
  const char* text = PyUnicode_AsUTF8(name.get());
  if (text == nullptr) throw ErrorAlreadySet{};
  append_to_all(module, text);
}

}  // namespace morva::py
