/*
 * Builds callable declarations and binds calls to them. Signature's constructor puts the declared
 * Params in order, positional-or-keyword first and keyword-only after, and counts the leading
 * required ones. text_signature and doc_string turn that layout into the doc-string header, with
 * defaults written by Param::default_text, whose float form follows the interpreter's repr through
 * float_text. Args's constructor fills one borrowed slot per parameter in four steps: position,
 * surplus into *args, keywords by name, then a check of required slots, raising TypeErrors worded
 * like the interpreter's. rethrow_with_argument_name adds the parameter name to conversion
 * TypeErrors.
 */
#include "binding/args.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <cstdlib>
#include <cstring>

#include "binding/enums.hpp"
#include "morva/core/errors.hpp"

namespace morva::py {
namespace {

// The owner part keeps its dot, because the string ends at dot + 1. "EdgeStore.__call__" with
// method "call" gives "EdgeStore.call()", and a name without a dot gives just "call()".
std::string display_name(const Signature& sig, const char* method) {
  if (method == nullptr) return std::string(sig.name) + "()";
  const char* dot = std::strrchr(sig.name, '.');
  const std::string owner = dot ? std::string(sig.name, dot + 1) : std::string();
  return owner + method + "()";
}

// Follows the interpreter's wording: "'a'" for one, "'a' and 'b'" for two, and "'a', 'b', and 'c'"
// for three.
std::string quoted_list(const std::vector<const char*>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() > 2 ? ", " : " ";
    if (i > 0 && i + 1 == names.size()) out += "and ";
    out += "'" + std::string(names[i]) + "'";
  }
  return out;
}

// The interpreter's repr of a float: the shortest digits that read back to the value in
// its own precision, positional when the decimal exponent is in -4..15, else scientific.
template <class F>
std::string float_text(F value) {
  // NaN is the only value not equal to itself.
  if (value != value) return "nan";
  if (value == std::numeric_limits<F>::infinity()) return "inf";
  if (value == -std::numeric_limits<F>::infinity()) return "-inf";
  char buffer[64];
  // Without a precision, to_chars gives the shortest digits that round-trip in F itself, so 0.8f
  // gives "8e-01" and not the digits of its widened double.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc{}) internal_error("float default cannot be written");
  std::string text(buffer, end);  // "-d.ddde+XX"
  std::string sign;
  if (text[0] == '-') {
    sign = "-";
    text.erase(0, 1);
  }
  const size_t e = text.find('e');
  std::string digits = text.substr(0, e);
  // Only the significant digits are left; the exponent says where the point goes.
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  const int exponent = std::atoi(text.c_str() + e + 1);
  // Scientific form pads the exponent to two digits: 1e16 gives "1e+16" and 1e-5 gives "1e-05".
  if (exponent < -4 || exponent > 15) {
    std::string mantissa = digits.substr(0, 1);
    if (digits.size() > 1) mantissa += "." + digits.substr(1);
    const int magnitude = exponent < 0 ? -exponent : exponent;
    return sign + mantissa + (exponent < 0 ? "e-" : "e+") + (magnitude < 10 ? "0" : "") + std::to_string(magnitude);
  }
  std::string out;
  // For 0.0001 the digits are "1" with exponent -4, giving "0." + "000" + "1"; 0.8 gives "0.8".
  if (exponent < 0) {
    out = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  } else {
    // The point goes after exponent + 1 digits. 12.5 has digits "125" and point 2, giving "12.5".
    // 100 has digits "1" and point 3, so it is padded to "100.0", and 2 becomes "2.0".
    const size_t point = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= point) out = digits + std::string(point - digits.size(), '0') + ".0";
    else out = digits.substr(0, point) + "." + digits.substr(point);
  }
  return sign + out;
}

}  // namespace

// ---- declarations -----------------------------------------------------------------------

std::string Param::type_text() const { return enum_class != nullptr ? enum_class().name() : type; }

std::string Param::default_text() const {
  struct Text {
    std::string operator()(std::monostate) const { return ""; }
    std::string operator()(bool v) const { return v ? "True" : "False"; }
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(uint64_t v) const { return std::to_string(v); }
    std::string operator()(float v) const { return float_text(v); }
    std::string operator()(double v) const { return float_text(v); }
    std::string operator()(NoneDefault) const { return "None"; }
    // Only "..." is shown for enumeration defaults, since the member name would need the
    // enumeration class.
    std::string operator()(EnumDefault) const { return "..."; }
  };
  return std::visit(Text{}, fallback);
}

