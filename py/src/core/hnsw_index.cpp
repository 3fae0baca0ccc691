// HNSWIndex: a snapshot of an index state (graph, entry point, configuration, proximity
// edges), saved to and loaded from index files.
#include "core/hnsw_index.hpp"

#include "binding/module.hpp"
#include "core/hnsw_config.hpp"

namespace morva::py {
namespace {

// Each getter builds a new Python value from one field of the immutable snapshot, so reading a
// getter twice gives two separate objects.
PyObject* dataset_size(const HNSWIndex& x) { return to_py(x.dataset_size); }
PyObject* max_layers(const HNSWIndex& x) { return to_py(x.max_layers); }
PyObject* layers(const HNSWIndex& x) { return to_py(x.layers); }
PyObject* config(const HNSWIndex& x) { return Class<HNSWConfig>::wrap(x.config); }

// An empty entry point, before the first insertion, becomes None; otherwise the node and level
// become a two-int tuple, for example (17, 3).
PyObject* entry_point(const HNSWIndex& x) {
  if (!x.entry_point) return none();
  return to_py(std::make_tuple(x.entry_point->node, x.entry_point->level));
}

// Sizes the list up front and fills each slot in order. PyList_SET_ITEM takes over the item's
// reference, so the item is never released here. check() raises before a failed conversion reaches
// its slot. An edge between 4 and 9 at 0.25 becomes ((4, 9), 0.25).
PyObject* proximity_edges(const HNSWIndex& x) {
  Ref list = check_new(PyList_New(static_cast<Py_ssize_t>(x.proximity_edges.size())));
  for (size_t i = 0; i < x.proximity_edges.size(); ++i) {
    const ProximityEdge& e = x.proximity_edges[i];
    PyObject* item = check(to_py(std::make_tuple(std::make_tuple(e.a, e.b), e.distance)));
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

const Signature kSave{"HNSWIndex.save", {{"path", "str"}}, "None",
                      "Write the snapshot to an index file at `path`. An existing file is replaced only once\n"
                      "the new one is complete. Raises RuntimeError on failure."};
// A failed Status from the native save becomes a RuntimeError carrying its message; success
// returns None.
PyObject* save(const HNSWIndex& x, Args& a) {
  const std::string path = a.get<std::string>(0);
  if (auto s = x.save(path); !s) throw_error(PyExc_RuntimeError, s.error());
  return none();
}

const Signature kLoad{"HNSWIndex.load", {{"path", "str"}}, "HNSWIndex",
                      "Read a snapshot from an index file, of any package version. Raises RuntimeError on a\n"
                      "read or format error."};
// The expected result is checked before use, so a read or format error raises and no object is
// made. On success, the snapshot is moved into the new Python object.
PyObject* load(Args& a) {
  const std::string path = a.get<std::string>(0);
  auto x = HNSWIndex::load(path);
  if (!x) throw_error(PyExc_RuntimeError, x.error());
  return Class<HNSWIndex>::wrap(std::move(x).value());
}

PyObject* str(const HNSWIndex& x) { return to_py(x.long_text()); }
PyObject* repr(const HNSWIndex& x) { return to_py(x.short_text()); }

// load is registered as a static method, so it is called on the class (HNSWIndex.load(path)) and
// needs no instance.
void define(ClassBuilder<HNSWIndex>& c) {
  c.name("morva.core.HNSWIndex")
      .doc("A snapshot of an approximate index: the item count, every neighbour list of every layer,\n"
           "the entry point, the configuration, the layer count and the proximity edges. Taken from\n"
           "HNSWState.index or read from an index file with HNSWIndex.load; it never changes.");
  c.getter<&dataset_size>("dataset_size", "int", "Number of items of the indexed dataset.");
  c.getter<&layers>("layers", "builtins.list[builtins.list[builtins.list[int]]]", "Every layer as a list of per-item lists of neighbour ids (a new copy on every read).");
  c.getter<&max_layers>("max_layers", "int", "Number of layers the index graph was made with.");
  c.getter<&entry_point>("entry_point", "typing.Optional[tuple[int, int]]", "The entry point as (node, level), or None before the first insertion.");
  c.getter<&proximity_edges>("proximity_edges", "builtins.list[tuple[tuple[int, int], float]]", "The recorded proximity edges as ((lower id, higher id), distance).");
  c.getter<&config>("config", "HNSWConfig", "A copy of the index configuration.");
  c.method<&kSave, &save>();
  c.static_method<&kLoad, &load>();
  c.str<&str>().repr<&repr>();
}

}  // namespace
}  // namespace morva::py

MORVA_DEFINE_CLASS(morva::HNSWIndex, morva::py::define)
namespace morva::py {
MORVA_REGISTER_CLASS("morva.core", "HNSWIndex", morva::HNSWIndex);
}
