import pytest

from morva.core import CsrGraph, EdgeStore, INWeightType, find_components, partition


def edgeless(n):
    return CsrGraph(EdgeStore(n, []))


def test_empty_clusters_raise():
    with pytest.raises(ValueError, match="^Found no clusters because the vector is empty$"):
        partition([], edgeless(0))


@pytest.mark.parametrize(
    "n_labels, ratio, n_test",
    [(5, 0.2, 1), (10, 0.2, 2), (11, 0.2, 3), (10, 0.3, 3), (10, 0.0, 0), (10, -1.0, 0), (10, 1.0, 10)],
)
def test_number_of_test_clusters(n_labels, ratio, n_test):
    clusters = list(range(n_labels)) * 2
    train, test = partition(clusters, edgeless(len(clusters)), test_ratio=ratio, seed=11)
    assert len({clusters[i] for i in test}) == n_test
    assert len(test) == 2 * n_test and len(train) == len(clusters) - len(test)


def test_a_single_label_draws_nothing():
    g = edgeless(3)
    assert partition([0, 0, 0], g, test_ratio=0.01, seed=1) == ([], [0, 1, 2])
    assert partition([0, 0, 0], g, test_ratio=0.0, seed=1) == ([0, 1, 2], [])


def test_ratio_applies_to_all_ids_up_to_the_largest_label():
    # Labels {0, 5}: two of six ids are drawn, often neither of the two present.
    outcomes = {tuple(partition([0, 5], edgeless(2), seed=s)[1]) for s in range(200)}
    assert outcomes == {(), (0,), (1,), (0, 1)}


@pytest.mark.parametrize(
    "seed, test",
    [(0, [3, 6, 7, 14, 16]), (1, [0, 13, 14, 15, 16]), (42, [1, 2, 13, 16, 17]), (2**64 - 1, [1, 4, 8, 17, 18])],
)
def test_seeded_split_is_reproduced_bit_for_bit(seed, test):
    clusters = list(range(20))
    train, got = partition(clusters, edgeless(20), test_ratio=0.25, seed=seed)
    assert got == test
    assert train == [i for i in range(20) if i not in test]


def test_whole_clusters_move_and_training_stays_sorted():
    clusters = [i % 7 for i in range(50)]
    for seed in range(10):
        train, test = partition(clusters, edgeless(50), test_ratio=0.3, seed=seed)
        assert train == sorted(train)
        assert sorted(train + test) == list(range(50))
        test_labels = {clusters[i] for i in test}
        assert all(clusters[i] not in test_labels for i in train)
        assert partition(clusters, edgeless(50), test_ratio=0.3, seed=seed) == (train, test)


def test_post_filtering_drops_training_neighbours_of_the_test_side():
    # Three components, then one extra edge 1-2 across the first two.
    edges = [(0, 1, 0.1), (2, 3, 0.1), (4, 5, 0.1)]
    components = find_components(CsrGraph(EdgeStore(6, edges)))
    g_inside = CsrGraph(EdgeStore(6, edges))
    g_cross = CsrGraph(EdgeStore(6, edges + [(1, 2, 0.1)]), INWeightType.Similarity)
    for seed in range(30):
        plain = partition(components, g_inside, seed=seed)
        assert partition(components, g_inside, seed=seed, post_filtering=True) == plain
        train, test = partition(components, g_cross, seed=seed, post_filtering=True)
        assert test == plain[1]
        dropped = {0: {2}, 1: {1}, 2: set()}[components[test[0]]]
        assert train == [i for i in plain[0] if i not in dropped]


@pytest.mark.parametrize(
    "kwargs, error",
    [
        (dict(seed=-1), OverflowError),
        (dict(seed=2**64), OverflowError),
        (dict(test_ratio=1.5), ValueError),  # more test ids than ids
        (dict(post_filtering=1), TypeError),
        (dict(clusters="012"), TypeError),
        (dict(clusters=[2**64 - 1]), ValueError),  # too many ids to list
        (dict(clusters=[0, 1, 2, 3], post_filtering=True, test_ratio=0.0), ValueError),  # point 3 has no node
    ],
)
def test_argument_and_precondition_errors(kwargs, error):
    args = dict(clusters=[0, 1, 2], graph=CsrGraph(EdgeStore(3, [(0, 1, 0.5)])), seed=5)
    args.update(kwargs)
    with pytest.raises(error):
        partition(**args)


def test_clock_seed_still_splits_whole_clusters():
    clusters = [i % 4 for i in range(12)]
    train, test = partition(clusters, edgeless(12))
    assert len({clusters[i] for i in test}) == 1 and len(train) == 9
