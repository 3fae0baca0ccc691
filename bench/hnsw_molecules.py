"""The approximate index on 2048-bit Morgan fingerprints of real molecules (MOSES):

(a) proximity-edge recall of an HNSW build against exact_edges at the same threshold, and
    the pairs a build compares as a fraction of all pairs;
(b) search recall@10 against exact_nearest_neighbors, and queries per second against
    usearch (Tanimoto on packed bit vectors) on the same fingerprints;
(c) build throughput on 1, 2, 4 and 8 threads, and what the distance cache costs on this
    cheap kernel (default cache against cache_capacity=0).

The pairs a build compares cannot be read from a build with the default settings, since
only pairs below the threshold are recorded. They are counted on a build of the first
COUNT_N items with strict_ef=True and an infinite threshold: with strict_ef the threshold
plays no part in the search, and every compared pair is recorded.

Usage: hnsw_molecules.py [N]   (default 100,000 indexed molecules, plus 1,000 queries)
The machine may be shared: each timing is the best of a few runs, and the load average
is printed.
"""

import math
import os
import sys
import time

import numpy as np
from rdkit import Chem, RDLogger
from rdkit.Chem import rdFingerprintGenerator

from _common import best_time, read_smiles

from morva.core import HNSWState, exact_edges, exact_nearest_neighbors
from morva.kernels import KernelVariant
from morva.utils import BitFingerprint

N = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
QUERIES = 1000
THRESHOLD = 0.6  # 1 - Tanimoto: pairs of similarity above 0.4
THROUGHPUT_N = min(N, 20_000)
COUNT_N = min(N, 10_000)
K = 10
THREADS = min(8, os.cpu_count() or 1)
V = KernelVariant.TanimotoBit


def load():
    RDLogger.DisableLog("rdApp.*")
    gen = rdFingerprintGenerator.GetMorganGenerator(radius=2, fpSize=2048)
    return [BitFingerprint(gen.GetFingerprint(Chem.MolFromSmiles(s))) for s in read_smiles(N + QUERIES)]


def build(fps, **config):
    config.setdefault("proximity_threshold", THRESHOLD)
    config.setdefault("n_threads", THREADS)
    state = HNSWState(V, fps, **config)
    state.build(progress=False)
    return state


def edge_recall(fps):
    t_exact, exact = best_time(lambda: exact_edges(V, fps, THRESHOLD, THREADS, False), repeat=1)
    t_build, state = best_time(lambda: build(fps), repeat=1)
    wanted = {(i, j) for i, j, _ in exact.edges()}
    found = {(i, j) for i, j, _ in state.edges().edges()}
    pairs = len(fps) * (len(fps) - 1) // 2
    print(f"(a) {len(fps)} molecules, threshold {THRESHOLD}, {THREADS} threads")
    print(f"  exact_edges: {t_exact:.1f} s, {len(wanted)} close pairs")
    print(f"  HNSW build:  {t_build:.1f} s, {len(found)} proximity edges, "
          f"recall {len(wanted & found) / len(wanted):.3f} (goal >= 0.95)")
    sub = fps[:COUNT_N]
    counted = build(sub, strict_ef=True, proximity_threshold=math.inf)
    compared = len(counted.edges())
    sub_pairs = COUNT_N * (COUNT_N - 1) // 2
    print(f"  pairs compared by a build of {COUNT_N} (strict_ef, infinite threshold): {compared} of {sub_pairs}"
          f" = {compared / sub_pairs:.2%} (goal <= 5% at {len(fps)})")
    return state


def search_recall(state, fps, queries):
    truth = exact_nearest_neighbors(V, queries, fps, K, THREADS, False)
    cutoffs = [row[-1][1] for row in truth]

    def recall(rows):
        hits = sum(min(K, sum(1 for d in row if d <= cut)) for row, cut in zip(rows, cutoffs))
        return hits / (K * len(queries))

    t_morva, rows = best_time(lambda: state.search(queries, k=K, ef=64, threads=THREADS, progress=False))
    morva_recall = recall([[d for _, d in row] for row in rows])

    from usearch.index import Index, MetricKind, ScalarKind

    def packed(items):
        return np.packbits(np.array([fp.to_np() for fp in items], dtype=bool), axis=1)

    index = Index(ndim=2048, metric=MetricKind.Tanimoto, dtype=ScalarKind.B1)
    t_add, _ = best_time(lambda: index.add(np.arange(len(fps)), packed(fps), threads=THREADS), repeat=1)
    q = packed(queries)
    t_usearch, found = best_time(lambda: index.search(q, K, threads=THREADS))
    usearch_recall = recall([list(row) for row in found.distances])
    print(f"(b) {len(queries)} queries, k={K}, {THREADS} threads")
    print(f"  morva search (ef=64): recall@{K} {morva_recall:.3f}, {len(queries) / t_morva:.0f} queries/s")
    print(f"  usearch (defaults, built in {t_add:.1f} s): recall@{K} {usearch_recall:.3f}, "
          f"{len(queries) / t_usearch:.0f} queries/s")
    print(f"  throughput ratio morva/usearch: {t_usearch / t_morva:.2f} (goal >= 1 at usearch's recall or better)")


def throughput(fps):
    data = fps[:THROUGHPUT_N]
    print(f"(c) build throughput on {len(data)} molecules")
    base = None
    for t in (1, 2, 4, 8):
        if t > (os.cpu_count() or 1):
            break
        seconds, _ = best_time(lambda: build(data, n_threads=t), repeat=2)
        base = base or seconds
        print(f"  {t} threads: {seconds:.2f} s, {len(data) / seconds:.0f} items/s, efficiency {base / (t * seconds):.2f}"
              f" (goal >= 0.8 at 8)")
    with_cache, _ = best_time(lambda: build(data), repeat=3)
    without, _ = best_time(lambda: build(data, cache_capacity=0), repeat=3)
    print(f"  distance cache on this kernel: {with_cache:.2f} s with the default cache, {without:.2f} s without"
          f" (the cache costs {with_cache / without - 1:+.0%})")


def main():
    print(f"load average {os.getloadavg()[0]:.1f} at start")
    start = time.perf_counter()
    all_fps = load()
    fps, queries = all_fps[:N], all_fps[N:]
    print(f"fingerprints of {len(all_fps)} molecules in {time.perf_counter() - start:.1f} s")
    state = edge_recall(fps)
    search_recall(state, fps, queries)
    throughput(fps)
    print(f"load average {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    main()
