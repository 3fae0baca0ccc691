// Python classes that own one native value.
//
// A class is declared once in a header with MORVA_DECLARE_CLASS(T) and defined in one
// source file with MORVA_DEFINE_CLASS(T, define) where `define(ClassBuilder<T>&)` lists
// the module path, name, doc prose, constructor, methods, getters and slots. Every
// callable is given by its declaration (`Signature`, binding/args.hpp), from which its
// name, doc-string, argument table and result type come. The class object is created on
// first use and lives for the process; it cannot be subclassed, and without a
// constructor it cannot be instantiated from Python.
//
// Method functions take the object's value as `const T&` (a shared borrow for the call)
// or `T&` (an exclusive borrow): conflicting borrows raise RuntimeError "Already borrowed"
// / "Already mutably borrowed". Functions return a new reference (or throw, see errors.hpp).
//
//   const Signature kNew{"EdgeStore.__new__", {{"node_count", "int"}, {"edges", "..."}}};
//   EdgeStore make(Args& a) { ... }
//   const Signature kNodeCount{"EdgeStore.node_count", {}, "int", "The number of nodes."};
//   PyObject* node_count(const EdgeStore& s) { return to_py(s.node_count); }
//   void define(ClassBuilder<EdgeStore>& c) {
//     c.name("morva.core.EdgeStore").doc("Weighted edges ...");   // prose after the signature
//     c.constructor<&kNew, &make>();
//     c.method<&kNodeCount, &node_count>();
//     c.getter<&n>("n", "int", "The number of nodes.");
//   }
//   MORVA_DEFINE_CLASS(morva::EdgeStore, define)
#pragma once

#include <Python.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "binding/args.hpp"
#include "binding/borrow_flag.hpp"
#include "binding/convert.hpp"
#include "binding/create_once.hpp"
#include "binding/errors.hpp"

namespace morva::py {

// ---- instances and borrows ------------------------------------------------------------

template <class T>
struct Instance {
  PyObject_HEAD
  BorrowFlag borrow;
  bool ready;  // the value is constructed
  alignas(T) unsigned char storage[sizeof(T)];

  T& value() { return *std::launder(reinterpret_cast<T*>(storage)); }
};

// Takes the flag of one instance for the lifetime of the guard.
class BorrowGuard {
 public:
  BorrowGuard() = default;
  BorrowGuard(BorrowFlag* flag, bool exclusive) : exclusive_(exclusive) {
    if (exclusive) {
      if (!flag->try_exclusive()) throw_error(PyExc_RuntimeError, "Already borrowed");
    } else {
      if (!flag->try_share()) throw_error(PyExc_RuntimeError, "Already mutably borrowed");
    }
    flag_ = flag;
  }
  BorrowGuard(BorrowGuard&& other) noexcept
      : flag_(std::exchange(other.flag_, nullptr)), exclusive_(other.exclusive_) {}
  BorrowGuard& operator=(BorrowGuard&& other) noexcept {
    std::swap(flag_, other.flag_);
    std::swap(exclusive_, other.exclusive_);
    return *this;
  }
  ~BorrowGuard() {
    if (flag_ != nullptr) {
      if (exclusive_) flag_->release_exclusive();
      else flag_->release_shared();
    }
  }

 private:
  BorrowFlag* flag_ = nullptr;
  bool exclusive_ = false;
};

template <class T>
class ClassBuilder;
struct ClassDescription;

template <class T>
struct Class {
  // The class object, created on first use. Specialised by MORVA_DEFINE_CLASS.
  static PyTypeObject* type();
  // What the class's definition declares, without creating it. Specialised likewise.
  static ClassDescription describe();

  static bool is_instance(PyObject* o) { return Py_TYPE(o) == type(); }
  static Instance<T>* instance(PyObject* o) { return reinterpret_cast<Instance<T>*>(o); }
  static const char* name() { return short_name(type()); }

  // A new Python object that owns `value`.
  static PyObject* wrap(T value) { return wrap_as(type(), std::move(value)); }
  static PyObject* wrap_as(PyTypeObject* type, T value) {
    PyObject* o = check(type->tp_alloc(type, 0));
    Instance<T>* inst = instance(o);
    new (&inst->borrow) BorrowFlag();
    try {
      new (inst->storage) T(std::move(value));
    } catch (...) {
      Py_DECREF(o);
      throw;
    }
    inst->ready = true;
    return o;
  }

