#include "utils/fingerprint_sources.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include <emmintrin.h>

#include "binding/ref.hpp"

namespace morva::py {
namespace {

uint32_t read_u32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Format marker of the bit-vector binary form that this reader knows (the negated
// version 0x20).
constexpr int32_t kBitVectBinaryVersion = -32;

// One packed gap: the low bits of the first byte say the width.
//   xxxxxxx0                      1 byte,  value = byte >> 1
//   xxxxxx01 + 1 byte             2 bytes, value = (u16 >> 2) + 128
//   xxxxx011 + 2 bytes            3 bytes, value = (u24 >> 3) + 16512
//   xxxxx111 + 3 bytes            4 bytes, value = (u32 >> 3) + 2113664
// (all little-endian). False on a truncated or unknown code.
bool read_gap(const unsigned char*& p, const unsigned char* end, uint64_t& gap) {
  if (p >= end) return false;
  const unsigned b0 = p[0];
  if ((b0 & 1u) == 0) {
    gap = b0 >> 1;
    p += 1;
  } else if ((b0 & 3u) == 1) {
    if (end - p < 2) return false;
    gap = ((uint32_t{p[0]} | uint32_t{p[1]} << 8) >> 2) + 128;
    p += 2;
  } else if ((b0 & 7u) == 3) {
    if (end - p < 3) return false;
    gap = ((uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16) >> 3) + 16512;
    p += 3;
  } else if ((b0 & 7u) == 7) {
    if (end - p < 4) return false;
    gap = uint64_t{read_u32(p) >> 3} + 2113664;
    p += 4;
  } else {
    return false;
  }
  return true;
}

std::optional<BitSet> decode_bitvect_binary(const unsigned char* p, size_t size) {
  const unsigned char* end = p + size;
  if (size < 12) return std::nullopt;
  if (static_cast<int32_t>(read_u32(p)) != kBitVectBinaryVersion) return std::nullopt;
  const uint64_t len = read_u32(p + 4), on = read_u32(p + 8);
  p += 12;
  if (on > len) return std::nullopt;
  BitSet bits(len);
  uint64_t next = 0;  // the first position the next gap counts from
  for (uint64_t k = 0; k < on; ++k) {
    uint64_t gap;
    if (!read_gap(p, end, gap) || gap >= len - next) return std::nullopt;
    next += gap;
    bits.set(next);
    ++next;
  }
  uint64_t trailing;  // the zeros after the last set bit close the vector exactly
  if (!read_gap(p, end, trailing) || next + trailing != len || p != end) return std::nullopt;
  return bits;
}

bool is_exact_type(PyObject* o, std::string_view module, std::string_view name) {
  PyTypeObject* type = Py_TYPE(o);
  // Extension types carry "module.name" in tp_name; Boost.Python classes only the name,
  // with the module in __module__.
  const std::string_view tp_name = type->tp_name;
  if (tp_name.size() == module.size() + 1 + name.size() && tp_name.starts_with(module) &&
      tp_name[module.size()] == '.' && tp_name.ends_with(name))
    return true;
  if (tp_name != name) return false;
  PyObject* m = PyDict_GetItemString(type->tp_dict, "__module__");  // borrowed
  if (m == nullptr || !PyUnicode_Check(m)) return false;
  const char* text = PyUnicode_AsUTF8(m);
  if (text == nullptr) {
    PyErr_Clear();
    return false;
  }
  return module == text;
}

// A one-dimensional buffer of an exact numpy.ndarray, released at the end of the scope.
class ArrayView {
 public:
  explicit ArrayView(PyObject* arr) {
    if (!is_exact_ndarray(arr)) return;
    if (PyObject_GetBuffer(arr, &view_, PyBUF_RECORDS_RO) != 0) {
      PyErr_Clear();
      return;
    }
    held_ = true;
  }
  ~ArrayView() {
    if (held_) PyBuffer_Release(&view_);
  }
  ArrayView(const ArrayView&) = delete;
  ArrayView& operator=(const ArrayView&) = delete;

  // The element code when the view is one-dimensional with native order ('?', 'B', 'f',
  // 'd', ...), else 0.
  char code() const {
    if (!held_ || view_.ndim != 1 || view_.format == nullptr) return 0;
    std::string_view f = view_.format;
    if (!f.empty() && (f[0] == '@' || f[0] == '=' || (f[0] == '<' && std::endian::native == std::endian::little)))
      f.remove_prefix(1);
    return f.size() == 1 ? f[0] : 0;
  }
  size_t size() const { return static_cast<size_t>(view_.shape[0]); }
  template <class T>
  T at(size_t i) const {
    T v;
    std::memcpy(&v, static_cast<const char*>(view_.buf) + static_cast<Py_ssize_t>(i) * view_.strides[0], sizeof(T));
    return v;
  }
  bool item_size_is(size_t n) const { return static_cast<size_t>(view_.itemsize) == n; }
  // The elements when they lie side by side, else null.
  const unsigned char* contiguous() const {
    return view_.strides[0] == view_.itemsize ? static_cast<const unsigned char*>(view_.buf) : nullptr;
  }

 private:
  Py_buffer view_{};
  bool held_ = false;
};

// float32 -> Python float -> float32 is the identity but for signalling NaNs, which the
// widening makes quiet. Branch-free, so that a loop of it runs four or eight at a time.
float through_double(float v) {
  uint32_t bits = std::bit_cast<uint32_t>(v);
  bits |= (bits & 0x7fffffffu) > 0x7f800000u ? 0x00400000u : 0u;
  return std::bit_cast<float>(bits);
}

// Every element of the view as a T, converted: side by side elements in one plain loop,
// others one stride at a time.
template <class T, class Convert>
std::vector<float> converted_elements(const ArrayView& view, Convert convert) {
  std::vector<float> values(view.size());
  if (const unsigned char* bytes = view.contiguous()) {
    for (size_t i = 0; i < values.size(); ++i) {
      T v;
      std::memcpy(&v, bytes + i * sizeof(T), sizeof(T));
      values[i] = convert(v);
    }
  } else {
    for (size_t i = 0; i < values.size(); ++i) values[i] = convert(view.at<T>(i));
  }
  return values;
}

}  // namespace

bool is_exact_ndarray(PyObject* o) { return is_exact_type(o, "numpy", "ndarray"); }

namespace {

// The RDKit ExplicitBitVect class met first and its unbound ToBinary, kept for the life of
// the process so that each vector costs a pointer comparison and one call.
struct BitVectClass {
  PyTypeObject* type;
  PyObject* to_binary;
};
std::atomic<const BitVectClass*> known_bit_vect_class{nullptr};

// The class of `fp`, an exact ExplicitBitVect, as kept; null when it is another class of
// that name (a second copy of RDKit) or ToBinary cannot be found on it.
const BitVectClass* bit_vect_class_of(PyObject* fp) {
  const BitVectClass* known = known_bit_vect_class.load(std::memory_order_acquire);
  if (known != nullptr) return known->type == Py_TYPE(fp) ? known : nullptr;
  PyObject* to_binary = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(fp)), "ToBinary");
  if (to_binary == nullptr) {
    PyErr_Clear();
    return nullptr;
  }
  auto* made = new BitVectClass{reinterpret_cast<PyTypeObject*>(Py_NewRef(Py_TYPE(fp))), to_binary};
  if (known_bit_vect_class.compare_exchange_strong(known, made, std::memory_order_acq_rel)) return made;
  Py_DECREF(made->type);  // another thread kept its own first
  Py_DECREF(made->to_binary);
  delete made;
  return known->type == Py_TYPE(fp) ? known : nullptr;
}

}  // namespace

