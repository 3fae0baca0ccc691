"""Borrows of package objects taken from many threads at once."""
import sys
import threading

import pytest

from morva.core import CsrGraph, EdgeStore, INWeightType, find_components

EDGES = [(i, i + 1, 0.25) for i in range(1999)]


def run_threads(n, work):
    barrier = threading.Barrier(n)
    errors = []

    def body(k):
        barrier.wait()
        try:
            work(k)
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(e)

    previous = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)  # switch threads as often as the interpreter allows
    try:
        threads = [threading.Thread(target=body, args=(k,)) for k in range(n)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(previous)
    assert errors == []


def test_exclusive_borrows_of_one_iterator_hand_out_each_edge_once():
    it = iter(EdgeStore(2000, EDGES))
    taken = [[] for _ in range(8)]

    def drain(k):
        while True:
            try:
                taken[k].append(next(it))
            except StopIteration:
                return
            except RuntimeError as e:  # another thread holds it right now
                assert str(e) == "Already borrowed"

    run_threads(8, drain)
    together = [edge for part in taken for edge in part]
    assert sorted(together) == EDGES


def test_shared_borrows_coexist_with_exclusive_ones_on_other_objects():
    store = EdgeStore(2000, EDGES)
    graph = CsrGraph(store, INWeightType.Unweighted)
    expected = [0] * 2000

    def read(k):
        for _ in range(50):
            if k % 2:
                assert len(store) == 1999 and store[k] == EDGES[k]
                assert find_components(graph) == expected
            else:
                assert sum(1 for _ in store) == 1999

    run_threads(8, read)
