// Declarations of callables, and argument parsing.
//
// A `Signature` declares one callable once: its full name as shown in messages
// ("exact_edges()" is built from "exact_edges", "EdgeStore.__new__()" from
// "EdgeStore.__new__"), its parameters, its result type and its doc prose. Each `Param`
// gives a name, a type text (as a type checker reads it), and a default value when it is
// optional. Parameters after `Param::args()` are keyword-only; `Param::kwargs()` collects
// unknown keywords. From that one declaration come the argument table, the defaults of
// absent arguments, the doc-string's text-signature line and the type stubs.
//
//   const Signature kPartition{
//       "partition",
//       {{"clusters", "typing.Sequence[int]"}, {"graph", "CsrGraph"},
//        {"test_ratio", "float", 0.2}, {"seed", "typing.Optional[int]", Param::none},
//        {"post_filtering", "bool", false}},
//       "tuple[builtins.list[int], builtins.list[int]]",
//       "Split clustered points ..."};
//
// An enumeration parameter names its class instead of a type text:
// {"objective", leiden_objective_enum, LeidenObjective::Modularity}.
//
// `Args` binds one call's arguments to a signature with the interpreter's messages and
// converts parameters on request (`a.get<T>(i)`, the declared default when absent),
// prefixing TypeErrors with "argument '{}': ".
#pragma once

#include <Python.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "binding/convert.hpp"

namespace morva::py {

class EnumClass;

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
using EnumClassRef = EnumClass& (*)();

// The default of an optional parameter. `float` defaults are single-precision values (the
// stubs show them widened); `double` ones read as written.
struct NoneDefault {};
struct EnumDefault {
  uint8_t value;
};
using DefaultValue = std::variant<std::monostate, bool, int64_t, uint64_t, float, double, NoneDefault, EnumDefault>;

enum class ParamKind : uint8_t { Positional, KeywordOnly, ExtraArgs, ExtraKwargs };

struct Param {
  static constexpr NoneDefault none{};

  // Required, then optional with a default.
  Param(const char* name, const char* type) : name(name), type(type) {}
  Param(const char* name, const char* type, DefaultValue fallback)
      : name(name), type(type), fallback(fallback) {}
  // An enumeration parameter: an instance of the class, optionally with a default member.
  Param(const char* name, EnumClassRef cls) : name(name), enum_class(cls) {}
  template <class E>
    requires(std::is_enum_v<E> || std::is_integral_v<E>)
  Param(const char* name, EnumClassRef cls, E fallback)
      : name(name), enum_class(cls), fallback(EnumDefault{static_cast<uint8_t>(fallback)}) {}

  // `*args` and `**kwargs`.
  static Param args() { return Param("args", "typing.Any", ParamKind::ExtraArgs); }
  static Param kwargs() { return Param("kwargs", "typing.Any", ParamKind::ExtraKwargs); }

  bool required() const { return std::holds_alternative<std::monostate>(fallback); }
  // The type text: the declared text, or the enumeration's class name.
  std::string type_text() const;
  // The default as the text signature shows it ("0.8", "True", "None"; "..." for members).
  std::string default_text() const;

  const char* name;
  const char* type = nullptr;
  EnumClassRef enum_class = nullptr;
  DefaultValue fallback{};
  ParamKind kind = ParamKind::Positional;

 private:
  Param(const char* name, const char* type, ParamKind kind) : name(name), type(type), kind(kind) {}
};

// How a callable is reached, which decides its text signature's first name and `$self`.
enum class CallKind : uint8_t { Function, Method, StaticMethod, Constructor };

struct Signature {
  Signature(const char* name, std::initializer_list<Param> params, const char* returns = "None",
            const char* doc = "");

  // The short name: "save" of "EdgeStore.save", the class name of "EdgeStore.__new__".
  const char* short_name() const;
  std::string owner_name() const;  // "EdgeStore" of "EdgeStore.save"; "" for functions
  // "(path)", "($self, path)", with the defaults of default_text().
  std::string text_signature(CallKind kind) const;
  // The doc-string: the name, the text signature, a line "--", a blank line, the prose.
  std::string doc_string(CallKind kind) const;

  const char* name;          // "func" or "Class.method"
  std::vector<Param> params;  // positional-or-keyword first, then keyword-only
  size_t positional = 0;     // how many of `params` may be given by position
  size_t required = 0;       // how many leading ones must be given
  bool extra_args = false;
  bool extra_kwargs = false;
  const char* returns;  // type text of the result
  const char* doc;      // prose after the text signature
};

class Args {
 public:
  // Binds `args` (a tuple) and `kwargs` (a dict or null); raises the interpreter's TypeErrors.
  // `method`, when given, replaces the method part of the table's name in messages (one
  // table serves both "Class.call" and "Class.__call__").
  Args(const Signature& sig, PyObject* args, PyObject* kwargs, const char* method = nullptr);

  // Parameter i (positional ones first, then keyword-only), or null when not given.
  PyObject* raw(size_t i) const { return values_[i]; }
  bool given(size_t i) const { return values_[i] != nullptr; }

  // Converts parameter i, or gives its declared default when it was not given. An
  // enumeration parameter reads as its member's value (as an enum or integer type T).
  template <class T>
  T get(size_t i) const {
    if constexpr (std::is_enum_v<T>) {
      return static_cast<T>(enum_value(i));
    } else {
      if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        if (sig_.params[i].enum_class != nullptr) return static_cast<T>(enum_value(i));
      }
      if (!given(i)) return fallback<T>(i);
      return convert<T>(i, [&](PyObject* o) { return from_py<T>(o); });
    }
  }
  // Converts parameter i with a custom conversion, under the same error prefix.
  template <class T, class F>
  T convert(size_t i, F&& conversion) const {
    try {
      return conversion(values_[i]);
    } catch (...) {
      rethrow_with_argument_name(i);
    }
  }

  // The collected surplus positional arguments (a tuple, possibly empty) and keywords
  // (a dict, or null when there are none).
  PyObject* extra_args() const { return extra_args_.get(); }
  PyObject* extra_kwargs() const { return extra_kwargs_.get(); }

 private:
  template <class T>
  T fallback(size_t i) const {
    const DefaultValue& d = sig_.params[i].fallback;
    if constexpr (std::is_arithmetic_v<T>) {
      if (const auto* v = std::get_if<bool>(&d)) return static_cast<T>(*v);
      if (const auto* v = std::get_if<int64_t>(&d)) return static_cast<T>(*v);
      if (const auto* v = std::get_if<uint64_t>(&d)) return static_cast<T>(*v);
      if (const auto* v = std::get_if<float>(&d)) return static_cast<T>(*v);
      if (const auto* v = std::get_if<double>(&d)) return static_cast<T>(*v);
    } else if constexpr (is_optional<T>) {
      if (std::holds_alternative<NoneDefault>(d)) return std::nullopt;
    }
    missing_default(i);
  }
  uint8_t enum_value(size_t i) const;
  [[noreturn]] void missing_default(size_t i) const;
  [[noreturn]] void rethrow_with_argument_name(size_t i) const;
  const Signature& sig_;
  std::vector<PyObject*> values_;  // borrowed from the call
  Ref extra_args_;
  Ref extra_kwargs_;
};

}  // namespace morva::py
