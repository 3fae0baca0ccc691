// The package's API as JSON, for the type-stub generator (py/generate_stubs.py): every
// registered function, class and enumeration with its module, declarations, types and docs.
// Read through the exported C function `morva_api_description`; the extension's Python
// modules do not use it and import nothing from it.
//
// {"names": [{"module": "morva.core", "name": "exact_edges", "kind": "function",
//             "signature": {"params": [...], "returns": "EdgeStore", "doc": "..."}}, ...]}
// A parameter: {"name", "kind": "positional" | "keyword_only" | "args" | "kwargs", "type",
// "default"}; the default is absent for required parameters, else one of {"bool": true},
// {"int": 0}, {"float": 0.800000011920929} (single precision, widened), {"double": 0.01},
// {"none": null}, {"enum": "Member"}.
#include <cstdio>
#include <mutex>
#include <string>

#include "binding/enums.hpp"
#include "binding/module.hpp"
#include "morva/core/errors.hpp"

namespace morva::py {
namespace {

// A streaming JSON writer that places commas itself. Every value goes through separate(), which
// writes a comma unless the value is the first in its container or directly follows a key. One
// first_ flag is enough for nesting, because close() clears it and the closed container counts as
// an item of its parent. Trace for open('{'), key("a"), text("x"), key("b"): open sets first_;
// key's text skips the comma; "x" follows a key; "b" gets a comma, giving {"a":"x","b":.
class Json {
 public:
  Json& text(const std::string& s) {
    separate();
    out_ += '"';
    // The bytes are read as unsigned, so UTF-8 bytes of 0x80 and above are copied unchanged and
    // are not taken for control characters.
    for (unsigned char c : s) {
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\n': out_ += "\\n"; break;
        case '\t': out_ += "\\t"; break;
        default:
          if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out_ += escaped;
          } else {
            out_ += static_cast<char>(c);
          }
      }
    }
    out_ += '"';
    return *this;
  }
  Json& raw(const std::string& s) {
    separate();
    out_ += s;
    return *this;
  }
  // The name goes through text(), so it gets any needed comma; pending_value_ then keeps the next
  // value from adding one after the colon.
  Json& key(const char* k) {
    text(k);
    out_ += ':';
    pending_value_ = true;
    return *this;
  }
  Json& open(char bracket) {
    separate();
    out_ += bracket;
    first_ = true;
    return *this;
  }
  // No separate() call here, because a closing bracket never takes a comma; clearing first_ makes
  // the next sibling get one.
  Json& close(char bracket) {
    out_ += bracket;
    first_ = false;
    return *this;
  }
  std::string take() { return std::move(out_); }

 private:
  void separate() {
    if (pending_value_) {
      pending_value_ = false;
      return;
    }
    if (!first_) out_ += ',';
    first_ = false;
  }
  std::string out_;
  bool first_ = true;
  bool pending_value_ = false;
};

// Seventeen significant digits are enough for any double to read back exactly; 40 bytes hold the
// longest such text with its sign and exponent.
std::string number(double v) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", v);
  return buffer;
}

// A linear search for the member whose value matches the stored default; a value that no member
// has goes to internal_error.
const char* member_name(EnumClass& cls, uint8_t value) {
  for (const EnumMember& m : cls.spec().members)
    if (m.value == value) return m.name;
  internal_error(std::string("no member of value ") + std::to_string(value) + " in " + cls.name());
}

// A required parameter (no default) gets no "default" key at all. Otherwise the key names the kind
// of default, and both integer kinds share "int". The monostate handler is never reached here, but
// std::visit needs a handler for every alternative.
void write_default(Json& j, const Param& p) {
  struct Write {
    Json& j;
    const Param& p;
    void operator()(std::monostate) const {}
    void operator()(bool v) const { j.key("bool").raw(v ? "true" : "false"); }
    void operator()(int64_t v) const { j.key("int").raw(std::to_string(v)); }
    void operator()(uint64_t v) const { j.key("int").raw(std::to_string(v)); }
    void operator()(float v) const { j.key("float").raw(number(static_cast<double>(v))); }
    void operator()(double v) const { j.key("double").raw(number(v)); }
    void operator()(NoneDefault) const { j.key("none").raw("null"); }
    void operator()(EnumDefault v) const { j.key("enum").text(member_name(p.enum_class(), v.value)); }
  };
  if (p.required()) return;
  j.key("default").open('{');
  std::visit(Write{j, p}, p.fallback);
  j.close('}');
}

