// The few entries of NumPy's C array interface that the package uses, found at run time
// (no build-time dependency on NumPy's headers).
#pragma once

#include <Python.h>

#include <cstddef>
#include <memory>

namespace morva::py {

// NumPy type numbers of the arrays we make.
inline constexpr int kNpyBool = 0;
inline constexpr int kNpyFloat32 = 11;

// A new one-dimensional array of `length` elements of `type_num` that takes over `buffer`
// (allocated with std::malloc); the buffer is freed when the array dies, or here on failure.
PyObject* array_taking_buffer(int type_num, size_t length, void* buffer);

}  // namespace morva::py
