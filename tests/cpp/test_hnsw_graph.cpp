/*
 * Checks HGraph's per-layer neighbour lists, the entry point, the candidate heaps, and the scratch
 * buffers that a search borrows. add_edge links two nodes in both directions, while
 * set_neighbourhood replaces the list of a single node. A versioned snapshot lets a caller replace
 * a list only if nothing has changed since the list was read. The heaps order distances by the
 * IEEE total order, so NaNs and signed zeros have fixed places. ScratchSlot lends one
 * ScratchBuffers at a time and clears it when the loan ends, even when it ends by an exception.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "check.hpp"
#include "internal_error.hpp"
#include "morva/core/hnsw/graph.hpp"

using namespace morva;

namespace {
std::vector<uint32_t> list_of(const HGraph& g, size_t layer, uint32_t node) {
  std::vector<uint32_t> out{99, 98};  // a snapshot replaces whatever the buffer held
  g.neighbors_snapshot(layer, node, out);
  return out;
}
}  // namespace

TEST(hgraph_add_edge_links_both_ways_without_self_edges_or_dedup) {
  HGraph g = HGraph::with_capacity(2, 10);
  // Linking node 5 to itself adds nothing, so no node on layer 1 has a neighbour afterwards.
  g.add_edge(1, 5, 5);
  for (uint32_t i = 0; i < 10; ++i) CHECK(g.neighbors_len(1, i) == 0);
  g.add_edge(1, 7, 3);
  CHECK((list_of(g, 1, 3) == std::vector<uint32_t>{7}));
  CHECK((list_of(g, 1, 7) == std::vector<uint32_t>{3}));
  // The same pair in the other order appends a second copy on each side, because duplicates are
  // not checked.
  g.add_edge(1, 3, 7);
  CHECK((list_of(g, 1, 3) == std::vector<uint32_t>{7, 7}));
  CHECK((list_of(g, 1, 7) == std::vector<uint32_t>{3, 3}));
  CHECK(g.neighbors_len(0, 3) == 0);
}

TEST(hgraph_set_neighbourhood_replaces_the_list) {
  HGraph g = HGraph::with_capacity(1, 4);
  g.add_edge(0, 0, 1);
  std::vector<uint32_t> longer{3, 2, 1, 3, 2, 1, 3, 2, 1};
  // A replacement list may be longer than any list held before, and it may repeat ids.
  g.set_neighbourhood(0, 0, longer);
  CHECK(list_of(g, 0, 0) == longer);
  g.set_neighbourhood(0, 0, {});
  CHECK(list_of(g, 0, 0).empty());
  CHECK((list_of(g, 0, 1) == std::vector<uint32_t>{0}));  // one side only
}

TEST(hgraph_out_of_range_is_internal_error_and_releases_locks) {
  HGraph g = HGraph::with_capacity(2, 3);
  // Layer 2 of a two-layer graph and node 3 of a three-node graph are both outside the graph.
  CHECK(internal_error_of([&] { g.neighbors_len(2, 0); }).find("index out of range") != std::string::npos);
  CHECK(internal_error_of([&] { g.add_edge(0, 1, 3); }).find("index out of range") != std::string::npos);
  g.add_edge(0, 1, 2);  // lo's lock was released on the error path
  CHECK(g.neighbors_len(0, 1) == 1);
}

TEST(entry_point_moves_only_to_strictly_higher_levels) {
  EntryPoint ep;
  CHECK(!ep.get());
  ep.try_update(2, 10);
  // A second candidate at the same level does not replace the entry point, so the first node to
  // reach the highest level keeps it.
  ep.try_update(2, 11);
  CHECK((ep.get() == EntryNode{10, 2}));
  ep.try_update(1, 12);
  CHECK((ep.get() == EntryNode{10, 2}));
  ep.try_update(3, 13);
  CHECK((ep.get() == EntryNode{13, 3}));
}

TEST(candidate_heaps_use_the_ieee_total_order) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  MaxHeap max;
  max.push({1, 0.2f});
  max.push({2, nan});
  max.push({3, 0.7f});
  // A positive NaN sorts above every number in the total order, so it is at the top of the
  // max-heap.
  CHECK(max.top()->id == 2);
  MinHeap min;
  min.push({1, 0.2f});
  min.push({2, +0.0f});
  min.push({3, -0.0f});
  // -0.0 sorts below +0.0, so item 3 pops first.
  CHECK(min.pop()->id == 3);
  CHECK(min.pop()->id == 2);
  CHECK(min.pop()->id == 1);
  CHECK(!min.pop());
  MinHeap ties;
  ties.push({4, 0.5f});
  ties.push({5, 0.5f});
  const uint32_t a = ties.pop()->id, b = ties.pop()->id;
  // Equal distances may pop in either order, so the test checks only that each item comes out
  // once.
  CHECK(a + b == 9 && a != b);
  MinHeap neg;
  neg.push({1, -nan});
  neg.push({2, -std::numeric_limits<float>::infinity()});
  // A negative NaN sorts below negative infinity, so it pops first.
  CHECK(neg.pop()->id == 1);
}

TEST(scratch_clear_and_capacity) {
  ScratchBuffers s = ScratchBuffers::with_capacity(100, 8, 4);
  CHECK(s.visited.size() == 100);
  s.visited.set(3);
  s.visited.set(99);
  s.candidates.push({1, 0.1f});
  s.nearest_neighbors.push({1, 0.1f});
  s.discarded.push({1, 0.1f});
  s.selected.push_back(1);
  s.candidate_ids.push_back(1);
  s.neighbors_buffer.push_back(1);
  s.extension_buffer.push_back(1);
  // clear empties every buffer and the visited set, so a reused scratch starts out like a fresh
  // one.
  s.clear();
  CHECK(s.visited.none());
  CHECK(s.candidates.empty() && s.discarded.empty() && s.nearest_neighbors.empty());
  CHECK(s.selected.empty() && s.candidate_ids.empty() && s.neighbors_buffer.empty() && s.extension_buffer.empty());
  // ensure_capacity only grows the visited set: the request for 50 keeps 100 positions, and the
  // request for 1000 adds positions that start unset.
  s.ensure_capacity(50);
  CHECK(s.visited.size() == 100);
  s.ensure_capacity(1000);
  CHECK(s.visited.size() == 1000);
  CHECK(!s.visited.test(999));
  // test_and_set returns the previous value, so it gives false the first time and true the second
  // time.
  CHECK(!s.visited.test_and_set(999));
  CHECK(s.visited.test_and_set(999));
  // Position 1000 is one past the enlarged set.
  CHECK(internal_error_of([&] { s.visited.set(1000); }).find("visited") != std::string::npos);
}

// Reservations never exceed the items, whatever width or degree limit is asked for.
TEST(scratch_capacities_are_capped_at_the_items) {
  ScratchBuffers s = ScratchBuffers::with_capacity(10, SIZE_MAX, SIZE_MAX);
  // If both reservations were not capped at the 10 items, SIZE_MAX would exhaust memory. Nothing
  // is pushed, so the buffers stay empty.
  CHECK(s.nearest_neighbors.empty() && s.selected.empty());
  ScratchSlot slot;
  auto loan = slot.borrow(10, SIZE_MAX / 2, SIZE_MAX / 2);
  CHECK(loan->visited.size() == 10);
}

TEST(scratch_slot_is_lent_once_and_cleared_after_a_failure) {
  ScratchSlot slot;
  {
    auto loan = slot.borrow(10, 4, 4);
    CHECK(internal_error_of([&] { slot.borrow(10, 4, 4); }).find("already borrowed") != std::string::npos);
    try {
      // The loan moves into the try block and is dropped during the throw, so the slot gets the
      // buffers back dirty. The next borrow must find them cleared.
      auto inner = std::move(loan);
      inner->visited.set(4);
      inner->nearest_neighbors.push({4, 0.5f});
      throw 1;
    } catch (int) {
    }
  }
  auto again = slot.borrow(10, 4, 4);
  CHECK(again->visited.none());
  CHECK(again->nearest_neighbors.empty());
}

TEST(hgraph_conditional_replacement_refuses_an_outdated_snapshot) {
  HGraph g = HGraph::with_capacity(1, 4);
  g.add_edge(0, 0, 1);
  std::vector<uint32_t> snap;
  // The returned version comes from the snapshot. Adding the link 0-2 afterwards makes that
  // version stale, so the conditional replace fails and the list keeps both links.
  const uint32_t v = g.neighbors_snapshot_versioned(0, 0, snap);
  g.add_edge(0, 0, 2);  // a link added after the snapshot
  CHECK(!g.set_neighbourhood_if_unchanged(0, 0, std::vector<uint32_t>{1}, v));
  CHECK((list_of(g, 0, 0) == std::vector<uint32_t>{1, 2}));
  const uint32_t w = g.neighbors_snapshot_versioned(0, 0, snap);
  // A fresh snapshot's version is current, so this replace goes through.
  CHECK(g.set_neighbourhood_if_unchanged(0, 0, std::vector<uint32_t>{2}, w));
  CHECK((list_of(g, 0, 0) == std::vector<uint32_t>{2}));
}