// After Param::args(), every parameter becomes keyword-only. Keyword-only parameters are held back
// and appended, so positional marks the split. Example: {a, b=1, args(), c} gives params [a, b,
// c], positional 2, required 1, extra_args true.
Signature::Signature(const char* name, std::initializer_list<Param> declared, const char* returns, const char* doc)
    : name(name), returns(returns), doc(doc) {
  std::vector<Param> keyword_only;
  bool after_args = false;
  for (const Param& p : declared) {
    switch (p.kind) {
      case ParamKind::ExtraArgs:
        extra_args = true;
        after_args = true;
        break;
      case ParamKind::ExtraKwargs:
        extra_kwargs = true;
        break;
      case ParamKind::Positional:
      case ParamKind::KeywordOnly:
        if (after_args || p.kind == ParamKind::KeywordOnly) {
          keyword_only.push_back(p);
          keyword_only.back().kind = ParamKind::KeywordOnly;
          break;
        }
        // If a default was seen earlier, required lags behind params.size(). For [a, b=1, c], at c
        // required is 1 and the size is 2, so the declaration is rejected.
        if (p.required() && required != params.size())
          internal_error(std::string(name) + ": required parameter '" + p.name + "' after an optional one");
        if (p.required()) ++required;
        params.push_back(p);
        break;
    }
  }
  positional = params.size();
  params.insert(params.end(), keyword_only.begin(), keyword_only.end());
}

const char* Signature::short_name() const {
  const char* dot = std::strrchr(name, '.');
  return dot ? dot + 1 : name;
}

std::string Signature::owner_name() const {
  const char* dot = std::strrchr(name, '.');
  return dot ? std::string(name, static_cast<size_t>(dot - name)) : std::string();
}

// "*" is written only when there is no *args but keyword-only parameters follow, as in Python
// syntax. "$self" marks the bound parameter in the interpreter's text-signature form.
std::string Signature::text_signature(CallKind kind) const {
  std::vector<std::string> parts;
  if (kind == CallKind::Method) parts.push_back("$self");
  auto write = [&](const Param& p) {
    std::string text = p.name;
    if (!p.required()) text += "=" + p.default_text();
    parts.push_back(text);
  };
  for (size_t i = 0; i < positional; ++i) write(params[i]);
  if (extra_args) parts.push_back("*args");
  else if (positional < params.size()) parts.push_back("*");
  for (size_t i = positional; i < params.size(); ++i) write(params[i]);
  if (extra_kwargs) parts.push_back("**kwargs");
  std::string out = "(";
  for (size_t i = 0; i < parts.size(); ++i) out += (i > 0 ? ", " : "") + parts[i];
  return out + ")";
}

// A constructor is shown under its class name, the owner of "EdgeStore.__new__". The "--" line and
// blank line close the header that the interpreter reads as __text_signature__.
std::string Signature::doc_string(CallKind kind) const {
  const std::string shown = kind == CallKind::Constructor ? owner_name() : short_name();
  return shown + text_signature(kind) + "\n--\n\n" + doc;
}

// ---- parsing ----------------------------------------------------------------------------

