// BitFingerprint and RealFingerprint: makers from RDKit vectors, NumPy arrays and lists,
// exports back to those forms, and the data-list element conversion.
#include "utils/fingerprints.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "binding/module.hpp"
#include "utils/fingerprint_sources.hpp"
#include "utils/numpy_api.hpp"

namespace morva::py {
namespace {

// hasattr() that lets every error but AttributeError through.
bool has_attr(PyObject* o, const char* name) {
  // PyObject_GetAttrString returns a new reference when the attribute exists; it is dropped at
  // once because only its existence matters.
  if (PyObject* value = PyObject_GetAttrString(o, name)) {
    Py_DECREF(value);
    return true;
  }
  if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
    PyErr_Clear();
    return false;
  }
  // Any other error, such as a property whose getter raises, is left set and carried out by
  // ErrorAlreadySet.
  throw ErrorAlreadySet{};
}

// Calls the method with no arguments; a null result becomes a thrown error with the Python
// exception still set.
Ref call_method(PyObject* o, const char* name) { return check_new(PyObject_CallMethod(o, name, nullptr)); }

Ref import_datastructs() { return check_new(PyImport_ImportModule("rdkit.DataStructs")); }

// Largest count-vector length stored densely; sparse hash-space vectors are far longer.
constexpr uint64_t kMaxDenseLength = uint64_t{1} << 24;

// A bit length given from outside (GetNumBits(), the length asked of random, the size
// of an array or list), refused before anything is allocated for it.
void check_bit_length(uint64_t n) {
  // A length equal to the limit is accepted; only larger ones raise ValueError, before any BitSet
  // of that size is built.
  if (n > kMaxBitFingerprintLength)
    throw_error(PyExc_ValueError, "BitFingerprint length " + std::to_string(n) +
                                      " is too large: a fingerprint holds at most " +
                                      std::to_string(kMaxBitFingerprintLength) + " bits");
}

// ---- makers ----------------------------------------------------------------------------

BitFingerprint bit_from_rdkit(PyObject* fp) {
  // The fast route declines anything that is not exactly an RDKit ExplicitBitVect, or whose bytes
  // do not decode, and gives no error, so every such object falls through to the checks below.
  if (auto bits = bits_from_rdkit_binary(fp)) return BitFingerprint(std::move(*bits));  // not a SparseBitVect
  if (type_name(fp) == "SparseBitVect") {
    throw_error(PyExc_TypeError,
                "SparseBitVect (from GetSparseFingerprint) is not supported. Use GetFingerprint, which returns "
                "an ExplicitBitVect.");
  }
  // The length is checked before the BitSet is allocated, so a huge GetNumBits() is refused
  // without allocating it.
  const auto n = from_py<uint64_t>(call_method(fp, "GetNumBits").get());
  check_bit_length(n);
  // Repeated positions just set the same bit again; any position at or beyond n raises ValueError
  // instead of being dropped.
  const auto on = from_py<std::vector<uint64_t>>(call_method(fp, "GetOnBits").get());
  BitSet bits(n);
  for (uint64_t i : on) {
    if (i >= n)
      throw_error(PyExc_ValueError, "GetOnBits() gave bit position " + std::to_string(i) +
                                        ", outside the " + std::to_string(n) + " bits of GetNumBits()");
    bits.set(i);
  }
  return BitFingerprint(std::move(bits));
}

// A fingerprint of a list's booleans.
BitFingerprint bit_from_bools(const std::vector<bool>& values) {
  check_bit_length(values.size());
  return BitFingerprint::from_bools(values);
}

BitFingerprint bit_from_np(PyObject* arr) {
  // The buffer route takes only one-dimensional bool or uint8 arrays of exact type numpy.ndarray;
  // any other array goes the tolist() way below.
  if (auto bits = bits_from_numpy_buffer(arr)) {
    check_bit_length(bits->len());  // the array itself is eight times as large
    return BitFingerprint(std::move(*bits));
  }
  // Each element must convert to a byte; zero gives a clear bit and anything else a set bit.
  const auto bytes = from_py<std::vector<uint8_t>>(call_method(arr, "tolist").get());
  std::vector<bool> values(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) values[i] = bytes[i] != 0;
  return bit_from_bools(values);
}

RealFingerprint real_from_rdkit(PyObject* fp) {
  // The length is read first so that the dense vector below is never larger than kMaxDenseLength
  // floats: a length of 16777216 is accepted, 16777217 raises TypeError.
  const auto length = from_py<uint64_t>(call_method(fp, "GetLength").get());
  if (length > kMaxDenseLength) {
    throw_error(PyExc_TypeError,
                "Fingerprint length " + std::to_string(length) +
                    " looks like a ULongSparseIntVect from GetSparseCountFingerprint, which uses the full 64-bit "
                    "hash space and cannot be stored as a dense vector. Use GetCountFingerprint so the length "
                    "equals fpSize.");
  }
  Ref elements = call_method(fp, "GetNonzeroElements");
  // Anything but a dict from GetNonzeroElements raises the not-an-instance error instead of being
  // iterated.
  if (!PyDict_Check(elements.get())) throw_not_instance(elements.get(), "dict");
  std::vector<float> values(length, 0.0f);
  Py_ssize_t pos = 0;
  PyObject* key;
  PyObject* value;
  while (PyDict_Next(elements.get(), &pos, &key, &value)) {
    // Hold both: converting may run Python code that changes the dict.
    Ref key_ref = Ref::borrow(key), value_ref = Ref::borrow(value);
    const auto index = from_py<uint64_t>(key_ref.get());
    const auto count = from_py<int64_t>(value_ref.get());
    // Counts become floats and lose precision beyond 24 bits: a count of 16777217 is stored as
    // 16777216.0.
    if (index < length) values[index] = static_cast<float>(count);  // beyond the length: ignored
  }
  return RealFingerprint(std::move(values));
}

RealFingerprint real_from_np(PyObject* arr) {
  // Falls back to tolist() when the buffer route declines, e.g. for int64 or two-dimensional
  // arrays; any conversion error surfaces there.
  if (auto values = floats_from_numpy_buffer(arr)) return RealFingerprint(std::move(*values));
  return RealFingerprint(from_py<std::vector<float>>(call_method(arr, "tolist").get()));
}

// ---- BitFingerprint class ----------------------------------------------------------------

const Signature kBitNew{"BitFingerprint.__new__", {{"fp", "typing.Any"}}};
// The constructor only goes the RDKit way: lists and arrays are taken by from_list and from_np.
BitFingerprint make_bit(Args& a) { return bit_from_rdkit(a.raw(0)); }

const Signature kBitFromList{"BitFingerprint.from_list", {{"values", "typing.Sequence[bool]"}}, "BitFingerprint",
                             "A fingerprint from a list of booleans, bit i set when values[i] is True."};
PyObject* bit_from_list(Args& a) {
  return Class<BitFingerprint>::wrap(bit_from_bools(a.get<std::vector<bool>>(0)));
}

const Signature kBitFromNp{"BitFingerprint.from_np", {{"arr", "typing.Any"}}, "BitFingerprint",
                           "A fingerprint from a one-dimensional NumPy array of booleans or integers 0..255;\n"
                           "each non-zero element sets its bit."};
PyObject* bit_from_np_method(Args& a) { return Class<BitFingerprint>::wrap(bit_from_np(a.raw(0))); }

const Signature kBitRandom{"BitFingerprint.random", {{"len", "int"}, {"count", "int"}}, "BitFingerprint",
                           "A fingerprint of `len` bits with exactly `count` distinct bits set, chosen uniformly at\n"
                           "random (not seedable)."};
// Both arguments are read before any check; count is compared first, so len 10 with count 11
// raises the count error even when len is also too large.
PyObject* bit_random(Args& a) {
  const auto len = a.get<uint64_t>(0);
  const auto count = a.get<uint64_t>(1);
  if (count > len) {
    throw_error(PyExc_ValueError, "count (" + std::to_string(count) + ") must be <= len (" + std::to_string(len) + ")");
  }
  check_bit_length(len);
  return Class<BitFingerprint>::wrap(BitFingerprint::random(len, count));
}

const Signature kBitToRdkit{"BitFingerprint.to_rdkit", {}, "typing.Any",
                            "The fingerprint as an RDKit ExplicitBitVect."};
// Builds an ExplicitBitVect of the same length and sets each set bit by name, one Python call per
// bit.
PyObject* bit_to_rdkit(const BitFingerprint& fp) {
  Ref module = import_datastructs();
  Ref cls = check_new(PyObject_GetAttrString(module.get(), "ExplicitBitVect"));
  Ref n = check_new(to_py(fp.len()));
  Ref vector = check_new(PyObject_CallOneArg(cls.get(), n.get()));
  const auto& words = fp.words();
  for (size_t w = 0; w < words.size(); ++w) {
    // word &= word - 1 clears the lowest set bit and ctz gives its position: word 0b1010 in word 1
    // sets bits 65 and 67.
    for (uint64_t word = words[w]; word != 0; word &= word - 1) {
      const uint64_t i = w * 64 + static_cast<uint64_t>(__builtin_ctzll(word));
      Ref index = check_new(to_py(i));
      // The result of SetBit is only checked for failure; its reference is dropped when the
      // temporary Ref ends.
      check_new(PyObject_CallMethod(vector.get(), "SetBit", "O", index.get()));
    }
  }
  return vector.release();
}

const Signature kBitToList{"BitFingerprint.to_list", {}, "builtins.list[bool]",
                           "The bits as a list of booleans, bit 0 first."};
PyObject* bit_to_list(const BitFingerprint& fp) {
  // Every slot is filled before the list is returned; PyList_SET_ITEM takes the new reference that
  // Py_NewRef makes.
  Ref list = check_new(PyList_New(static_cast<Py_ssize_t>(fp.len())));
  for (uint64_t i = 0; i < fp.len(); ++i)
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), Py_NewRef(fp.bits().test(i) ? Py_True : Py_False));
  return list.release();
}

