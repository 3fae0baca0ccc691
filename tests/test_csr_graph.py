import math

import numpy as np
import pytest

from morva.core import CsrGraph, EdgeStore, INWeightType

PATH = [(0, 1, 0.9), (1, 2, 0.8), (2, 3, 0.6)]


def f32(x):
    return float(np.float32(x))


def f32_sum(values):
    total = np.float32(-0.0)
    for v in values:
        total = np.float32(total + np.float32(v))
    return float(total)


def test_default_distance_weights_and_sums_in_single_precision():
    g = CsrGraph(EdgeStore(4, PATH))
    assert g.n == 4
    assert g.m == f32_sum([0.9, 0.8, 0.6])
    w01 = f32(np.float32(1) / (np.float32(0.9) + np.float32(1)))
    w12 = f32(np.float32(1) / (np.float32(0.8) + np.float32(1)))
    assert g.neighbors(1) == [(0, w01), (2, w12)]
    assert w01 == pytest.approx(0.5263158) and w12 == pytest.approx(0.5555556)
    assert g.strength(1) == f32_sum([w01, w12])


@pytest.mark.parametrize(
    "code, stored, expected",
    [
        (INWeightType.Distance, 0.0, 1.0),
        (INWeightType.Distance, 1.0, 0.5),
        (INWeightType.SimilarityComplement, 0.25, 0.75),
        (INWeightType.Unweighted, 0.4, 1.0),
        (INWeightType.Similarity, -3.5, -3.5),
        (INWeightType.Distance, -1.0, math.inf),  # not validated: 1 / 0
    ],
)
def test_weight_conversion_and_m_of_stored_weights(code, stored, expected):
    g = CsrGraph(EdgeStore(2, [(0, 1, stored), (1, 0, stored)]), code)
    assert g.neighbors(0) == [(1, expected), (1, expected)]
    assert g.m == f32_sum([stored, stored])


def test_self_loops_parallel_edges_and_empty_rows():
    g = CsrGraph(EdgeStore(4, [(2, 2, 0.5), (0, 1, 0.3), (0, 1, 0.3)]), INWeightType.Similarity)
    assert g.neighbors(2) == [(2, 0.5)]
    assert g.strength(2) == 0.5
    assert g.neighbors(0) == [(1, f32(0.3))] * 2
    assert g.neighbors(1) == [(0, f32(0.3))] * 2
    assert g.neighbors(3) == []
    assert math.copysign(1, g.strength(3)) == -1  # empty sums are -0.0

    empty = CsrGraph(EdgeStore(3, []))
    assert empty.m == 0.0 and math.copysign(1, empty.m) == -1


def test_subgraph_renumbers_and_keeps_induced_edges():
    g = CsrGraph(EdgeStore(4, PATH), INWeightType.Similarity)
    sub, mapping = g.subgraph([2, 0, 3])
    assert mapping == {0: 1, 2: 0, 3: 2}
    assert list(mapping) == [0, 2, 3]
    assert sub.n == 3
    assert sub.neighbors(0) == [(2, f32(0.6))]
    assert sub.neighbors(1) == []
    assert sub.m == f32(0.6)
    assert g.n == 4  # the parent is untouched

    sub, mapping = g.subgraph(range(0))
    assert (sub.n, mapping) == (0, {})


def test_edgestore_graph_builds_the_same_graph():
    store = EdgeStore(4, PATH)
    for code in (INWeightType.Similarity, INWeightType.SimilarityComplement):
        a, b = store.graph(code), CsrGraph(store, code)
        assert [a.neighbors(v) for v in range(4)] == [b.neighbors(v) for v in range(4)]
    assert store.graph().neighbors(0) == CsrGraph(store).neighbors(0)
    with pytest.raises(ValueError):
        EdgeStore(2, [(0, 5, 0.1)]).graph()


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda g: CsrGraph(EdgeStore(2, [(0, 5, 0.1)])), ValueError,
         "edge (0, 5) has an endpoint not below the node count 2"),
        (lambda g: g.neighbors(4), IndexError, "node 4 out of range for CsrGraph of 4 nodes"),
        (lambda g: g.strength(10), IndexError, "node 10 out of range for CsrGraph of 4 nodes"),
        (lambda g: g.subgraph([0, 7]), IndexError, "node 7 out of range for CsrGraph of 4 nodes"),
        (lambda g: g.subgraph([1, 2, 1]), ValueError, "node 1 appears more than once in the subgraph nodes"),
        (lambda g: CsrGraph(EdgeStore(2**40, [])), ValueError, None),
        (lambda g: g.neighbors(-1), OverflowError, None),
        (lambda g: g.subgraph("01"), TypeError, None),
        (lambda g: CsrGraph([(0, 1, 0.5)]), TypeError,
         "argument 'edges': 'list' object is not an instance of 'EdgeStore'"),
        (lambda g: CsrGraph(EdgeStore(2, []), 1), TypeError,
         "argument 'inweight_type': 'int' object is not an instance of 'INWeightType'"),
        (lambda g: CsrGraph(), TypeError, "CsrGraph.__new__() missing 1 required positional argument: 'edges'"),
    ],
)
def test_precondition_and_argument_errors(call, error, text):
    g = CsrGraph(EdgeStore(4, PATH))
    with pytest.raises(error) as info:
        call(g)
    if text is not None:
        assert str(info.value) == text


def test_graph_is_read_only():
    g = CsrGraph(EdgeStore(4, PATH))
    with pytest.raises(AttributeError):
        g.n = 3
    with pytest.raises(TypeError):
        type("Sub", (CsrGraph,), {})
