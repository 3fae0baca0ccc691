// HNSWState: an approximate (HNSW) index over one kernel's items: build, search, the
// proximity edges, layers, snapshot, save and load.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "binding/module.hpp"
#include "kernels/dispatch.hpp"
#include "core/hnsw_config.hpp"
#include "core/hnsw_index.hpp"
#include "core/py_edge_store.hpp"
#include "enums.hpp"
#include "morva/core/hnsw/state.hpp"
#include "morva/core/progress.hpp"

namespace morva::py {

// ArmKernel is the type that an arm's kernel() returns for its Python kernel object. ArmState
// pairs that type with the arm's Item type to name the native state type for that arm.
template <class Arm>
using ArmKernel = decltype(Arm::kernel(std::declval<const typename Arm::PyKernel&>()));
template <class Arm>
using ArmState = morva::HNSWState<typename Arm::Item, ArmKernel<Arm>>;

// One index state of one of the five arms, with a copy of its configuration and the
// length of the data it was made or loaded with.
struct PyHNSWState {
  using States = std::variant<std::unique_ptr<ArmState<GlobalAlignerArm>>, std::unique_ptr<ArmState<LocalAlignerArm>>,
                              std::unique_ptr<ArmState<TanimotoBitArm>>, std::unique_ptr<ArmState<TanimotoRealArm>>,
                              std::unique_ptr<ArmState<StructureArm>>>;
  // Holds exactly one of the five unique_ptr alternatives, chosen by the kernel variant in make or
  // load. The pointer owns the native state.
  States state;
  // In make, this is the configuration converted from the arguments. In load, it is read back from
  // the loaded state. The config getter wraps this field rather than asking the state.
  HNSWConfig config;
  // Set from length_of(data) before the data is converted. build uses it as the progress total,
  // and edges() uses it as the node count.
  uint64_t dataset_size = 0;

  // Dereferences whichever pointer the variant holds and passes the state to f. Every
  // alternative's call of f must return the same type for std::visit to compile. The const
  // overload only allows const state methods.
  template <class F>
  decltype(auto) visit(F&& f) const {
    return std::visit([&](const auto& s) -> decltype(auto) { return f(*s); }, state);
  }
  template <class F>
  decltype(auto) visit(F&& f) {
    return std::visit([&](auto& s) -> decltype(auto) { return f(*s); }, state);
  }
};

}  // namespace morva::py

MORVA_DECLARE_CLASS(morva::py::PyHNSWState);