const Signature kBitToNp{"BitFingerprint.to_np", {}, "numpy.typing.NDArray[numpy.bool_]",
                         "The bits as a one-dimensional NumPy bool array."};
PyObject* bit_to_np(const BitFingerprint& fp) {
  // At least one byte is asked for, so an empty fingerprint still gets a non-null buffer; failure
  // returns null with MemoryError set.
  auto* buffer = static_cast<unsigned char*>(std::malloc(fp.len() > 0 ? fp.len() : 1));
  if (buffer == nullptr) return PyErr_NoMemory();
  for (uint64_t i = 0; i < fp.len(); ++i) buffer[i] = fp.bits().test(i) ? 1 : 0;
  // Each byte holds 0 or 1, matching the one-byte element of kNpyBool.
  return array_taking_buffer(kNpyBool, fp.len(), buffer);
}

const Signature kBitCount{"BitFingerprint.count", {}, "int", "The number of set bits."};
PyObject* bit_count(const BitFingerprint& fp) { return to_py(fp.count()); }
size_t bit_len(const BitFingerprint& fp) { return fp.len(); }

void define_bit(ClassBuilder<BitFingerprint>& c) {
  c.name("morva.utils.BitFingerprint")
      .doc("Dense bit fingerprint of a molecule, backed by a dense bit set with its cached number\n"
           "of set bits. The primary source is an RDKit ExplicitBitVect (GetFingerprint); use\n"
           "from_list, from_np or random for other sources. At most 4294967295 bits long (ValueError\n"
           "beyond).");
  // Binds __new__, the three static makers, the four methods and len() to the class named
  // morva.utils.BitFingerprint.
  c.constructor<&kBitNew, &make_bit>();
  c.static_method<&kBitFromList, &bit_from_list>();
  c.static_method<&kBitFromNp, &bit_from_np_method>();
  c.static_method<&kBitRandom, &bit_random>();
  c.method<&kBitToRdkit, &bit_to_rdkit>();
  c.method<&kBitToList, &bit_to_list>();
  c.method<&kBitToNp, &bit_to_np>();
  c.method<&kBitCount, &bit_count>();
  c.len<&bit_len>();
}