// p is null for *args and **kwargs, which take no default entry.
void write_param(Json& j, const char* name, const char* kind, const std::string& type, const Param* p) {
  j.open('{');
  j.key("name").text(name).key("kind").text(kind).key("type").text(type);
  if (p != nullptr) write_default(j, *p);
  j.close('}');
}

// Parameters are written in call order: positional, *args, keyword-only, **kwargs, using
// positional as the split point in params. A null signature gives an empty parameter list.
void write_signature(Json& j, const Signature* sig, const char* returns, const char* doc) {
  j.open('{');
  j.key("params").open('[');
  if (sig != nullptr) {
    for (size_t i = 0; i < sig->positional; ++i)
      write_param(j, sig->params[i].name, "positional", sig->params[i].type_text(), &sig->params[i]);
    if (sig->extra_args) write_param(j, "args", "args", "typing.Any", nullptr);
    for (size_t i = sig->positional; i < sig->params.size(); ++i)
      write_param(j, sig->params[i].name, "keyword_only", sig->params[i].type_text(), &sig->params[i]);
    if (sig->extra_kwargs) write_param(j, "kwargs", "kwargs", "typing.Any", nullptr);
  }
  j.close(']');
  j.key("returns").text(returns).key("doc").text(doc);
  j.close('}');
}

// Writes into the object that describe_api has already opened. A class without a constructor gets
// "constructor": null, and a method without a signature still gets an empty parameter list with an
// empty doc.
void write_class(Json& j, const ClassDescription& c) {
  j.key("doc").text(c.doc);
  j.key("constructor");
  if (c.constructor != nullptr) write_signature(j, c.constructor, "None", "");
  else j.raw("null");
  j.key("methods").open('[');
  for (const MethodDescription& m : c.methods) {
    j.open('{');
    j.key("name").text(m.name).key("static").raw(m.kind == CallKind::StaticMethod ? "true" : "false");
    j.key("signature");
    write_signature(j, m.signature, m.returns, m.signature != nullptr ? m.signature->doc : "");
    j.close('}');
  }
  j.close(']');
  j.key("getters").open('[');
  for (const GetterDescription& g : c.getters) {
    j.open('{');
    j.key("name").text(g.name).key("type").text(g.type).key("doc").text(g.doc);
    j.close('}');
  }
  j.close(']');
}

void write_enum(Json& j, EnumClass& cls) {
  j.key("doc").text(cls.spec().doc);
  j.key("members").open('[');
  for (const EnumMember& m : cls.spec().members) {
    j.open('{');
    j.key("name").text(m.name).key("value").raw(std::to_string(m.value));
    j.close('}');
  }
  j.close(']');
}

// An entry that has no function, class or enumeration still gets its module and name, but no kind.
std::string describe_api() {
  Json j;
  j.open('{').key("names").open('[');
  for (const RegisteredName& r : registered_names()) {
    j.open('{');
    j.key("module").text(r.module).key("name").text(r.name);
    if (r.entry.function != nullptr) {
      j.key("kind").text("function").key("signature");
      write_signature(j, r.entry.function, r.entry.function->returns, r.entry.function->doc);
    } else if (r.entry.describe_class != nullptr) {
      j.key("kind").text("class");
      write_class(j, r.entry.describe_class());
    } else if (r.entry.enumeration != nullptr) {
      j.key("kind").text("enum");
      write_enum(j, r.entry.enumeration());
    }
    j.close('}');
  }
  j.close(']').close('}');
  return j.take();
}

}  // namespace
}  // namespace morva::py

// Null when the description cannot be built (the reason goes to standard error).
extern "C" __attribute__((visibility("default"))) const char* morva_api_description() {
  // The text is built once and kept for the life of the process, so the returned pointer stays
  // valid. The lambda catches every exception, so call_once counts a failure as done: later calls
  // then return null without trying again.
  static std::once_flag once;
  static std::string text;
  static bool ok = false;
  std::call_once(once, [] {
    try {
      text = morva::py::describe_api();
      ok = true;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "morva_api_description: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "morva_api_description: failed\n");
    }
  });
  return ok ? text.c_str() : nullptr;
}