 private:
  // The class name without its module path.
  static const char* short_name(PyTypeObject* t) {
    const char* dot = std::strrchr(t->tp_name, '.');
    return dot ? dot + 1 : t->tp_name;
  }
};

// A shared borrow of a package object passed as an argument; `*s` is its value.
template <class T>
class Shared {
 public:
  Shared(PyObject* o) : object_(Ref::borrow(o)), guard_(&Class<T>::instance(o)->borrow, false) {}
  const T& operator*() const { return Class<T>::instance(object_.get())->value(); }
  const T* operator->() const { return &**this; }
  PyObject* object() const { return object_.get(); }

 private:
  Ref object_;
  BorrowGuard guard_;
};

template <class T>
struct Convert<Shared<T>> {
  static Shared<T> from_py(PyObject* o) {
    if (!Class<T>::is_instance(o)) throw_not_instance(o, Class<T>::name());
    return Shared<T>(o);
  }
};

// ---- trampolines ----------------------------------------------------------------------

namespace detail {

// Method tables store every calling convention as a PyCFunction.
template <class F>
PyCFunction as_cfunction(F* fn) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn));
}

template <class F>
struct SelfOf;
template <class S, class... A>
struct SelfOf<PyObject* (*)(S&, A...)> {
  using type = std::remove_const_t<S>;
  static constexpr bool exclusive = !std::is_const_v<S>;
};
template <class R, class S, class... A>
struct SelfOf<R (*)(S&, A...)> {
  using type = std::remove_const_t<S>;
  static constexpr bool exclusive = !std::is_const_v<S>;
};

template <auto Fn, class... Extra>
auto call_on_self(PyObject* self, Extra&&... extra) {
  using Traits = SelfOf<decltype(Fn)>;
  using T = typename Traits::type;
  Instance<T>* inst = Class<T>::instance(self);
  BorrowGuard guard(&inst->borrow, Traits::exclusive);
  return Fn(inst->value(), std::forward<Extra>(extra)...);
}

template <auto Fn>
PyObject* noargs(PyObject* self, PyObject*) {
  return guard<PyObject*>(nullptr, [&] { return call_on_self<Fn>(self); });
}

template <const Signature* Sig, auto Fn>
PyObject* with_args(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard<PyObject*>(nullptr, [&] {
    Args a(*Sig, args, kwargs);
    return call_on_self<Fn>(self, a);
  });
}

// obj(...) through the table of the `call` method, named "__call__" in messages.
template <const Signature* Sig, auto Fn>
PyObject* dunder_call(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard<PyObject*>(nullptr, [&] {
    Args a(*Sig, args, kwargs, "__call__");
    return call_on_self<Fn>(self, a);
  });
}

template <const Signature* Sig, auto Fn>
PyObject* static_with_args(PyObject*, PyObject* args, PyObject* kwargs) {
  return guard<PyObject*>(nullptr, [&] {
    Args a(*Sig, args, kwargs);
    return Fn(a);
  });
}

template <const Signature* Sig, auto Fn>
PyObject* constructor(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard<PyObject*>(nullptr, [&] {
    Args a(*Sig, args, kwargs);
    auto value = Fn(a);
    return Class<decltype(value)>::wrap_as(type, std::move(value));
  });
}

template <auto Fn>
PyObject* getter(PyObject* self, void*) {
  return guard<PyObject*>(nullptr, [&] { return call_on_self<Fn>(self); });
}

template <auto Fn>
Py_ssize_t length(PyObject* self) {
  return guard<Py_ssize_t>(-1, [&] { return static_cast<Py_ssize_t>(call_on_self<Fn>(self)); });
}

template <auto Fn>
PyObject* unary(PyObject* self) {
  return guard<PyObject*>(nullptr, [&] { return call_on_self<Fn>(self); });
}

template <auto Fn>
PyObject* binary(PyObject* self, PyObject* other) {
  return guard<PyObject*>(nullptr, [&] { return call_on_self<Fn>(self, other); });
}

