// The entry point and the tree of seven modules. Each module's execution step adds its
// names in the fixed order below; submodules are created and executed once per process
// and published in sys.modules by the top module.
#include <Python.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "binding/module.hpp"
#include "morva/core/errors.hpp"

namespace morva::py {
namespace {

// With submodule null, name is looked up among the module's registrations; with submodule set, the
// child is attached under the last part of its own module name, so name is only a label.
struct Entry {
  const char* name;
  PyModuleDef* submodule = nullptr;  // set for submodules
};

// Declared ahead because the slot arrays below take their addresses before the bodies appear.
int exec_core(PyObject* m);
int exec_utils(PyObject* m);
int exec_kernels(PyObject* m);
int exec_alignments(PyObject* m);
int exec_molecules(PyObject* m);
int exec_structures(PyObject* m);
int exec_top(PyObject* m);

// Slots: the execution step, and the declaration that the interpreter lock is not needed.
#ifdef Py_mod_gil
#define MORVA_MODULE_SLOTS(exec) \
  {{Py_mod_exec, reinterpret_cast<void*>(exec)}, {Py_mod_gil, Py_MOD_GIL_NOT_USED}, {0, nullptr}}
#else
#define MORVA_MODULE_SLOTS(exec) {{Py_mod_exec, reinterpret_cast<void*>(exec)}, {0, nullptr}}
#endif

// top_slots runs when the import system builds the module from PyModuleDef_Init; the other six run
// only through PyModule_ExecDef in submodule.
PyModuleDef_Slot top_slots[] = MORVA_MODULE_SLOTS(exec_top);
PyModuleDef_Slot core_slots[] = MORVA_MODULE_SLOTS(exec_core);
PyModuleDef_Slot utils_slots[] = MORVA_MODULE_SLOTS(exec_utils);
PyModuleDef_Slot kernels_slots[] = MORVA_MODULE_SLOTS(exec_kernels);
PyModuleDef_Slot alignments_slots[] = MORVA_MODULE_SLOTS(exec_alignments);
PyModuleDef_Slot molecules_slots[] = MORVA_MODULE_SLOTS(exec_molecules);
PyModuleDef_Slot structures_slots[] = MORVA_MODULE_SLOTS(exec_structures);

// m_size 0 means no per-module state; there is no method table and no traverse, clear or free
// hook, so every name comes from the execution slot.
#define MORVA_MODULE_DEF(name, slots) {PyModuleDef_HEAD_INIT, name, "", 0, nullptr, slots, nullptr, nullptr, nullptr}
PyModuleDef top_def = MORVA_MODULE_DEF("morva", top_slots);
PyModuleDef core_def = MORVA_MODULE_DEF("morva.core", core_slots);
PyModuleDef utils_def = MORVA_MODULE_DEF("morva.utils", utils_slots);
PyModuleDef kernels_def = MORVA_MODULE_DEF("morva.kernels", kernels_slots);
PyModuleDef alignments_def = MORVA_MODULE_DEF("morva.kernels.alignments", alignments_slots);
PyModuleDef molecules_def = MORVA_MODULE_DEF("morva.kernels.molecules", molecules_slots);
PyModuleDef structures_def = MORVA_MODULE_DEF("morva.kernels.structures", structures_slots);

// Bookkeeping per submodule definition: the interpreter that first created it, and the
// module object, created once per process.
struct SubmoduleCell {
  PyModuleDef* def;
  // -1 means unclaimed; interpreter IDs are never negative, so the first caller's ID always
  // replaces it.
  std::atomic<int64_t> interpreter{-1};
  PyObject* module = nullptr;
};
// top_def has no cell, so passing it to submodule ends in internal_error.
SubmoduleCell cells[] = {{&core_def},       {&utils_def},     {&kernels_def},
                         {&alignments_def}, {&molecules_def}, {&structures_def}};

SubmoduleCell& cell_of(PyModuleDef* def) {
  for (SubmoduleCell& c : cells)
    if (c.def == def) return c;
  internal_error("unknown submodule definition");
}

PyObject* submodule(PyModuleDef* def) {
  SubmoduleCell& cell = cell_of(def);
  int64_t here = PyInterpreterState_GetID(PyInterpreterState_Get());
  // On failure the compare-exchange loads the owner into expected, so the call goes on only when
  // the owner is this interpreter.
  int64_t expected = -1;
  if (!cell.interpreter.compare_exchange_strong(expected, here) && expected != here)
    throw_error(PyExc_ImportError, "morva does not support subinterpreters: it was imported by another interpreter of this process");
  // A module whose execution succeeded is cached and never executed again.
  if (cell.module != nullptr) return cell.module;
  // PyModule_FromDefAndSpec takes the module name from the spec's name attribute, so a
  // types.SimpleNamespace carrying name=def->m_name is enough: core_def gives morva.core.
  Ref types = check_new(PyImport_ImportModule("types"));
  Ref ns_type = check_new(PyObject_GetAttrString(types.get(), "SimpleNamespace"));
  Ref kwargs = check_new(PyDict_New());
  Ref name = check_new(PyUnicode_FromString(def->m_name));
  check_status(PyDict_SetItemString(kwargs.get(), "name", name.get()));
  Ref empty = check_new(PyTuple_New(0));
  Ref spec = check_new(PyObject_Call(ns_type.get(), empty.get(), kwargs.get()));
  Ref module = check_new(PyModule_FromDefAndSpec(def, spec.get()));
  // For kernels_def this runs exec_kernels, which builds its three children through submodule
  // before returning.
  check_status(PyModule_ExecDef(module.get(), def));
  if (!PyModule_Check(module.get())) throw_error(PyExc_TypeError, "submodule creation did not give a module");
  // The cell keeps the only reference for good, so the module lives until the process ends.
  cell.module = module.release();
  return cell.module;
}

void add_submodule(PyObject* parent, PyModuleDef* def) {
  PyObject* child = submodule(def);
  const char* full = PyModule_GetName(child);
  if (full == nullptr) throw ErrorAlreadySet{};
  const char* dot = std::strrchr(full, '.');
  // morva.kernels.alignments becomes the attribute alignments on kernels; a dotless name is used
  // whole.
  const char* attr = dot ? dot + 1 : full;
  check_status(PyObject_SetAttrString(parent, attr, child));
  append_to_all(parent, attr);
}

// Adds the entries in order. The list and the registrations must match exactly: a listed
// name nobody registered, or a registration the list leaves out, fails the import.
int run_entries(PyObject* m, const char* module_name, std::vector<Entry> entries) {
  return guard<int>(-1, [&] {
    // Only plain entries count as listed; a submodule entry's name never matches a registration.
    auto listed = [&](const std::string& name) {
      for (const Entry& e : entries)
        if (e.submodule == nullptr && name == e.name) return true;
      return false;
    };
    // Runs before anything is added: a registration left out of the list fails the import with the
    // module still empty.
    for (const RegisteredName& r : registered_names())
      if (r.module == module_name && !listed(r.name))
        throw_error(PyExc_ImportError, std::string(module_name) + "." + r.name + " is registered but not listed");
    // Added in list order; a listed name without a registration fails after the earlier entries
    // are already added.
    for (const Entry& e : entries) {
      if (e.submodule != nullptr) {
        add_submodule(m, e.submodule);
        continue;
      }
      const Registrar* add = find_registration(module_name, e.name);
      if (add == nullptr)
        throw_error(PyExc_ImportError, std::string(module_name) + "." + e.name + " is listed but not registered");
      (*add)(m);
    }
    return 0;
  });
}

int exec_core(PyObject* m) {
  return run_entries(m, "morva.core",
                     {{"HNSWState"}, {"HNSWConfig"}, {"HNSWIndex"}, {"exact_edges"}, {"exact_nearest_neighbors"},
                      {"CsrGraph"}, {"LeidenObjective"}, {"INWeightType"}, {"find_communities"}, {"EdgeStore"},
                      {"EdgeStoreIter"}, {"partition"}, {"find_components"}});
}
int exec_utils(PyObject* m) {
  return run_entries(m, "morva.utils",
                     {{"BitFingerprint"}, {"RealFingerprint"}, {"PdbStructure"}, {"read_fasta"}, {"largest_cluster"}});
}
int exec_kernels(PyObject* m) {
  return run_entries(m, "morva.kernels",
                     {{"KernelVariant"},
                      {"molecules", &molecules_def},
                      {"alignments", &alignments_def},
                      {"structures", &structures_def},
                      {"zip_kernel"}});
}
int exec_alignments(PyObject* m) {
  return run_entries(m, "morva.kernels.alignments",
                     {{"GlobalAligner"}, {"LocalAligner"}, {"ScoringMatrix"}, {"GlobalIdentityMode"},
                      {"VectorizationStrategy"}, {"DatatypeWidth"}, {"CoverageMode"}, {"LocalIdentityMode"}});
}
int exec_molecules(PyObject* m) { return run_entries(m, "morva.kernels.molecules", {{"TanimotoBit"}, {"TanimotoReal"}}); }
int exec_structures(PyObject* m) { return run_entries(m, "morva.kernels.structures", {{"USAlignKernel"}, {"NormMode"}}); }

// Attaches core, utils and kernels (which brings its three children), then stores all six under
// their dotted names in sys.modules, where a later import of morva.kernels.molecules finds them.
int exec_top(PyObject* m) {
  return guard<int>(-1, [&] {
    add_submodule(m, &core_def);
    add_submodule(m, &utils_def);
    add_submodule(m, &kernels_def);
    Ref sys = check_new(PyImport_ImportModule("sys"));
    Ref modules = check_new(PyObject_GetAttrString(sys.get(), "modules"));
    auto publish = [&](PyObject* owner, const char* attr, const char* dotted) {
      Ref child = check_new(PyObject_GetAttrString(owner, attr));
      check_status(PyObject_SetItem(modules.get(), Ref::steal(check(PyUnicode_FromString(dotted))).get(), child.get()));
      return child;
    };
    publish(m, "core", "morva.core");
    publish(m, "utils", "morva.utils");
    Ref kernels = check_new(PyObject_GetAttrString(m, "kernels"));
    Ref alignments = check_new(PyObject_GetAttrString(kernels.get(), "alignments"));
    // kernels is stored directly because it is kept as the owner of molecules and structures
    // below.
    check_status(PyDict_SetItemString(modules.get(), "morva.kernels", kernels.get()));
    check_status(PyDict_SetItemString(modules.get(), "morva.kernels.alignments", alignments.get()));
    publish(kernels.get(), "molecules", "morva.kernels.molecules");
    publish(kernels.get(), "structures", "morva.kernels.structures");
    return 0;
  });
}

}  // namespace
}  // namespace morva::py

// No module exists yet: the import system creates it from top_def and then runs exec_top.
PyMODINIT_FUNC PyInit_morva() { return PyModuleDef_Init(&morva::py::top_def); }