bool is_rdkit_explicit_bit_vect(PyObject* o) {
  const BitVectClass* known = known_bit_vect_class.load(std::memory_order_acquire);
  if (known != nullptr && known->type == Py_TYPE(o)) return true;
  return is_exact_type(o, "rdkit.DataStructs.cDataStructs", "ExplicitBitVect");
}

std::optional<BitSet> bits_from_rdkit_binary(PyObject* fp) {
  if (!is_rdkit_explicit_bit_vect(fp)) return std::nullopt;
  const BitVectClass* cls = bit_vect_class_of(fp);
  PyObject* raw =
      cls != nullptr ? PyObject_CallOneArg(cls->to_binary, fp) : PyObject_CallMethod(fp, "ToBinary", nullptr);
  if (raw == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  Ref binary = Ref::steal(raw);
  if (!PyBytes_Check(binary.get())) return std::nullopt;
  return decode_bitvect_binary(reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(binary.get())),
                               static_cast<size_t>(PyBytes_GET_SIZE(binary.get())));
}

std::optional<BitSet> bits_from_numpy_buffer(PyObject* arr) {
  ArrayView view(arr);
  const char code = view.code();
  if ((code != '?' && code != 'B') || !view.item_size_is(1)) return std::nullopt;
  const size_t n = view.size();
  std::vector<uint64_t> words((n + 63) / 64, 0);
  if (const unsigned char* bytes = view.contiguous()) {
    for (size_t w = 0; w < words.size(); ++w) {
      const size_t first = w * 64, count = std::min<size_t>(64, n - first);
      uint64_t word = 0;
      if (count == 64) {
        // 16 bytes at a time: the mask of the zero bytes, inverted.
        const __m128i zero = _mm_setzero_si128();
        for (int part = 0; part < 4; ++part) {
          const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + first + 16 * part));
          const auto zeros = static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, zero)));
          word |= (~zeros & 0xffffu) << (16 * part);
        }
      } else {
        for (size_t b = 0; b < count; ++b) word |= uint64_t{bytes[first + b] != 0} << b;
      }
      words[w] = word;
    }
  } else {
    for (size_t i = 0; i < n; ++i) words[i / 64] |= uint64_t{view.at<uint8_t>(i) != 0} << (i % 64);
  }
  return BitSet(n, std::move(words));
}

std::optional<std::vector<float>> floats_from_numpy_buffer(PyObject* arr) {
  ArrayView view(arr);
  const char code = view.code();
  if (code == '?' && view.item_size_is(1))
    return converted_elements<uint8_t>(view, [](uint8_t v) { return v != 0 ? 1.0f : 0.0f; });
  if (code == 'B' && view.item_size_is(1))
    return converted_elements<uint8_t>(view, [](uint8_t v) { return static_cast<float>(v); });
  if (code == 'f' && view.item_size_is(4)) return converted_elements<float>(view, through_double);
  if (code == 'd' && view.item_size_is(8))
    return converted_elements<double>(view, [](double v) { return static_cast<float>(v); });
  return std::nullopt;
}

}  // namespace morva::py
