import pytest

from morva.core import CsrGraph, EdgeStore, find_components
from morva.utils import largest_cluster


@pytest.mark.parametrize(
    "n, edges, expected",
    [
        (0, [], []),
        (4, [], [0, 1, 2, 3]),
        (6, [(0, 1, 0.9), (1, 2, 0.8), (3, 4, 0.7), (4, 5, 0.6)], [0, 0, 0, 1, 1, 1]),
        (6, [(4, 5, 0.1), (0, 5, 0.1)], [0, 1, 2, 3, 0, 0]),
        (3, [(1, 1, 0.5)], [0, 1, 2]),
        (3, [(2, 0, float("nan")), (1, 2, -4.0)], [0, 0, 0]),
    ],
)
def test_components_labelled_by_first_appearance(n, edges, expected):
    assert find_components(CsrGraph(EdgeStore(n, edges))) == expected


@pytest.mark.parametrize(
    "labels, expected",
    [([], (0, 0)), ([7, 3, 7], (7, 2)), ((5, 5, 2**64 - 1), (5, 2)), ([4, 1, 4, 1], (1, 2))],
)
def test_largest_cluster(labels, expected):
    assert largest_cluster(labels) == expected


def test_argument_errors():
    with pytest.raises(TypeError, match="argument 'graph'"):
        find_components(EdgeStore(2, []))
    with pytest.raises(TypeError, match="argument 'clusters'"):
        largest_cluster("012")
    with pytest.raises(OverflowError):
        largest_cluster([0, -1])
