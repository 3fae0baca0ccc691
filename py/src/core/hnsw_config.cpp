// HNSWConfig: 17 read-only tuning values of an approximate index; never validated.
#include "core/hnsw_config.hpp"

#include <cstdint>

#include "binding/module.hpp"

namespace morva::py {

// Reads the 17 values from consecutive argument indices starting at `first`. The read order puts
// proximity_threshold at index `first`, which differs from the order of kFields. A caller whose
// own arguments come first passes their count as `first`.
HNSWConfig config_from_args(const Args& a, size_t first) {
  HNSWConfig c;
  size_t i = first;
  c.proximity_threshold = a.get<float>(i++);
  c.ef_construction = a.get<uint64_t>(i++);
  c.m = a.get<uint64_t>(i++);
  c.m_max = a.get<uint64_t>(i++);
  c.m_max0 = a.get<uint64_t>(i++);
  c.m_l = a.get<double>(i++);
  c.ef_init = a.get<uint64_t>(i++);
  c.extend_candidates = a.get<bool>(i++);
  c.keep_pruned_connections = a.get<bool>(i++);
  c.keep_all_edges = a.get<bool>(i++);
  c.cache_capacity = a.get<uint64_t>(i++);
  c.cache_shards = a.get<uint64_t>(i++);
  c.n_threads = a.get<uint64_t>(i++);
  c.shuffle = a.get<bool>(i++);
  c.use_heuristic = a.get<bool>(i++);
  c.strict_ef = a.get<bool>(i++);
  c.threshold_based_neighbourhood = a.get<bool>(i++);
  return c;
}

namespace {

const Signature kNew{"HNSWConfig.__new__", {MORVA_HNSW_CONFIG_PARAMS}, "None", ""};

// The constructor takes only the configuration values, so reading starts at index 0.
HNSWConfig make(Args& a) { return config_from_args(a, 0); }

// The fields in declared order, for the getters and dict().
template <auto Member>
PyObject* field(const HNSWConfig& c) {
  // Each member pointer gives its own instantiation, which yields a plain function pointer usable
  // in kFields and as a getter template argument.
  return to_py(c.*Member);
}

struct Field {
  const char* name;
  const char* type;
  PyObject* (*get)(const HNSWConfig&);
};
// This order sets the getter indices used in define and the key order of dict(); it is independent
// of the argument order that config_from_args reads.
constexpr Field kFields[] = {
    {"m", "int", &field<&HNSWConfig::m>},
    {"m_max", "int", &field<&HNSWConfig::m_max>},
    {"m_max0", "int", &field<&HNSWConfig::m_max0>},
    {"m_l", "float", &field<&HNSWConfig::m_l>},
    {"ef_init", "int", &field<&HNSWConfig::ef_init>},
    {"ef_construction", "int", &field<&HNSWConfig::ef_construction>},
    {"extend_candidates", "bool", &field<&HNSWConfig::extend_candidates>},
    {"keep_pruned_connections", "bool", &field<&HNSWConfig::keep_pruned_connections>},
    {"keep_all_edges", "bool", &field<&HNSWConfig::keep_all_edges>},
    {"cache_capacity", "int", &field<&HNSWConfig::cache_capacity>},
    {"cache_shards", "int", &field<&HNSWConfig::cache_shards>},
    {"proximity_threshold", "float", &field<&HNSWConfig::proximity_threshold>},
    {"n_threads", "int", &field<&HNSWConfig::n_threads>},
    {"shuffle", "bool", &field<&HNSWConfig::shuffle>},
    {"use_heuristic", "bool", &field<&HNSWConfig::use_heuristic>},
    {"strict_ef", "bool", &field<&HNSWConfig::strict_ef>},
    {"threshold_based_neighbourhood", "bool", &field<&HNSWConfig::threshold_based_neighbourhood>},
};

PyObject* as_dict(const HNSWConfig& c) {
  Ref d = check_new(PyDict_New());
  // Each value is a new reference owned by a Ref, and PyDict_SetItemString adds its own reference.
  // If a later field fails, both the dict and the value are released.
  for (const Field& f : kFields) {
    Ref value = Ref::steal(check(f.get(c)));
    check_status(PyDict_SetItemString(d.get(), f.name, value.get()));
  }
  return d.release();
}

const Signature kDict{"HNSWConfig.dict", {}, "builtins.dict[str, typing.Any]",
                     "A new dict of the 17 values, keyed by field name in declared order."};

PyObject* str(const HNSWConfig& c) { return to_py(config_long_text(c)); }
PyObject* repr(const HNSWConfig& c) { return to_py(config_short_text(c)); }

template <size_t I>
void add_getter(ClassBuilder<HNSWConfig>& c, const char* doc) {
  // kFields is constexpr, so an entry's function pointer can serve as a template argument of
  // getter.
  c.getter<kFields[I].get>(kFields[I].name, kFields[I].type, doc);
}

void define(ClassBuilder<HNSWConfig>& c) {
  c.name("morva.core.HNSWConfig")
      .doc("The tuning values of an approximate (HNSW) index: graph degrees (m, m_max, m_max0), level\n"
           "factor (m_l), beam widths (ef_init, ef_construction), neighbour-selection switches, the\n"
           "distance cache (cache_capacity entries over cache_shards shards; 0 turns it off), the\n"
           "proximity threshold below which a computed distance becomes a proximity edge, and the\n"
           "build's thread count (0: the default pool). Values are stored as given, never validated\n"
           "(HNSWState refuses an m_l or cache_shards beyond its limits); a configuration never\n"
           "changes after it is made.");
  c.constructor<&kNew, &make>();
  // Indices follow kFields: 0 is m, 11 is proximity_threshold, 16 is
  // threshold_based_neighbourhood.
  add_getter<0>(c, "Neighbours chosen for a new item on each of its layers.");
  add_getter<1>(c, "Largest neighbour list on layers above 0.");
  add_getter<2>(c, "Largest neighbour list on layer 0.");
  // Example: 1000 items with m_l = 0.5 give ceil(0.5 * ln 1000) + 2 = ceil(3.45) + 2 = 6 layers.
  add_getter<3>(c,
                "Level factor: scales the random level of each item and fixes the layer count,\n"
                "ceil(m_l * ln(n)) + 2 over n items; an HNSWState refuses more than 64 layers.");
  add_getter<4>(c, "Beam width of the greedy descent above a new item's level.");
  add_getter<5>(c, "Beam width on a new item's own layers.");
  add_getter<6>(c, "Neighbour selection also weighs the candidates' neighbours.");
  add_getter<7>(c, "Neighbour selection fills a short selection from discarded candidates.");
  add_getter<8>(c, "Record every distance below proximity_threshold computed while building.");
  add_getter<9>(c, "Number of distances the cache holds; 0 switches it off.");
  add_getter<10>(c,
                 "Shard count of the cache and the proximity-edge set, rounded up to a power of two; an\n"
                 "HNSWState refuses more than 2^20.");
  add_getter<11>(c, "A computed distance strictly below it is a proximity edge.");
  add_getter<12>(c, "Worker count of building; 0 builds on the default pool.");
  add_getter<13>(c, "Insert the items in a random order.");
  add_getter<14>(c, "Choose neighbours with the diversity heuristic.");
  add_getter<15>(c, "Keep the beam at exactly its width.");
  add_getter<16>(c, "On layer 0, candidates closer than proximity_threshold pass the count limit.");
  c.method<&kDict, &as_dict>();
  // str uses the long text and repr the short one.
  c.str<&str>().repr<&repr>();
}

}  // namespace
}  // namespace morva::py

MORVA_DEFINE_CLASS(morva::HNSWConfig, morva::py::define)
namespace morva::py {
// Registered in morva.core under the name HNSWConfig.
MORVA_REGISTER_CLASS("morva.core", "HNSWConfig", morva::HNSWConfig);
}
