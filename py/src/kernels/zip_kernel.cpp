// zip_kernel: the kernel that a KernelVariant selects, on aligned pairs of two lists.
#include <cstdint>
#include <span>
#include <string>

#include "binding/module.hpp"
#include "kernels/dispatch.hpp"
#include "morva/core/exact/paired_kernel.hpp"
#include "enums.hpp"

namespace morva::py {
namespace {

const Signature kZipKernel{
    "zip_kernel",
    {{"variant", kernel_variant_enum},
     {"data1", "typing.Any"},
     {"data2", "typing.Any"},
     {"n_threads", "int", 0},
     {"progress", "bool", true},
     Param::args(),
     Param::kwargs()},
    "builtins.list[float]",
    "Evaluate a kernel on aligned pairs: element i is the distance of (data1[i], data2[i]).\n\n"
    "The kernel is the class that `variant` selects, made from the extra positional and keyword\n"
    "arguments; data1 and data2 are sequences of its items, with data1's item as the kernel's\n"
    "first argument. The pairs are evaluated on a pool of `n_threads` threads (0: the default\n"
    "pool's size); `progress` shows a progress bar.\n\n"
    "Returns a list of floats, one per pair, in order. Raises ValueError when the two lists have\n"
    "different lengths."};

// Arguments are read in signature order; the extra positional and keyword arguments are left for
// the kernel constructor, reached through run_kernel.
PyObject* zip_kernel(Args& a) {
  const auto variant = a.get<KernelVariant>(0);
  PyObject* data1 = a.raw(1);
  PyObject* data2 = a.raw(2);
  const uint64_t n_threads = a.get<uint64_t>(3);
  const bool progress = a.get<bool>(4);

  // Both lengths are taken before any bar or kernel exists, so a mismatch such as 3 and 4,
  // reported as "got 3 and 4", raises ValueError without constructing the kernel.
  const uint64_t len1 = length_of(data1);
  const uint64_t len2 = length_of(data2);
  if (len1 != len2)
    throw_error(PyExc_ValueError, "data1 and data2 must have the same length, got " + std::to_string(len1) + " and " +
                                      std::to_string(len2));
  const auto bar = progress_bar(progress, paired_kernel_progress_total(len1), "Computing kernel");
  auto distances = run_kernel<std::vector<float>>(variant, a, bar, [&](const auto& kernel, const auto& to_items) {
    // data1 is converted fully before data2, so a bad element in data1 raises before data2 is
    // examined; both become owned vectors while the kernel object is held.
    const auto items1 = to_items(data1);
    const auto items2 = to_items(data2);
    // The spans view the two owned vectors; paired_kernel pairs index i of each and reports to the
    // same bar that run_kernel finishes afterwards.
    return paired_kernel(std::span(items1), std::span(items2), kernel, n_threads, bar);
  });
  return to_py(distances);
}

}  // namespace

MORVA_REGISTER_FUNCTION("morva.kernels", zip_kernel, kZipKernel);

}  // namespace morva::py
