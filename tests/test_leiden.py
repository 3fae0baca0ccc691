import pytest

from morva.core import CsrGraph, EdgeStore, INWeightType, LeidenObjective, find_communities

TRIANGLES = [(0, 1, 1.0), (1, 2, 1.0), (0, 2, 1.0), (3, 4, 1.0), (4, 5, 1.0), (3, 5, 1.0), (2, 3, 0.1)]
PATH = [(0, 1, 0.9), (1, 2, 0.8), (2, 3, 0.6)]


def similarity_graph(n, edges):
    return CsrGraph(EdgeStore(n, edges), INWeightType.Similarity)


@pytest.mark.parametrize(
    "n, edges, objective, gamma, expected",
    [
        (6, TRIANGLES, LeidenObjective.Modularity, 1.0, [0, 0, 0, 1, 1, 1]),
        (6, TRIANGLES, LeidenObjective.CPM, 0.5, [0, 0, 0, 1, 1, 1]),
        (6, TRIANGLES, LeidenObjective.CPM, 2.0, [0, 1, 2, 3, 4, 5]),
        (4, PATH, LeidenObjective.Modularity, 1.0, [0, 0, 1, 1]),
    ],
)
@pytest.mark.parametrize("n_iterations", [1, 2, 5, 0])
def test_worked_examples_whatever_the_draws(n, edges, objective, gamma, expected, n_iterations):
    g = similarity_graph(n, edges)
    for _ in range(30):
        assert find_communities(g, gamma=gamma, n_iterations=n_iterations, objective=objective) == expected


@pytest.mark.parametrize("objective", [LeidenObjective.Modularity, LeidenObjective.CPM])
def test_graphs_without_edges_keep_every_node_alone(objective):
    assert find_communities(similarity_graph(0, []), objective=objective) == []
    assert find_communities(similarity_graph(5, []), objective=objective) == [0, 1, 2, 3, 4]
    # Self-loops alone never draw a node anywhere.
    loops = similarity_graph(3, [(0, 0, 9.0), (2, 2, 9.0)])
    assert find_communities(loops, gamma=0.01, objective=objective) == [0, 1, 2]


def test_beta_zero_and_nan_parameters_do_not_break_the_run():
    g = similarity_graph(6, TRIANGLES)
    assert find_communities(g, beta=0.0) == [0, 0, 0, 1, 1, 1]
    assert find_communities(g, gamma=float("nan")) == [0, 1, 2, 3, 4, 5]


def test_defaults_and_argument_errors():
    g = similarity_graph(6, TRIANGLES)
    assert find_communities(g) == [0, 0, 0, 1, 1, 1]
    with pytest.raises(TypeError, match="argument 'objective': 'int' object is not an instance of 'LeidenObjective'"):
        find_communities(g, objective=1)
    with pytest.raises(OverflowError):
        find_communities(g, n_iterations=-1)
    with pytest.raises(TypeError, match="argument 'graph'"):
        find_communities(EdgeStore(6, TRIANGLES))


def test_negative_weights_that_keep_nodes_moving_still_end():
    edges = [(3, 3, -0.25), (2, 3, -0.5), (5, 3, -0.25), (2, 0, -1), (1, 6, -0.5), (5, 5, -0.5), (5, 2, -0.25),
             (6, 4, -0.5), (6, 6, -0.5), (3, 0, -0.25), (2, 5, -1), (0, 4, -0.5), (6, 3, -1), (4, 5, -0.5),
             (2, 6, -0.25), (1, 4, -0.75), (3, 4, -1), (2, 3, -1)]
    g = similarity_graph(7, edges)
    for _ in range(10):
        labels = find_communities(g, gamma=0.5, n_iterations=0)
        assert len(labels) == 7 and set(labels) == set(range(max(labels) + 1))
