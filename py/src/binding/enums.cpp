/*
 * Implements enumeration classes. Each EnumClass builds its Python type once, with repr, int
 * conversion, equality and unhashability. It then makes one object per member, sets it as a class
 * attribute and keeps it in members_. Lookups call type() first so that the members exist.
 * member() returns the cached object for a value, and value_of() reads the value back from a
 * member of this exact type.
 */
#include "binding/enums.hpp"

#include "binding/create_once.hpp"

#include <cstring>
#include <string>

#include "morva/core/errors.hpp"

namespace morva::py {
namespace {

// A member object holds its integer value and a pointer back to the EnumClass whose spec names it,
// which repr uses to find the class and member names.
struct EnumObject {
  PyObject_HEAD
  uint8_t value;
  EnumClass* cls;
};

EnumObject* as_member(PyObject* o) { return reinterpret_cast<EnumObject*>(o); }

// Searches the spec linearly for the member's name, giving "?" only when no entry carries the
// value.
const char* member_name(EnumObject* m) {
  for (const EnumMember& e : m->cls->spec().members)
    if (e.value == m->value) return e.name;
  return "?";
}

PyObject* enum_repr(PyObject* self) {
  EnumObject* m = as_member(self);
  return PyUnicode_FromFormat("%s.%s", m->cls->name(), member_name(m));
}

PyObject* enum_int(PyObject* self) { return PyLong_FromLong(as_member(self)->value); }

PyObject* enum_richcompare(PyObject* self, PyObject* other, int op) {
  if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
  EnumObject* m = as_member(self);
  long long other_value;
  if (Py_TYPE(other) == Py_TYPE(self)) {
    other_value = as_member(other)->value;
  } else if (PyIndex_Check(other)) {
    PyObject* index = PyNumber_Index(other);
    if (index == nullptr) {
      PyErr_Clear();
      Py_RETURN_NOTIMPLEMENTED;
    }
    int overflow = 0;
    other_value = PyLong_AsLongLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    if (overflow != 0 || (other_value == -1 && PyErr_Occurred())) {
      PyErr_Clear();
      Py_RETURN_NOTIMPLEMENTED;
    }
  } else {
    Py_RETURN_NOTIMPLEMENTED;
  }
  bool equal = other_value == static_cast<long long>(m->value);
  return Py_NewRef((op == Py_EQ) == equal ? Py_True : Py_False);
}

}  // namespace

const char* EnumClass::name() const {
  const char* dot = std::strrchr(spec_.dotted_name, '.');
  return dot ? dot + 1 : spec_.dotted_name;
}

PyTypeObject* EnumClass::type() { return create_once(once_, type_, [this] { return create(); }); }

PyTypeObject* EnumClass::create() {
  static PyType_Slot slots[] = {
      {Py_tp_repr, reinterpret_cast<void*>(&enum_repr)},
      {Py_nb_int, reinterpret_cast<void*>(&enum_int)},
      {Py_tp_richcompare, reinterpret_cast<void*>(&enum_richcompare)},
      {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
      {0, nullptr},
  };
  // The static table is copied so that the doc slot can be put in front without changing it.
  std::vector<PyType_Slot> own(std::begin(slots), std::end(slots));
  own.insert(own.begin(), {Py_tp_doc, const_cast<char*>(spec_.doc)});
  PyType_Spec spec = {spec_.dotted_name, static_cast<int>(sizeof(EnumObject)), 0,
                      Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, own.data()};
  PyTypeObject* type = reinterpret_cast<PyTypeObject*>(check(PyType_FromSpec(&spec)));
  members_.clear();  // what a failed attempt left
  for (const EnumMember& e : spec_.members) {
    EnumObject* m = PyObject_New(EnumObject, type);
    if (m == nullptr) throw ErrorAlreadySet{};
    m->value = e.value;
    m->cls = this;
    members_.push_back(reinterpret_cast<PyObject*>(m));  // kept for the process
    check_status(PyObject_SetAttrString(reinterpret_cast<PyObject*>(type), e.name, reinterpret_cast<PyObject*>(m)));
  }
  return type;
}

PyObject* EnumClass::member(uint8_t value) {
  // type() is called only for its effect, because creation fills members_ before any lookup can
  // index it.
  type();
  for (size_t i = 0; i < spec_.members.size(); ++i)
    if (spec_.members[i].value == value) return Py_NewRef(members_[i]);
  internal_error(std::string("invalid value ") + std::to_string(value) + " for " + name());
}

uint8_t EnumClass::value_of(PyObject* o) {
  if (Py_TYPE(o) != type()) throw_not_instance(o, name());
  return as_member(o)->value;
}

}  // namespace morva::py
