#include "binding/args.hpp"

#include <cstring>

namespace morva::py {
namespace {

std::string display_name(const Signature& sig, const char* method) {
  if (method == nullptr) return std::string(sig.name) + "()";
  const char* dot = std::strrchr(sig.name, '.');
  const std::string owner = dot ? std::string(sig.name, dot + 1) : std::string();
  return owner + method + "()";
}

std::string quoted_list(const std::vector<const char*>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() > 2 ? ", " : " ";
    if (i > 0 && i + 1 == names.size()) out += "and ";
    out += "'" + std::string(names[i]) + "'";
  }
  return out;
}

}  // namespace

Args::Args(const Signature& sig, PyObject* args, PyObject* kwargs, const char* method)
    : sig_(sig), values_(sig.params.size() + sig.keyword_only.size(), nullptr) {
  // Built only for a message: most calls bind without one.
  const auto shown = [&] { return display_name(sig, method); };
  const size_t n_params = sig.params.size();
  const size_t n_given = args ? static_cast<size_t>(PyTuple_GET_SIZE(args)) : 0;

  if (n_given > n_params && !sig.extra_args) {
    std::string took = sig.required == n_params
                           ? std::to_string(n_params)
                           : "from " + std::to_string(sig.required) + " to " + std::to_string(n_params);
    throw_error(PyExc_TypeError, shown() + " takes " + took + " positional arguments but " +
                                     std::to_string(n_given) + (n_given == 1 ? " was" : " were") + " given");
  }
  for (size_t i = 0; i < n_given && i < n_params; ++i) values_[i] = PyTuple_GET_ITEM(args, i);
  if (sig.extra_args) {
    size_t from = n_given < n_params ? n_given : n_params;
    extra_args_ = check_new(PyTuple_GetSlice(args ? args : Py_None, static_cast<Py_ssize_t>(from),
                                             static_cast<Py_ssize_t>(n_given)));
  }

  if (kwargs != nullptr) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      const char* name = PyUnicode_Check(key) ? PyUnicode_AsUTF8(key) : nullptr;
      if (name == nullptr) {
        PyErr_Clear();
        throw_error(PyExc_TypeError, shown() + " keywords must be strings");
      }
      size_t slot = values_.size();
      for (size_t i = 0; i < values_.size(); ++i) {
        const char* p = i < n_params ? sig.params[i] : sig.keyword_only[i - n_params];
        if (std::strcmp(p, name) == 0) {
          slot = i;
          break;
        }
      }
      if (slot == values_.size()) {
        if (!sig.extra_kwargs)
          throw_error(PyExc_TypeError,
                      shown() + " got an unexpected keyword argument '" + name + "'");
        if (!extra_kwargs_) extra_kwargs_ = check_new(PyDict_New());
        check_status(PyDict_SetItem(extra_kwargs_.get(), key, value));
        continue;
      }
      if (values_[slot] != nullptr)
        throw_error(PyExc_TypeError, shown() + " got multiple values for argument '" + name + "'");
      values_[slot] = value;
    }
  }

  std::vector<const char*> missing;
  for (size_t i = 0; i < sig.required; ++i)
    if (values_[i] == nullptr) missing.push_back(sig.params[i]);
  if (!missing.empty())
    throw_error(PyExc_TypeError, shown() + " missing " + std::to_string(missing.size()) +
                                     " required positional " + (missing.size() == 1 ? "argument" : "arguments") +
                                     ": " + quoted_list(missing));
}

void Args::rethrow_with_argument_name(size_t i) const {
  const char* name = i < sig_.params.size() ? sig_.params[i] : sig_.keyword_only[i - sig_.params.size()];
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
    PyException_SetCause(replacement.get(), PyException_GetCause(original.get()));
    restore_exception(std::move(replacement));
    throw ErrorAlreadySet{};
  }
}

}  // namespace morva::py