// ---- RealFingerprint class ---------------------------------------------------------------

const Signature kRealNew{"RealFingerprint.__new__", {{"fp", "typing.Any"}}};
RealFingerprint make_real(Args& a) { return real_from_rdkit(a.raw(0)); }

const Signature kRealFromList{"RealFingerprint.from_list", {{"values", "typing.Sequence[float]"}}, "RealFingerprint",
                              "A fingerprint from a list of numbers, each rounded to single precision."};
PyObject* real_from_list(Args& a) {
  // The values list is converted to floats by from_py, which rounds each to single precision.
  return Class<RealFingerprint>::wrap(RealFingerprint(a.get<std::vector<float>>(0)));
}

const Signature kRealFromNp{"RealFingerprint.from_np", {{"arr", "typing.Any"}}, "RealFingerprint",
                            "A fingerprint from a one-dimensional NumPy array of numbers, each rounded to single\n"
                            "precision."};
PyObject* real_from_np_method(Args& a) { return Class<RealFingerprint>::wrap(real_from_np(a.raw(0))); }

// RDKit count vectors hold unsigned 32-bit counts: truncate toward zero and saturate,
// NaN and negatives becoming 0.
uint32_t to_count(float x) {
  // Written as !(x > 0) so that NaN, which compares false, returns 0 along with zero and
  // negatives: -3.5 gives 0, 2.9 gives 2.
  if (!(x > 0.0f)) return 0;
  // 4294967295.0f is rounded to 4294967296.0 as a float, so every float from that up saturates,
  // while the largest float below it, 4294967040, converts exactly.
  if (x >= 4294967295.0f) return 4294967295u;
  return static_cast<uint32_t>(x);
}

