/*
 * Exposes the native compressed sparse-row graph as morva.core.CsrGraph. The constructor and
 * new_csr_graph_object both go through build_graph, which turns a failed CsrGraph::from_edges into
 * ValueError. Methods that take a node id validate it first and raise IndexError. subgraph wraps
 * its result as a new CsrGraph object alongside a dict from old to new ids. define wires these
 * into the class, which is registered in morva.core at static initialisation.
 */
#include "core/csr_graph.hpp"

#include "binding/module.hpp"
#include "enums.hpp"

namespace morva::py {
namespace {

CsrGraph build_graph(const morva::EdgeStore& store, INWeightType code) {
  auto graph = CsrGraph::from_edges(store.node_count, store.edges, code);
  if (!graph) throw_error(PyExc_ValueError, graph.error());
  // Taking value() from an rvalue moves the built graph out instead of copying its rows.
  return std::move(graph).value();
}

const Signature kNew{"CsrGraph.__new__",
                     {{"edges", "EdgeStore"}, {"inweight_type", inweight_type_enum, INWeightType::Distance}}};
CsrGraph make(Args& a) {
  auto store = a.get<Shared<morva::EdgeStore>>(0);
  auto code = a.get<INWeightType>(1);
  return build_graph(*store, code);
}

PyObject* n(const CsrGraph& g) { return to_py(g.n()); }
PyObject* m(const CsrGraph& g) { return to_py(g.m()); }

// Shared by neighbors and strength: reads argument 0 and raises IndexError with the graph's
// message before any row is touched.
uint64_t node_arg(const CsrGraph& g, Args& a) {
  const uint64_t v = a.get<uint64_t>(0);
  if (Status s = g.check_node(v); !s) throw_error(PyExc_IndexError, s.error());
  return v;
}

const Signature kNeighbors{"CsrGraph.neighbors", {{"v", "int"}}, "builtins.list[tuple[int, float]]",
                           "The (node id, weight) entries of row v, in row order."};
PyObject* neighbors(const CsrGraph& g, Args& a) {
  const auto row = g.row(node_arg(g, a));
  // The list is pre-sized, and each slot is filled with PyList_SET_ITEM, which steals the item's
  // reference. If a later conversion throws, the Ref frees the list together with the items
  // already set.
  Ref list = check_new(PyList_New(static_cast<Py_ssize_t>(row.size())));
  for (size_t i = 0; i < row.size(); ++i) {
    PyObject* item = check(to_py(std::tuple<uint64_t, float>(row[i].node, row[i].weight)));
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

const Signature kStrength{"CsrGraph.strength", {{"v", "int"}}, "float",
                          "The sum of the weights of row v (a self-loop counts once)."};
PyObject* strength(const CsrGraph& g, Args& a) { return to_py(g.strength(node_arg(g, a))); }

const Signature kSubgraph{"CsrGraph.subgraph",
                          {{"nodes", "typing.Sequence[int]"}},
                          "tuple[CsrGraph, builtins.dict[int, int]]",
                          "The subgraph induced by nodes, where node nodes[i] becomes node i, and\n"
                          "the dict from old to new ids. Weights are kept as they are."};
PyObject* subgraph(const CsrGraph& g, Args& a) {
  const auto nodes = a.get<std::vector<uint64_t>>(0);
  // Every id is checked before the core call, so an out-of-range node raises IndexError, not the
  // ValueError used for other subgraph failures.
  for (uint64_t v : nodes) {
    if (Status s = g.check_node(v); !s) throw_error(PyExc_IndexError, s.error());
  }
  auto sub = g.subgraph(nodes);
  if (!sub) throw_error(PyExc_ValueError, sub.error());
  auto& [graph, map] = sub.value();
  Ref dict = check_new(PyDict_New());
  for (const auto& [old_id, new_id] : map) {
    Ref key = check_new(to_py(old_id));
    Ref value = check_new(to_py(new_id));
    check_status(PyDict_SetItem(dict.get(), key.get(), value.get()));
  }
  // The graph is moved into its new Python object. PyTuple_Pack adds its own references, and both
  // Refs drop theirs on return.
  Ref graph_object = check_new(Class<CsrGraph>::wrap(std::move(graph)));
  return check(PyTuple_Pack(2, graph_object.get(), dict.get()));
}

void define(ClassBuilder<CsrGraph>& c) {
  c.name("morva.core.CsrGraph")
      .doc("An immutable undirected weighted graph in compressed sparse-row form, built from the node\n"
           "count and edges of an EdgeStore. Each stored weight w becomes a graph weight under\n"
           "inweight_type (default INWeightType.Distance: 1 / (1 + w)). Every edge (u, v) gives an\n"
           "entry in the rows of u and v (a self-loop one entry); parallel edges are kept.");
  c.constructor<&kNew, &make>();
  c.getter<&n>("n", "int", "The number of nodes.");
  c.getter<&m>("m", "float", "The sum of the stored weights of the input edges, before conversion.");
  c.method<&kNeighbors, &neighbors>();
  c.method<&kStrength, &strength>();
  c.method<&kSubgraph, &subgraph>();
}

}  // namespace

PyObject* new_csr_graph_object(const morva::EdgeStore& store, INWeightType code) {
  // Gives the same ValueError as the constructor when an edge endpoint is out of range.
  return Class<CsrGraph>::wrap(build_graph(store, code));
}

}  // namespace morva::py

MORVA_DEFINE_CLASS(morva::CsrGraph, morva::py::define)
namespace morva::py {
MORVA_REGISTER_CLASS("morva.core", "CsrGraph", morva::CsrGraph);
}