Args::Args(const Signature& sig, PyObject* args, PyObject* kwargs, const char* method)
    : sig_(sig), values_(sig.params.size(), nullptr) {
  // Built only for a message: most calls bind without one.
  const auto shown = [&] { return display_name(sig, method); };
  // Only the first sig.positional slots can be filled by position; keyword-only slots are reached
  // by keyword only.
  const size_t n_params = sig.positional;
  const size_t n_given = args ? static_cast<size_t>(PyTuple_GET_SIZE(args)) : 0;

  // With optional positionals the count reads as a range, for example "f() takes from 1 to 3
  // positional arguments but 4 were given".
  if (n_given > n_params && !sig.extra_args) {
    std::string took = sig.required == n_params
                           ? std::to_string(n_params)
                           : "from " + std::to_string(sig.required) + " to " + std::to_string(n_params);
    throw_error(PyExc_TypeError, shown() + " takes " + took + " positional arguments but " +
                                     std::to_string(n_given) + (n_given == 1 ? " was" : " were") + " given");
  }
  for (size_t i = 0; i < n_given && i < n_params; ++i) values_[i] = PyTuple_GET_ITEM(args, i);
  if (sig.extra_args) {
    // from is clamped to n_given, so the slice is an empty tuple when not every positional slot
    // was filled.
    size_t from = n_given < n_params ? n_given : n_params;
    extra_args_ = check_new(PyTuple_GetSlice(args ? args : Py_None, static_cast<Py_ssize_t>(from),
                                             static_cast<Py_ssize_t>(n_given)));
  }

  if (kwargs != nullptr) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    // Keywords are matched by name over every slot, positional-or-keyword and keyword-only alike.
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      const char* name = PyUnicode_Check(key) ? PyUnicode_AsUTF8(key) : nullptr;
      if (name == nullptr) {
        PyErr_Clear();
        throw_error(PyExc_TypeError, shown() + " keywords must be strings");
      }
      size_t slot = values_.size();
      for (size_t i = 0; i < values_.size(); ++i) {
        if (std::strcmp(sig.params[i].name, name) == 0) {
          slot = i;
          break;
        }
      }
      if (slot == values_.size()) {
        if (!sig.extra_kwargs)
          throw_error(PyExc_TypeError,
                      shown() + " got an unexpected keyword argument '" + name + "'");
        // The dict is made only when needed, so extra_kwargs() stays null when no unknown keyword
        // came.
        if (!extra_kwargs_) extra_kwargs_ = check_new(PyDict_New());
        check_status(PyDict_SetItem(extra_kwargs_.get(), key, value));
        continue;
      }
      // A keyword for a slot that was already filled by position is rejected, as the interpreter
      // does.
      if (values_[slot] != nullptr)
        throw_error(PyExc_TypeError, shown() + " got multiple values for argument '" + name + "'");
      values_[slot] = value;
    }
  }

  std::vector<const char*> missing;
  // Only the leading required slots are checked; missing names keep declaration order, for example
  // "f() missing 2 required positional arguments: 'a' and 'b'".
  for (size_t i = 0; i < sig.required; ++i)
    if (values_[i] == nullptr) missing.push_back(sig.params[i].name);
  if (!missing.empty())
    throw_error(PyExc_TypeError, shown() + " missing " + std::to_string(missing.size()) +
                                     " required positional " + (missing.size() == 1 ? "argument" : "arguments") +
                                     ": " + quoted_list(missing));
}

uint8_t Args::enum_value(size_t i) const {
  const Param& p = sig_.params[i];
  if (p.enum_class == nullptr)
    internal_error(std::string(sig_.name) + ": parameter '" + p.name + "' is not an enumeration");
  // An absent argument takes the declared member's value; any other default kind goes to
  // missing_default.
  if (!given(i)) {
    if (const auto* d = std::get_if<EnumDefault>(&p.fallback)) return d->value;
    missing_default(i);
  }
  EnumClass& cls = p.enum_class();
  return convert<uint8_t>(i, [&](PyObject* o) { return cls.value_of(o); });
}

void Args::missing_default(size_t i) const {
  internal_error(std::string(sig_.name) + ": parameter '" + sig_.params[i].name + "' has no default of this type");
}

// This must run inside a catch handler, since the bare throw rethrows the active exception. Only
// TypeErrors are renamed; any other exception passes through unchanged. A C++ Exception is rebuilt
// with the prefix. A pending Python error is fetched, its string form is prefixed, and a new
// TypeError is raised in its place with the same cause.
void Args::rethrow_with_argument_name(size_t i) const {
  const char* name = sig_.params[i].name;
  try {
    throw;
  } catch (const Exception& e) {
    if (e.type != PyExc_TypeError) throw;
    throw Exception{PyExc_TypeError, "argument '" + std::string(name) + "': " + e.message};
  } catch (const ErrorAlreadySet&) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw;
    // Replace the TypeError, keeping its cause.
    Ref original = fetch_exception();
    Ref text = Ref::steal(PyObject_Str(original.get()));
    if (!text) throw ErrorAlreadySet{};
    Ref message = check_new(PyUnicode_FromFormat("argument '%s': %U", name, text.get()));
    Ref replacement = check_new(PyObject_CallOneArg(PyExc_TypeError, message.get()));
    // PyException_GetCause returns a new reference and PyException_SetCause steals one, so the
    // counts balance.
    PyException_SetCause(replacement.get(), PyException_GetCause(original.get()));
    restore_exception(std::move(replacement));
    throw ErrorAlreadySet{};
  }
}

}  // namespace morva::py
