#include "utils/numpy_api.hpp"

#include <atomic>
#include <cstdlib>
#include <string>

#include "binding/errors.hpp"

namespace morva::py {
namespace {

using npy_intp = Py_intptr_t;

// Positions in NumPy's API table (stable across NumPy 1 and 2).
constexpr size_t kSlotArrayType = 2;
constexpr size_t kSlotNew = 93;
constexpr size_t kSlotSetBaseObject = 282;

// NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED | NPY_ARRAY_WRITEABLE
constexpr int kCArrayFlags = 0x0001 | 0x0100 | 0x0400;

using ArrayNew = PyObject* (*)(PyTypeObject*, int, const npy_intp*, int, const npy_intp*, void*, int, int,
                               PyObject*);
using SetBaseObject = int (*)(PyObject*, PyObject*);

// The API table, located once: the "multiarray" module of numpy._core (NumPy 2) or
// numpy.core (NumPy 1), chosen by NumPy's major version.
void** api_table() {
  // Atomic: the module runs without the interpreter lock on free-threaded builds. Two
  // threads racing here both find the same table.
  static std::atomic<void**> cached{nullptr};
  if (void** table = cached.load(std::memory_order_acquire)) return table;
  Ref numpy = check_new(PyImport_ImportModule("numpy"));
  Ref version = check_new(PyObject_GetAttrString(numpy.get(), "__version__"));
  const char* text = PyUnicode_AsUTF8(version.get());
  if (text == nullptr) throw ErrorAlreadySet{};
  const long major = std::strtol(text, nullptr, 10);
  const char* module_name = major >= 2 ? "numpy._core.multiarray" : "numpy.core.multiarray";
  Ref multiarray = check_new(PyImport_ImportModule(module_name));
  Ref capsule = check_new(PyObject_GetAttrString(multiarray.get(), "_ARRAY_API"));
  void* pointer = PyCapsule_GetPointer(capsule.get(), nullptr);
  if (pointer == nullptr) throw ErrorAlreadySet{};
  // The capsule lives as long as NumPy's extension module, which is never unloaded.
  auto* table = static_cast<void**>(pointer);
  cached.store(table, std::memory_order_release);
  return table;
}

void free_capsule_buffer(PyObject* capsule) {
  std::free(PyCapsule_GetPointer(capsule, "morva.buffer"));
}

}  // namespace

PyObject* array_taking_buffer(int type_num, size_t length, void* buffer) {
  std::unique_ptr<void, decltype(&std::free)> owned(buffer, &std::free);
  void** api = api_table();
  auto* array_type = static_cast<PyTypeObject*>(api[kSlotArrayType]);
  auto array_new = reinterpret_cast<ArrayNew>(api[kSlotNew]);
  auto set_base = reinterpret_cast<SetBaseObject>(api[kSlotSetBaseObject]);

  const npy_intp dims[1] = {static_cast<npy_intp>(length)};
  Ref array = check_new(array_new(array_type, 1, dims, type_num, nullptr, owned.get(), 0, kCArrayFlags, nullptr));
  // The capsule owns the buffer from here on; the array keeps the capsule as its base.
  PyObject* capsule = check(PyCapsule_New(owned.get(), "morva.buffer", &free_capsule_buffer));
  owned.release();
  check_status(set_base(array.get(), capsule));  // steals the capsule, also on failure
  return array.release();
}

}  // namespace morva::py