namespace morva::py {
namespace {

// Items of a state's own type, converted as the dispatch converts data lists.
template <class Item>
std::vector<Item> to_items(PyObject* data);
// Selects the converter by Item type. std::string items always go through GlobalAlignerArm's
// converter, so any arm whose Item is std::string shares it. An Item type without a specialisation
// here fails to link in search.
template <>
std::vector<std::string> to_items(PyObject* data) { return ItemConverter<GlobalAlignerArm>{}(data); }
template <>
std::vector<BitFingerprint> to_items(PyObject* data) { return ItemConverter<TanimotoBitArm>{}(data); }
template <>
std::vector<RealFingerprint> to_items(PyObject* data) { return ItemConverter<TanimotoRealArm>{}(data); }
template <>
std::vector<PdbStructure> to_items(PyObject* data) { return ItemConverter<StructureArm>{}(data); }

// The state of the arm that `variant` selects, over `data` converted to the arm's items:
// `get(std::type_identity<State>{}, items, kernel)` makes or loads it; a refusal raises
// `error_type`.
template <class Get>
PyHNSWState::States make_state(KernelVariant variant, Args& a, PyObject* data, PyObject* error_type, Get&& get) {
  // instantiate_kernel builds the kernel from the extra positional and keyword arguments and
  // supplies the variant's data converter. The lambda converts the data, derives the State type
  // from the item and kernel types, and calls get. A refusal raises error_type. A success must be
  // a unique_ptr that matches a States alternative.
  return instantiate_kernel<PyHNSWState::States>(
      variant, a.extra_args(), a.extra_kwargs(), [&](const auto& kernel, const auto& convert) {
        auto items = convert(data);
        using Item = typename std::decay_t<decltype(items)>::value_type;
        using State = morva::HNSWState<Item, std::decay_t<decltype(kernel)>>;
        auto got = get(std::type_identity<State>{}, std::move(items), kernel);
        if (!got) throw_error(error_type, got.error());
        return PyHNSWState::States(std::move(got).value());
      });
}

// Order: variant, data, then *args, then the 17 configuration parameters, then **kwargs. make
// reads the configuration from index 2 onward.
const Signature kNew{"HNSWState.__new__",
                     {{"variant", kernel_variant_enum}, {"data", "typing.Any"}, Param::args(), MORVA_HNSW_CONFIG_PARAMS,
                      Param::kwargs()},
                     "None", ""};

// The configuration is converted before the data, so a bad configuration value fails before any
// item conversion. A refusal by create raises ValueError.
PyHNSWState make(Args& a) {
  const auto variant = a.get<KernelVariant>(0);
  const HNSWConfig config = config_from_args(a, 2);
  PyObject* data = a.raw(1);
  const uint64_t n = length_of(data);
  auto state = make_state(variant, a, data, PyExc_ValueError, [&](auto state_type, auto items, const auto& kernel) {
    return decltype(state_type)::type::create(std::move(items), kernel, config);
  });
  return PyHNSWState{std::move(state), config, n};
}

const Signature kBuild{"HNSWState.build", {{"progress", "bool", true}}, "None",
                       "Insert every item: the first 32 per thread of the pool one at a time (so that a small\n"
                       "index finds what a serial build finds), the rest in parallel. Raises RuntimeError when\n"
                       "the index has already been built."};
// The bar exists only when progress is true and counts dataset_size items. On failure the error is
// raised before finish(), so the bar is left unfinished.
PyObject* build(PyHNSWState& self, Args& a) {
  const bool progress = a.get<bool>(0);
  std::optional<ProgressMeter> bar;
  if (progress) bar = logfacto_progress_bar(self.dataset_size, "Building index");
  Status status = self.visit([&](auto& s) { return s.build(bar); });
  if (!status) throw_error(PyExc_RuntimeError, status.error());
  if (bar) bar->finish();
  return none();
}

const Signature kSearch{
    "HNSWState.search",
    {{"queries", "typing.Any"}, {"k", "int", 1}, {"ef", "int", 64}, {"threads", "int", 0}, {"progress", "bool", true}},
    "builtins.list[builtins.list[tuple[int, float]]]",
    "Approximate k nearest neighbours of each query among the indexed items: one list of\n"
    "(item id, distance) tuples per query, nearest first. `ef` is the search width; the queries\n"
    "run on a pool of `threads` threads (0: the default pool's size). Raises RuntimeError when\n"
    "the index has not been built."};
// The queries are converted inside visit, to the Item type of whichever state is held, so the same
// Python object serves every arm. q comes from the length before conversion and sizes the progress
// bar.
PyObject* search(const PyHNSWState& self, Args& a) {
  PyObject* queries = a.raw(0);
  const uint64_t k = a.get<uint64_t>(1);
  const uint64_t ef = a.get<uint64_t>(2);
  const uint64_t threads = a.get<uint64_t>(3);
  const bool progress = a.get<bool>(4);
  const uint64_t q = length_of(queries);
  const auto bar = progress_bar(progress, q, "Searching");
  auto rows = self.visit([&](const auto& s) {
    using State = std::decay_t<decltype(s)>;
    // items must stay alive for the whole parallel_search call, because the span only borrows it.
    const auto items = to_items<typename State::Item>(queries);
    return s.parallel_search(std::span<const typename State::Item>(items), k, ef, threads, bar);
  });
  if (!rows) throw_error(PyExc_RuntimeError, rows.error());
  if (bar) bar->finish();
  return to_py(rows.value());
}

const Signature kEdges{"HNSWState.edges", {}, "typing.Optional[EdgeStore]",
                       "The proximity edges recorded while building, as an EdgeStore of (lower id, higher id,\n"
                       "distance) whose node count is len(data); None when keep_all_edges is off."};
// s.edges() yields an empty optional when no edges were kept, and that becomes None. Otherwise
// each ProximityEdge (a, b, distance) is copied in order as Edge (src, dst, weight). For example,
// (2, 5, 0.1) stays (2, 5, 0.1). The node count is set to dataset_size.
PyObject* edges(const PyHNSWState& self) {
  auto found = self.visit([](const auto& s) { return s.edges(); });
  if (!found) return none();
  EdgeStore store;
  store.node_count = self.dataset_size;
  store.edges.reserve(found->size());
  for (const ProximityEdge& e : *found) store.edges.push_back(Edge{e.a, e.b, e.distance});
  return Class<EdgeStore>::wrap(std::move(store));
}

const Signature kGetLayer{"HNSWState.get_layer", {{"layer_idx", "int"}}, "builtins.list[builtins.list[int]]",
                          "Layer `layer_idx` of the index graph: one list of neighbour ids per item. Raises\n"
                          "IndexError for a layer the index does not have."};
// A layer index the state refuses, such as 12 in a 10-layer graph, raises IndexError with the
// state's message.
PyObject* get_layer(const PyHNSWState& self, Args& a) {
  const uint64_t i = a.get<uint64_t>(0);
  auto layer = self.visit([&](const auto& s) { return s.get_layer(i); });
  if (!layer) throw_error(PyExc_IndexError, layer.error());
  return to_py(layer.value());
}

const Signature kSave{"HNSWState.save", {{"path", "str"}}, "None",
                      "Write the index (without items, kernel or cache) to an index file. An existing file is\n"
                      "replaced only once the new one is complete. Raises RuntimeError."};
PyObject* save(const PyHNSWState& self, Args& a) {
  const std::string path = a.get<std::string>(0);
  Status status = self.visit([&](const auto& s) { return s.save(path); });
  if (!status) throw_error(PyExc_RuntimeError, status.error());
  return none();
}

const Signature kLoad{"HNSWState.load",
                      {{"variant", kernel_variant_enum}, {"path", "str"}, {"data", "typing.Any"}, Param::args(),
                       Param::kwargs()},
                      "HNSWState",
                      "Rebuild an index from a file saved by this package version, over `data` with the kernel\n"
                      "that `variant` and the extra arguments make. The file must hold len(data) items. Raises\n"
                      "RuntimeError."};
// Unlike make, load takes no configuration parameters. The configuration is read from the loaded
// state afterwards. std::nullopt is passed as the third argument of the native load. Any refusal,
// including a file whose item count differs from len(data), raises RuntimeError.
PyObject* load(Args& a) {
  const auto variant = a.get<KernelVariant>(0);
  const std::string path = a.get<std::string>(1);
  PyObject* data = a.raw(2);
  const uint64_t n = length_of(data);
  auto state = make_state(variant, a, data, PyExc_RuntimeError, [&](auto state_type, auto items, const auto& kernel) {
    return decltype(state_type)::type::load(path, std::move(items), std::nullopt, kernel);
  });
  // Visits the bare variant, because the PyHNSWState holding it is only built on the next line.
  const HNSWConfig config = std::visit([](const auto& s) { return s->config(); }, state);
  return Class<PyHNSWState>::wrap(PyHNSWState{std::move(state), config, n});
}

// Builds a new snapshot on every read of the index property.
PyObject* index(const PyHNSWState& self) {
  return Class<HNSWIndex>::wrap(self.visit([](const auto& s) { return s.index(); }));
}
PyObject* config(const PyHNSWState& self) { return Class<HNSWConfig>::wrap(self.config); }
PyObject* is_built(const PyHNSWState& self) { return to_py(self.visit([](const auto& s) { return s.is_built(); })); }

void define(ClassBuilder<PyHNSWState>& c) {
  c.name("morva.core.HNSWState")
      .doc("An approximate nearest-neighbour (HNSW) index over `data`, with the kernel that `variant`\n"
           "selects, made from the extra positional and keyword arguments. The keyword-only values form\n"
           "the index's HNSWConfig. build() inserts every item; while it runs, every computed distance\n"
           "strictly below `proximity_threshold` is recorded as a proximity edge (edges()), a threshold\n"
           "graph of the dataset without comparing every pair. search() answers k-nearest-neighbour\n"
           "queries; save() and HNSWState.load() keep the index in a file.\n\n"
           "Limits, each a ValueError before anything is allocated: at most 4294967295 items (ids\n"
           "are 32-bit); at most 64 layers, of which an index has ceil(m_l * ln(len(data))) + 2 (10\n"
           "at most with the default m_l); cache_shards at most 2^20 after rounding up. A graph too\n"
           "large for memory raises MemoryError.");
  c.constructor<&kNew, &make>();
  c.method<&kBuild, &build>();
  c.method<&kSearch, &search>();
  c.method<&kEdges, &edges>();
  c.method<&kGetLayer, &get_layer>();
  c.method<&kSave, &save>();
  c.static_method<&kLoad, &load>();
  c.getter<&index>("index", "HNSWIndex", "A new HNSWIndex snapshot of the index.");
  c.getter<&config>("config", "HNSWConfig", "A copy of the index configuration.");
  c.getter<&is_built>("is_built", "bool", "Whether the index has been built.");
}

}  // namespace
}  // namespace morva::py

MORVA_DEFINE_CLASS(morva::py::PyHNSWState, morva::py::define)
namespace morva::py {
MORVA_REGISTER_CLASS("morva.core", "HNSWState", morva::py::PyHNSWState);
}
