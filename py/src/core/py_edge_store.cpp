// EdgeStore and EdgeStoreIter: a read-only list of (src, dst, weight) edges with its node
// count, saved and loaded as .edgelist or .edgestr files.
#include "core/py_edge_store.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "binding/module.hpp"
#include "core/csr_graph.hpp"
#include "morva/core/edge_store_file.hpp"
#include "morva/core/float_text.hpp"
#include "enums.hpp"

namespace morva::py {

// The iterator's own copy of the edges and its position.
struct EdgeStoreIterState {
  // A copy of the store's edges made by iter(), so the iterator never reads the store object.
  std::vector<Edge> edges;
  // Index of the next edge to yield. It is never advanced past edges.size().
  uint64_t position = 0;
};

}  // namespace morva::py

MORVA_DECLARE_CLASS(morva::py::EdgeStoreIterState);

namespace morva::py {
namespace {

// ---- EdgeStore ------------------------------------------------------------------------

const Signature kNew{"EdgeStore.__new__", {{"node_count", "int"}, {"edges", "typing.Sequence[tuple[int, int, float]]"}}};

// The edges are taken as converted (src, dst, weight) tuples. No edge is checked against
// node_count.
EdgeStore make(Args& a) {
  EdgeStore store;
  store.node_count = a.get<uint64_t>(0);
  store.edges = a.get<std::vector<Edge>>(1);
  return store;
}

const Signature kEdges{"EdgeStore.edges", {}, "builtins.list[tuple[int, int, float]]",
                      "A new list of the (src, dst, weight) tuples, in stored order."};
PyObject* edges(const EdgeStore& s) { return to_py(s.edges); }

const Signature kNodeCount{"EdgeStore.node_count", {}, "int", "The number of nodes of the graph."};
PyObject* node_count(const EdgeStore& s) { return to_py(s.node_count); }

size_t length(const EdgeStore& s) { return s.edges.size(); }

const Signature kGetItem{"EdgeStore.__getitem__", {{"idx", "int"}}, "tuple[int, int, float]"};

PyObject* item(const EdgeStore& s, PyObject* key) {
  // Through the argument table, so a slice or other non-integer gets the "argument 'idx'"
  // prefix like any converted parameter.
  Ref packed = check_new(PyTuple_Pack(1, key));
  Args a(kGetItem, packed.get(), nullptr);
  const int64_t idx = a.get<int64_t>(0);
  const int64_t len = static_cast<int64_t>(s.edges.size());
  // Negative indices count from the end, as in Python. With length 4, -1 gives 3, while -5 gives
  // -1 and falls to the IndexError. The error message shows the original idx.
  const int64_t i = idx < 0 ? idx + len : idx;
  if (i < 0 || i >= len)
    throw_error(PyExc_IndexError,
                "index " + std::to_string(idx) + " out of range for EdgeStore of length " + std::to_string(len));
  return to_py(s.edges[static_cast<size_t>(i)]);
}

// The vector is copied into the iterator's state, so iterating shares nothing with the store.
PyObject* iter(const EdgeStore& s) { return Class<EdgeStoreIterState>::wrap(EdgeStoreIterState{s.edges, 0}); }

PyObject* str(const EdgeStore& s) {
  return to_py("EdgeStore(n=" + std::to_string(s.edges.size()) + ")");
}

// Writes "src, dst, weight," with a trailing comma. The weight text comes from append_float_text.
void append_edge(std::string& out, const Edge& e) {
  out += std::to_string(e.src);
  out += ", ";
  out += std::to_string(e.dst);
  out += ", ";
  append_float_text(out, e.weight);
  out += ',';
}

// At most ten edges are shown: all of a short store, else the first and last five.
PyObject* repr(const EdgeStore& s) {
  // With 12 edges, this shows edges 0 to 4, a "..." line, then edges 7 to 11. The first line
  // starts with a space, later lines with a newline and two spaces. An empty store gives "[\n]".
  const size_t n = s.edges.size();
  std::string out = "[";
  auto line = [&](size_t i) {
    out += i == 0 ? " " : "\n  ";
    append_edge(out, s.edges[i]);
  };
  if (n <= 10) {
    for (size_t i = 0; i < n; ++i) line(i);
  } else {
    for (size_t i = 0; i < 5; ++i) line(i);
    out += "\n   ...";
    for (size_t i = n - 5; i < n; ++i) line(i);
  }
  out += "\n]";
  return to_py(out);
}

const Signature kSave{"EdgeStore.save",
                     {{"path", "str"}},
                     "None",
                     "Write the store to `path`: text for a name ending in .edgelist, binary for .edgestr.\n"
                     "Raises IOError on any failure."};

PyObject* save(const EdgeStore& s, Args& a) {
  const std::string path = a.get<std::string>(0);
  // Python's IOError is the same class as OSError, so the documented IOError is what is raised.
  if (auto status = save_edge_store(s, path); !status) throw_error(PyExc_OSError, status.error());
  return none();
}

const Signature kLoad{"EdgeStore.load",
                     {{"path", "str"}},
                     "EdgeStore",
                     "Read a store from an .edgelist or .edgestr file. A binary file must come from this\n"
                     "package version. Raises IOError on any failure."};

PyObject* load(Args& a) {
  const std::string path = a.get<std::string>(0);
  auto store = load_edge_store(path);
  if (!store) throw_error(PyExc_OSError, store.error());
  return Class<EdgeStore>::wrap(std::move(store).value());
}

const Signature kGraph{"EdgeStore.graph",
                      {{"inweight_type", inweight_type_enum, INWeightType::Distance}},
                      "CsrGraph",
                      "The store as a CsrGraph, each weight w turned into a graph weight by `inweight_type`\n"
                      "(default INWeightType.Distance: 1 / (1 + w)). Same as CsrGraph(store, inweight_type)."};
// Builds the graph the same way CsrGraph(store, inweight_type) does, through new_csr_graph_object.
PyObject* graph(const EdgeStore& s, Args& a) {
  auto code = a.get<INWeightType>(0);
  return new_csr_graph_object(s, code);
}

void define_store(ClassBuilder<EdgeStore>& c) {
  c.name("morva.core.EdgeStore")
      .doc("Weighted edges between item ids, as (src, dst, weight) triples, and the number of nodes of\n"
           "the graph they belong to. Made by exact_edges and HNSWState.edges, read by CsrGraph, and\n"
           "saved to or loaded from .edgelist (text) and .edgestr (binary) files. The store keeps the\n"
           "edges as given: it does not sort, deduplicate or check them against node_count.");
  c.constructor<&kNew, &make>();
  c.method<&kEdges, &edges>();
  c.method<&kNodeCount, &node_count>();
  c.method<&kGraph, &graph>();
  c.method<&kSave, &save>();
  c.static_method<&kLoad, &load>();
  c.len<&length>().getitem<&kGetItem, &item>().iter<&iter>("typing.Iterator[tuple[int, int, float]]");
  c.str<&str>().repr<&repr>();
}

// ---- EdgeStoreIter --------------------------------------------------------------------

PyObject* self_iter(PyObject* self) { return Py_NewRef(self); }

PyObject* next(EdgeStoreIterState& it) {
  if (it.position >= it.edges.size()) return nullptr;  // stop, every time again
  // Post-increment returns the current edge, then advances the position.
  return to_py(it.edges[it.position++]);
}

void define_iter(ClassBuilder<EdgeStoreIterState>& c) {
  c.name("morva.core.EdgeStoreIter").doc("");
  // Returning a new reference to self makes iter(it) return the iterator itself.
  c.slot(Py_tp_iter, &self_iter);
  c.next<&next>();
}

}  // namespace
}  // namespace morva::py

MORVA_DEFINE_CLASS(morva::EdgeStore, morva::py::define_store)
MORVA_DEFINE_CLASS(morva::py::EdgeStoreIterState, morva::py::define_iter)

namespace morva::py {
MORVA_REGISTER_CLASS("morva.core", "EdgeStore", morva::EdgeStore);
MORVA_REGISTER_CLASS("morva.core", "EdgeStoreIter", morva::py::EdgeStoreIterState);
}  // namespace morva::py