const Signature kRealToRdkit{"RealFingerprint.to_rdkit", {}, "typing.Any",
                             "The fingerprint as an RDKit UIntSparseIntVect; values are truncated toward zero\n"
                             "and clamped to 0..4294967295, zeros are skipped."};
PyObject* real_to_rdkit(const RealFingerprint& fp) {
  Ref module = import_datastructs();
  Ref cls = check_new(PyObject_GetAttrString(module.get(), "UIntSparseIntVect"));
  Ref n = check_new(to_py(fp.len()));
  Ref vector = check_new(PyObject_CallOneArg(cls.get(), n.get()));
  const auto& values = fp.values();
  for (size_t i = 0; i < values.size(); ++i) {
    // -0.0 compares equal to 0.0 and is skipped too; a NaN is written, as count 0 through
    // to_count.
    if (values[i] == 0.0f) continue;  // either zero is skipped; NaN is not
    Ref index = check_new(to_py(static_cast<uint64_t>(i)));
    Ref count = check_new(to_py(to_count(values[i])));
    // Item assignment goes through __setitem__ with index and count as Python ints.
    check_new(PyObject_CallMethod(vector.get(), "__setitem__", "OO", index.get(), count.get()));
  }
  return vector.release();
}

const Signature kRealToList{"RealFingerprint.to_list", {}, "builtins.list[float]", "The values as a list of floats."};
PyObject* real_to_list(const RealFingerprint& fp) { return to_py(fp.values()); }

const Signature kRealToNp{"RealFingerprint.to_np", {}, "numpy.typing.NDArray[numpy.float32]",
                          "The values as a one-dimensional NumPy float32 array."};
PyObject* real_to_np(const RealFingerprint& fp) {
  // Four bytes per value; memcpy is skipped for an empty fingerprint, whose data() pointer need
  // not be valid.
  const size_t bytes = fp.len() * sizeof(float);
  void* buffer = std::malloc(bytes > 0 ? bytes : sizeof(float));
  if (buffer == nullptr) return PyErr_NoMemory();
  if (bytes > 0) std::memcpy(buffer, fp.values().data(), bytes);
  return array_taking_buffer(kNpyFloat32, fp.len(), buffer);
}

const Signature kRealNormSq{"RealFingerprint.norm_sq", {}, "float", "The squared Euclidean norm of the values."};
// The squared norm is the one kept with the values, so this call does no summing here.
PyObject* real_norm_sq(const RealFingerprint& fp) { return to_py(fp.norm_sq()); }
size_t real_len(const RealFingerprint& fp) { return fp.len(); }

void define_real(ClassBuilder<RealFingerprint>& c) {
  c.name("morva.utils.RealFingerprint")
      .doc("Dense real-valued fingerprint of a molecule: single-precision values with their cached\n"
           "squared norm. The primary source is an RDKit UIntSparseIntVect (GetCountFingerprint);\n"
           "use from_list or from_np for other sources.");
  // Binds __new__, from_list, from_np, the four methods and len() to morva.utils.RealFingerprint;
  // unlike BitFingerprint there is no random maker.
  c.constructor<&kRealNew, &make_real>();
  c.static_method<&kRealFromList, &real_from_list>();
  c.static_method<&kRealFromNp, &real_from_np_method>();
  c.method<&kRealToRdkit, &real_to_rdkit>();
  c.method<&kRealToList, &real_to_list>();
  c.method<&kRealToNp, &real_to_np>();
  c.method<&kRealNormSq, &real_norm_sq>();
  c.len<&real_len>();
}

}  // namespace

