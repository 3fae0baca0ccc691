// Fast exact routes from RDKit bit vectors and NumPy arrays to fingerprint contents. Each
// answers "not this route" (nullopt) for anything it does not take, and the caller then
// goes the general way (GetNumBits/GetOnBits, tolist()), which gives the same result and
// raises the errors; so a fast route never raises an error of its own.
#pragma once

#include <Python.h>

#include <optional>
#include <vector>

#include "morva/core/bitset.hpp"

namespace morva::py {

// An object of exact type rdkit.DataStructs.cDataStructs.ExplicitBitVect: it has
// GetNumBits, and its name is not SparseBitVect.
bool is_rdkit_explicit_bit_vect(PyObject* o);

// An RDKit ExplicitBitVect (that exact class) read from its ToBinary() form, the class's
// own method called directly: the bit count, the number of set bits, and the gaps between
// set bits packed in 1 to 4 bytes. Any surprise in the bytes (another format version,
// counts that do not add up) or an error from ToBinary() declines the route.
std::optional<BitSet> bits_from_rdkit_binary(PyObject* fp);

// An object of exact type numpy.ndarray: it has "dtype" and none of the RDKit methods, so
// the data-list conversion may go to the NumPy route without asking.
bool is_exact_ndarray(PyObject* o);

// A one-dimensional array of exact type numpy.ndarray with elements of one byte (bool or
// uint8, any stride), read through the buffer protocol: bit i set when byte i is non-zero.
std::optional<BitSet> bits_from_numpy_buffer(PyObject* arr);

// The same for float32, float64, bool and uint8 elements, each value rounded to single
// precision as tolist() followed by the float conversion would.
std::optional<std::vector<float>> floats_from_numpy_buffer(PyObject* arr);

}  // namespace morva::py