template <class T>
void dealloc(PyObject* self) {
  Instance<T>* inst = Class<T>::instance(self);
  if (inst->ready) inst->value().~T();
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

}  // namespace detail

// ---- class definition -----------------------------------------------------------------

// What a class offers, as its definition declares it (read by the API description).
struct MethodDescription {
  std::string name;
  CallKind kind;              // Method or StaticMethod
  const Signature* signature;  // null for special methods without parameters
  const char* returns;
};
struct GetterDescription {
  const char* name;
  const char* type;
  const char* doc;
};
struct ClassDescription {
  std::string dotted_name;
  const char* doc = "";                  // prose (after the constructor's text signature)
  const Signature* constructor = nullptr;
  std::vector<MethodDescription> methods;  // in definition order
  std::vector<GetterDescription> getters;
};

template <class T>
class ClassBuilder {
 public:
  // Dotted path: "morva.core.EdgeStore" (the module part becomes __module__).
  ClassBuilder& name(const char* dotted) {
    about_.dotted_name = dotted;
    return *this;
  }
  // The class's prose; with a constructor the doc-string begins with its text signature.
  ClassBuilder& doc(const char* text) {
    about_.doc = text;
    has_doc_ = true;
    return *this;
  }

  // T make(Args&)
  template <const Signature* Sig, auto Fn>
  ClassBuilder& constructor() {
    about_.constructor = Sig;
    slots_.push_back({Py_tp_new, reinterpret_cast<void*>(&detail::constructor<Sig, Fn>)});
    return *this;
  }
  // PyObject* fn(const T&) or fn(T&) for methods without parameters, PyObject* fn(const
  // T&, Args&) or fn(T&, Args&) otherwise; named by the declaration ("EdgeStore.save").
  template <const Signature* Sig, auto Fn>
  ClassBuilder& method() {
    const char* doc = keep(Sig->doc_string(CallKind::Method));
    if constexpr (std::is_invocable_v<decltype(Fn), T&>)
      methods_.push_back({Sig->short_name(), detail::as_cfunction(&detail::noargs<Fn>), METH_NOARGS, doc});
    else
      methods_.push_back({Sig->short_name(), detail::as_cfunction(&detail::with_args<Sig, Fn>),
                          METH_VARARGS | METH_KEYWORDS, doc});
    return describe(Sig->short_name(), CallKind::Method, Sig);
  }
  // PyObject* fn(Args&)
  template <const Signature* Sig, auto Fn>
  ClassBuilder& static_method() {
    methods_.push_back({Sig->short_name(), detail::as_cfunction(&detail::static_with_args<Sig, Fn>),
                        METH_VARARGS | METH_KEYWORDS | METH_STATIC, keep(Sig->doc_string(CallKind::StaticMethod))});
    return describe(Sig->short_name(), CallKind::StaticMethod, Sig);
  }
  // PyObject* fn(const T&): a read-only property of the given type text.
  template <auto Fn>
  ClassBuilder& getter(const char* name, const char* type, const char* doc) {
    getters_.push_back({name, &detail::getter<Fn>, nullptr, doc, nullptr});
    about_.getters.push_back({name, type, doc});
    return *this;
  }
  // Special methods.
  template <auto Fn>  // PyObject* fn(const T&)
  ClassBuilder& repr() {
    describe("__repr__", CallKind::Method, nullptr, "str");
    return slot(Py_tp_repr, &detail::unary<Fn>);
  }
  template <auto Fn>  // PyObject* fn(const T&)
  ClassBuilder& str() {
    describe("__str__", CallKind::Method, nullptr, "str");
    return slot(Py_tp_str, &detail::unary<Fn>);
  }
  template <auto Fn>  // size_t fn(const T&)
  ClassBuilder& len() {
    describe("__len__", CallKind::Method, nullptr, "int");
    slot(Py_sq_length, &detail::length<Fn>);
    return slot(Py_mp_length, &detail::length<Fn>);
  }
  // PyObject* fn(const T&, PyObject* key); the declaration gives the key and the result.
  template <const Signature* Sig, auto Fn>
  ClassBuilder& getitem() {
    describe("__getitem__", CallKind::Method, Sig);
    return slot(Py_mp_subscript, &detail::binary<Fn>);
  }
  template <auto Fn>  // PyObject* fn(const T&), giving an iterator of `returns`
  ClassBuilder& iter(const char* returns) {
    describe("__iter__", CallKind::Method, nullptr, returns);
    return slot(Py_tp_iter, &detail::unary<Fn>);
  }
  // PyObject* fn(T&): a new reference, or null with no exception set to stop.
  template <auto Fn>
  ClassBuilder& next() { return slot(Py_tp_iternext, &detail::unary<Fn>); }
  // PyObject* fn(const T&, Args&): both obj.call(...) and obj(...), one table ("Class.call")
  // whose messages name "Class.__call__" for the latter.
  template <const Signature* Sig, auto Fn>
  ClassBuilder& call() {
    method<Sig, Fn>();
    describe("__call__", CallKind::Method, Sig);
    return slot(Py_tp_call, &detail::dunder_call<Sig, Fn>);
  }
  // Any other slot, with a raw function.
  template <class F>
  ClassBuilder& slot(int id, F* fn) {
    slots_.push_back({id, reinterpret_cast<void*>(fn)});
    return *this;
  }

