// The kernel dispatch of the entry points that take a KernelVariant: the variant selects
// one of five arms; the arm's Python kernel class is called with the call's extra
// arguments, the native kernel is copied out of the new object, and the body runs with
// that kernel and a converter from data lists to owned arrays of the arm's item type.
//
//   return instantiate_kernel<PyObject*>(variant, a.extra_args(), a.extra_kwargs(),
//                             [&](const auto& kernel, const auto& to_items) {
//     auto items = to_items(a.raw(1));   // std::vector<Item>
//     ...
//   });
//
// The Python kernel object stays alive and shared-borrowed until the body returns.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "binding/classes.hpp"
#include "binding/convert.hpp"
#include "binding/errors.hpp"
#include "core/dispatch_arms.hpp"
#include "morva/core/errors.hpp"

namespace morva::py {

// KernelVariant member values.
enum class KernelVariant : uint8_t { AlignmentGlobal = 0, AlignmentLocal = 1, TanimotoBit = 2, TanimotoReal = 3, Structure = 4 };

// len() of a data argument, asked before any bar or kernel exists; an object without a
// length fails with the interpreter's TypeError.
inline uint64_t length_of(PyObject* data) {
  Py_ssize_t n = PyObject_Size(data);
  if (n < 0) throw ErrorAlreadySet{};
  return static_cast<uint64_t>(n);
}

// Converts a data list (any sequence but str) item by item with the arm's conversion;
// errors carry no argument prefix.
template <class Arm>
struct ItemConverter {
  using Item = typename Arm::Item;
  std::vector<Item> operator()(PyObject* data) const { return collect_sequence<Item>(data, &Arm::item); }
};

template <class Arm, class Body>
auto run_kernel_arm(PyObject* extra_args, PyObject* extra_kwargs, Body&& body) {
  using PyKernel = typename Arm::PyKernel;
  Ref args = extra_args ? Ref::borrow(extra_args) : check_new(PyTuple_New(0));
  Ref made;
  {
    PyObject* cls = reinterpret_cast<PyObject*>(Class<PyKernel>::type());
    made = check_new(PyObject_Call(cls, args.get(), extra_kwargs));
  }
  if (!Class<PyKernel>::is_instance(made.get())) throw_not_instance(made.get(), Class<PyKernel>::name());
  Shared<PyKernel> held(made.get());
  const auto kernel = Arm::kernel(*held);
  return body(kernel, ItemConverter<Arm>{});
}

template <class R, class Body>
R instantiate_kernel(KernelVariant variant, PyObject* extra_args, PyObject* extra_kwargs, Body&& body) {
  switch (variant) {
    case KernelVariant::AlignmentGlobal:
      return run_kernel_arm<GlobalAlignerArm>(extra_args, extra_kwargs, std::forward<Body>(body));
    case KernelVariant::AlignmentLocal:
      return run_kernel_arm<LocalAlignerArm>(extra_args, extra_kwargs, std::forward<Body>(body));
    case KernelVariant::TanimotoBit:
      return run_kernel_arm<TanimotoBitArm>(extra_args, extra_kwargs, std::forward<Body>(body));
    case KernelVariant::TanimotoReal:
      return run_kernel_arm<TanimotoRealArm>(extra_args, extra_kwargs, std::forward<Body>(body));
    case KernelVariant::Structure:
      return run_kernel_arm<StructureArm>(extra_args, extra_kwargs, std::forward<Body>(body));
  }
  // Values come only from KernelVariant members.
  internal_error("unknown kernel variant " + std::to_string(static_cast<int>(variant)));
}

}  // namespace morva::py
