// Enumeration classes: small integer-valued classes whose members are cached objects.
// int(member) is its value; repr (and str) is "Class.Member"; == and != compare with
// members of the same class and with integers (through __index__); ordering gives
// NotImplemented; members are unhashable and always true; no constructor, no subclasses.
// As parameters they accept only members of their own class.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "binding/args.hpp"

namespace morva::py {

struct EnumMember {
  const char* name;
  uint8_t value;
};

// A member named like the C++ enumerator E::name, with its value.
#define MORVA_ENUM_MEMBER(E, name) \
  ::morva::py::EnumMember { #name, static_cast<uint8_t>(E::name) }

struct EnumSpec {
  const char* dotted_name;  // "morva.kernels.KernelVariant"
  const char* doc;          // plain text, no signature
  std::vector<EnumMember> members;
};

class EnumClass {
 public:
  explicit EnumClass(EnumSpec spec) : spec_(std::move(spec)) {}

  // The class object, created with its members on first use.
  PyTypeObject* type();
  // The cached member object of `value` (new reference); an unknown value is an internal error.
  PyObject* member(uint8_t value);
  // The value of a member of this class; anything else is refused with the cast message.
  uint8_t value_of(PyObject* o);
  const char* name() const;
  const EnumSpec& spec() const { return spec_; }

 private:
  EnumSpec spec_;
  PyTypeObject* create();

  std::once_flag once_;
  std::atomic<PyTypeObject*> type_{nullptr};
  std::vector<PyObject*> members_;  // by position in spec_.members, filled before type_ is set
};

// Enumeration parameters are declared with their class (binding/args.hpp) and read with
// `a.get<E>(i)`; results become the cached members:
template <class E>
PyObject* enum_to_py(EnumClass& cls, E value) {
  return cls.member(static_cast<uint8_t>(value));
}

}  // namespace morva::py
