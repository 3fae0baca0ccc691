import pytest

from morva.core import EdgeStore, EdgeStoreIter


def edges_of(n):
    return [(i, i + 1, i / 4) for i in range(n)]


def test_empty_store():
    store = EdgeStore(5, [])
    assert len(store) == 0 and not store
    assert str(store) == "EdgeStore(n=0)"
    assert repr(store) == "[\n]"
    assert store.node_count() == 5
    assert store.edges() == [] and list(store) == []


def test_str_counts_edges_not_nodes():
    assert str(EdgeStore(100, [(0, 1, 0.5)])) == "EdgeStore(n=1)"


@pytest.mark.parametrize(
    "n, text",
    [
        (1, "[ 0, 1, 0,\n]"),
        (2, "[ 0, 1, 0,\n  1, 2, 0.25,\n]"),
        (
            10,
            "[ 0, 1, 0,\n  1, 2, 0.25,\n  2, 3, 0.5,\n  3, 4, 0.75,\n  4, 5, 1,\n  5, 6, 1.25,\n"
            "  6, 7, 1.5,\n  7, 8, 1.75,\n  8, 9, 2,\n  9, 10, 2.25,\n]",
        ),
        (
            11,
            "[ 0, 1, 0,\n  1, 2, 0.25,\n  2, 3, 0.5,\n  3, 4, 0.75,\n  4, 5, 1,\n   ...\n"
            "  6, 7, 1.5,\n  7, 8, 1.75,\n  8, 9, 2,\n  9, 10, 2.25,\n  10, 11, 2.5,\n]",
        ),
    ],
)
def test_repr_layout(n, text):
    assert repr(EdgeStore(n + 1, edges_of(n))) == text


def test_repr_float_text():
    store = EdgeStore(2, [(0, 1, 1e-7), (1, 0, 3e10), (0, 0, -0.0), (1, 1, float("nan")), (0, 1, float("-inf")), (4, 2, 0.9)])
    assert repr(store) == (
        "[ 0, 1, 0.0000001,\n  1, 0, 30000000000,\n  0, 0, -0,\n  1, 1, NaN,\n  0, 1, -inf,\n  4, 2, 0.9,\n]"
    )


def test_values_kept_as_given_in_single_precision():
    # Ids are not checked against the node count; order, duplicates and loops stay.
    given = [(0, 5, 0.1), (3, 3, 0.9), (0, 5, 0.1), (4294967295, 0, -2.0)]
    store = EdgeStore(2, given)
    assert store.edges() == [(0, 5, 0.10000000149011612), (3, 3, 0.8999999761581421), (0, 5, 0.10000000149011612), (4294967295, 0, -2.0)]
    assert list(store) == store.edges()
    assert store.node_count() == 2
    assert EdgeStore(2**64 - 1, []).node_count() == 2**64 - 1


def test_any_sequence_of_tuples_is_accepted():
    assert EdgeStore(3, ((0, 1, 1), (1, 2, True))).edges() == [(0, 1, 1.0), (1, 2, 1.0)]


@pytest.mark.parametrize(
    "args, error, message",
    [
        ((3,), TypeError, "EdgeStore.__new__() missing 1 required positional argument: 'edges'"),
        ((), TypeError, "EdgeStore.__new__() missing 2 required positional arguments: 'node_count' and 'edges'"),
        ((2, [(0, 1)]), TypeError, "argument 'edges': expected tuple of length 3, but got tuple of length 2"),
        ((2, [[0, 1, 0.5]]), TypeError, "argument 'edges': 'list' object is not an instance of 'tuple'"),
        ((2, [(0, 1, "x")]), TypeError, "argument 'edges': must be real number, not str"),
        ((2, [(0.5, 1, 0.5)]), TypeError, "argument 'edges': 'float' object cannot be interpreted as an integer"),
        ((2, {(0, 1, 0.5)}), TypeError, "argument 'edges': 'set' object is not an instance of 'Sequence'"),
        ((2, None), TypeError, "argument 'edges': 'None' is not an instance of 'Sequence'"),
        ((2.0, []), TypeError, "argument 'node_count': 'float' object cannot be interpreted as an integer"),
        ((2, [(-1, 1, 0.5)]), OverflowError, "out of range integral type conversion attempted"),
        ((2, [(0, 2**32, 0.5)]), OverflowError, "out of range integral type conversion attempted"),
        ((-1, []), OverflowError, None),
        ((2**64, []), OverflowError, None),
    ],
)
def test_constructor_refusals(args, error, message):
    with pytest.raises(error) as info:
        EdgeStore(*args)
    if message is not None:
        assert str(info.value) == message
    if error is OverflowError:
        assert "argument" not in str(info.value)


def test_str_refused_as_edge_list():
    with pytest.raises(TypeError, match="^argument 'edges': "):
        EdgeStore(2, "abc")


def test_indexing():
    store = EdgeStore(4, [(0, 1, 0.5), (1, 2, 0.25), (2, 3, 0.125)])
    assert store[0] == store[-3] == (0, 1, 0.5)
    assert store[2] == store[-1] == (2, 3, 0.125)
    assert store[True] == (1, 2, 0.25)
    for idx in (3, -4, 2**62):
        with pytest.raises(IndexError) as info:
            store[idx]
        assert str(info.value) == f"index {idx} out of range for EdgeStore of length 3"
    with pytest.raises(TypeError, match="^argument 'idx': "):
        store[0:2]
    with pytest.raises(OverflowError):
        store[2**64]
    with pytest.raises(IndexError, match="^index 0 out of range for EdgeStore of length 0$"):
        EdgeStore(0, [])[0]


def test_iterators_copy_and_advance_independently():
    store = EdgeStore(3, [(0, 1, 0.5), (1, 2, 0.25)])
    a, b = iter(store), iter(store)
    assert type(a) is EdgeStoreIter and iter(a) is a
    assert next(a) == (0, 1, 0.5)
    assert list(b) == store.edges()
    assert next(a) == (1, 2, 0.25)
    for _ in range(3):
        with pytest.raises(StopIteration):
            next(a)
    assert (1, 2, 0.25) in store and (2, 1, 0.25) not in store


def test_classes_are_closed():
    with pytest.raises(TypeError):
        EdgeStoreIter()
    with pytest.raises(TypeError):
        type("Sub", (EdgeStore,), {})
    assert EdgeStore.__module__ == EdgeStoreIter.__module__ == "morva.core"
    assert EdgeStore.__text_signature__ == "(node_count, edges)"
    assert EdgeStore.edges.__text_signature__ == "($self)"
    assert EdgeStore.save.__text_signature__ == "($self, path)"
    assert EdgeStore.load.__text_signature__ == "(path)"
    assert EdgeStoreIter.__doc__ == ""