  const ClassDescription& description() const { return about_; }

  PyTypeObject* create() {
    require_name();
    if (!methods_.empty()) {
      methods_.push_back({nullptr, nullptr, 0, nullptr});
      slots_.push_back({Py_tp_methods, methods_.data()});
    }
    if (!getters_.empty()) {
      getters_.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
      slots_.push_back({Py_tp_getset, getters_.data()});
    }
    if (has_doc_) {
      std::string text = about_.doc;
      if (about_.constructor != nullptr) {
        const char* dot = std::strrchr(about_.dotted_name.c_str(), '.');
        text = std::string(dot ? dot + 1 : about_.dotted_name.c_str()) +
               about_.constructor->text_signature(CallKind::Constructor) + "\n--\n\n" + text;
      }
      slots_.push_back({Py_tp_doc, const_cast<char*>(keep(std::move(text)))});
    }
    slots_.push_back({Py_tp_dealloc, reinterpret_cast<void*>(&detail::dealloc<T>)});
    slots_.push_back({0, nullptr});
    unsigned flags = Py_TPFLAGS_DEFAULT;
    if (about_.constructor == nullptr) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
    spec_ = {about_.dotted_name.c_str(), static_cast<int>(sizeof(Instance<T>)), 0, flags, slots_.data()};
    return reinterpret_cast<PyTypeObject*>(check(PyType_FromSpec(&spec_)));
  }

 private:
  void require_name() {
    if (about_.dotted_name.empty()) throw_error(PyExc_SystemError, "class defined without a name");
  }
  ClassBuilder& describe(const char* name, CallKind kind, const Signature* sig, const char* returns = nullptr) {
    about_.methods.push_back({name, kind, sig, sig != nullptr ? sig->returns : returns});
    return *this;
  }
  // Texts that the class object points to live as long as the builder.
  const char* keep(std::string text) { return texts_.emplace_back(std::move(text)).c_str(); }

  ClassDescription about_;
  bool has_doc_ = false;
  std::deque<std::string> texts_;
  std::vector<PyMethodDef> methods_;
  std::vector<PyGetSetDef> getters_;
  std::vector<PyType_Slot> slots_;
  PyType_Spec spec_{};
};

}  // namespace morva::py

#define MORVA_DECLARE_CLASS(T) \
  template <>                  \
  PyTypeObject* morva::py::Class<T>::type()

// Defines the class object of T from `define(ClassBuilder<T>&)`. The builder stays alive
// with the class, whose method and getter tables point into it.
#define MORVA_DEFINE_CLASS(T, define)                                 \
  template <>                                                         \
  PyTypeObject* morva::py::Class<T>::type() {                         \
    static std::once_flag once;                                       \
    static std::atomic<PyTypeObject*> created{nullptr};               \
    return morva::py::create_once(once, created, [] {                 \
      static morva::py::ClassBuilder<T> builder;                      \
      define(builder);                                                \
      return builder.create();                                        \
    });                                                               \
  }                                                                   \
  template <>                                                         \
  morva::py::ClassDescription morva::py::Class<T>::describe() {       \
    morva::py::ClassBuilder<T> builder;                               \
    define(builder);                                                  \
    return builder.description();                                     \
  }