// ---- data-list elements -------------------------------------------------------------------

namespace {

// What the data-list conversion of each fingerprint class needs to know.
struct BitSources {
  using Item = BitFingerprint;
  using Values = std::vector<bool>;
  // The attribute whose presence sends an object of any other class to the RDKit route.
  static constexpr const char* kRdkitProbe = "GetNumBits";
  static bool is_exact_rdkit(PyObject* o) { return is_rdkit_explicit_bit_vect(o); }
  static constexpr const char* kRefusal =
      "cannot convert to BitFingerprint: expected ExplicitBitVect, numpy array, or list of booleans";
  static Item from_rdkit(PyObject* o) { return bit_from_rdkit(o); }
  static Item from_np(PyObject* o) { return bit_from_np(o); }
  static Item from_values(Values&& v) { return bit_from_bools(v); }
};

struct RealSources {
  using Item = RealFingerprint;
  using Values = std::vector<float>;
  static constexpr const char* kRdkitProbe = "GetNonzeroElements";
  // No exact class is recognised for count vectors, so they reach from_rdkit only through the
  // GetNonzeroElements probe.
  static bool is_exact_rdkit(PyObject*) { return false; }
  static constexpr const char* kRefusal =
      "cannot convert to RealFingerprint: expected UIntSparseIntVect, numpy array, or list of floats";
  static Item from_rdkit(PyObject* o) { return real_from_rdkit(o); }
  static Item from_np(PyObject* o) { return real_from_np(o); }
  static Item from_values(Values&& v) { return RealFingerprint(std::move(v)); }
};

// The tests in order: an instance of the class (copied), an RDKit vector, a NumPy array,
// a list of values; anything else, or a list that does not convert, gets the refusal.
template <class Sources>
typename Sources::Item extract_fingerprint(PyObject* obj) {
  using Item = typename Sources::Item;
  // An existing fingerprint of the same class is returned as a copy of its held value.
  if (Class<Item>::is_instance(obj)) return *Shared<Item>(obj);
  // The exact classes of the common sources go where the probes would send them.
  if (Sources::is_exact_rdkit(obj)) return Sources::from_rdkit(obj);
  if (is_exact_ndarray(obj)) return Sources::from_np(obj);
  // The probes run in this order, so an object with both GetNumBits and dtype goes the RDKit way;
  // an error from the probe other than AttributeError propagates.
  if (has_attr(obj, Sources::kRdkitProbe)) return Sources::from_rdkit(obj);
  if (has_attr(obj, "dtype")) return Sources::from_np(obj);
  // A str is refused before the sequence conversion is tried.
  if (PyUnicode_Check(obj)) throw_error(PyExc_TypeError, Sources::kRefusal);
  typename Sources::Values values;
  // Only errors from converting the list are turned into the refusal; errors raised by from_rdkit
  // or from_np above pass through with their own type and message.
  try {
    values = from_py<typename Sources::Values>(obj);
  } catch (const ErrorAlreadySet&) {
    // The pending Python exception is cleared so that the TypeError below replaces it rather than
    // chaining onto it.
    PyErr_Clear();
    throw_error(PyExc_TypeError, Sources::kRefusal);
  } catch (const Exception&) {
    throw_error(PyExc_TypeError, Sources::kRefusal);
  }
  // For bits this still applies the length limit, so an over-long list raises ValueError, not the
  // refusal.
  return Sources::from_values(std::move(values));
}

}  // namespace

// Used by the data-list conversion for each element.
BitFingerprint extract_bit_fingerprint(PyObject* obj) { return extract_fingerprint<BitSources>(obj); }

RealFingerprint extract_real_fingerprint(PyObject* obj) { return extract_fingerprint<RealSources>(obj); }

}  // namespace morva::py

MORVA_DEFINE_CLASS(morva::BitFingerprint, morva::py::define_bit)
MORVA_DEFINE_CLASS(morva::RealFingerprint, morva::py::define_real)

namespace morva::py {
// These two names match the ones exec_utils lists for morva.utils; run_entries fails the import if
// either side has a name the other lacks.
MORVA_REGISTER_CLASS("morva.utils", "BitFingerprint", morva::BitFingerprint);
MORVA_REGISTER_CLASS("morva.utils", "RealFingerprint", morva::RealFingerprint);
}  // namespace morva::py
