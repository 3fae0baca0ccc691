// The kernel dispatch of the entry points that take a KernelVariant: the variant selects
// one of five arms; the arm's Python kernel class is called with the call's extra
// arguments, the native kernel is copied out of the new object, and the body runs with
// that kernel and a converter from data lists to owned arrays of the arm's item type.
//
//   auto bar = progress_bar(progress, exact_edges_progress_total(n), "Computing edges");
//   auto edges = run_kernel<std::vector<Edge>>(variant, a, bar, [&](const auto& kernel, const auto& to_items) {
//     const auto items = to_items(data);   // std::vector<Item>
//     return ...;
//   });
//
// The Python kernel object stays alive and shared-borrowed until the body returns; the
// bar is finished after a body that returns normally.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/args.hpp"
#include "binding/classes.hpp"
#include "binding/convert.hpp"
#include "binding/errors.hpp"
#include "kernels/borrowed_items.hpp"
#include "kernels/dispatch_arms.hpp"
#include "kernels/kernel_variant.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/progress.hpp"

namespace morva::py {

// len() of a data argument, asked before any bar or kernel exists; an object without a
// length fails with the interpreter's TypeError.
inline uint64_t length_of(PyObject* data) {
  Py_ssize_t n = PyObject_Size(data);
  if (n < 0) throw ErrorAlreadySet{};
  return static_cast<uint64_t>(n);
}

// A linear bar of `total` steps when `shown`.
inline std::optional<ProgressMeter> progress_bar(bool shown, uint64_t total, const char* message) {
  if (!shown) return std::nullopt;
  return linear_progress_bar(total, message);
}

// Converts a data list (any sequence but str) item by item with the arm's conversion;
// errors carry no argument prefix. borrow() gives the same items in place, for kernels
// that take pointers to them (borrowed_items.hpp).
template <class Arm>
struct ItemConverter {
  using Item = typename Arm::Item;
  std::vector<Item> operator()(PyObject* data) const { return collect_sequence<Item>(data, &Arm::item); }
  BorrowedItems<Item> borrow(PyObject* data) const { return BorrowedItems<Item>(data, &Arm::item); }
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

// The kernel that `variant` selects, made from the call's extra arguments, run through
// `body`; then the bar, if any, is finished.
template <class R, class Body>
R run_kernel(KernelVariant variant, const Args& a, const std::optional<ProgressMeter>& bar, Body&& body) {
  R out = instantiate_kernel<R>(variant, a.extra_args(), a.extra_kwargs(), std::forward<Body>(body));
  if (bar) bar->finish();
  return out;
}

}  // namespace morva::py
