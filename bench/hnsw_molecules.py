"""The approximate index on 2048-bit Morgan fingerprints of real molecules (MOSES):

(a) proximity-edge recall of an HNSW build against exact_edges at the same threshold, and
    the build's kernel calls as a fraction of all pairs (default settings, then BUILDS);
(b) search recall@10 against exact_nearest_neighbors, and queries per second against
    usearch (Tanimoto on packed bit vectors) on the same fingerprints;
(c) build throughput on 1, 2, 4 and 8 threads, and what the distance cache costs on this
    cheap kernel (default cache against cache_capacity=0).

The kernel calls of a build cannot be read through the Python interface (only pairs below
the threshold are recorded, and a pair evicted from the distance cache may be computed
again). So (a) builds the index with the native helper bench/hnsw_build_calls.cpp: the
index's own build over the Tanimoto kernel wrapped in a call counter, with the same
settings as the Python class would use. It saves the index; the recall is read from that
same build, loaded back with HNSWState.load, which (b) then searches.

Usage: hnsw_molecules.py [N [PARTS]]   (default 100,000 indexed molecules, plus 1,000 queries;
PARTS: the letters of the parts to run, default abc; without (a), (b) searches an index
built with the default settings)
The machine may be shared: each timing is the best of a few runs, and the load average
is printed.
"""

import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
from rdkit import Chem, RDLogger
from rdkit.Chem import rdFingerprintGenerator

from _common import ROOT, best_time, read_smiles

from morva.core import HNSWConfig, HNSWState, exact_edges, exact_nearest_neighbors
from morva.kernels import KernelVariant
from morva.utils import BitFingerprint

N = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
PARTS = sys.argv[2] if len(sys.argv) > 2 else "abc"
QUERIES = 1000
THRESHOLD = 0.6  # 1 - Tanimoto: pairs of similarity above 0.4
THROUGHPUT_N = min(N, 20_000)
# The builds of (a): the default settings, and a larger distance cache. With the default
# cache the kernel calls at 100,000 molecules lie about the goal (4.9% to 5.1% of all
# pairs from run to run): a pair evicted from the cache is computed again. With 8,000,000
# entries (about 128 MB) they fall to about 4.0% at the same recall.
BUILDS = [("default settings", {}), ("cache_capacity=8000000", {"cache_capacity": 8_000_000})]
K = 10
SEARCH_EFS = (48, 64, 80, 96, 128)  # search widths of (b): recall of each; speed at 64 and at usearch's recall
SEARCH_ROUNDS = 5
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


def counted_build(fps, workdir, **config):
    """Builds the index over `fps` with the call-counting helper (the build directory of
    `make test`); returns the kernel calls, the build's wall time and the loaded state."""
    build_dir = Path(os.environ.get("BUILD", ROOT / "build" / "py"))
    subprocess.run(["cmake", "--build", str(build_dir), "--target", "hnsw_build_calls"], check=True,
                   stdout=subprocess.DEVNULL)
    items = Path(workdir) / "fingerprints.bin"
    bits = np.array([fp.to_np() for fp in fps], dtype=bool)
    with open(items, "wb") as f:
        f.write(np.array(bits.shape, dtype="<u8").tobytes())
        f.write(np.packbits(bits, axis=1, bitorder="little").tobytes())
    index = Path(workdir) / "counted.hnsw"
    out = subprocess.run([str(build_dir / "hnsw_build_calls"), str(items), str(index),
                          *(f"{k}={float(v) if k == 'proximity_threshold' else int(v)}" for k, v in config.items())],
                         check=True, capture_output=True, text=True).stdout.split()
    state = HNSWState.load(V, str(index), fps)
    assert state.config.dict() == HNSWConfig(**config).dict(), "the helper built with other settings"
    return int(out[1]), float(out[3]), state


def edge_recall(fps):
    t_exact, exact = best_time(lambda: exact_edges(V, fps, THRESHOLD, THREADS, False), repeat=1)
    wanted = {(i, j) for i, j, _ in exact.edges()}
    pairs = len(fps) * (len(fps) - 1) // 2
    print(f"(a) {len(fps)} molecules, threshold {THRESHOLD}, {THREADS} threads")
    print(f"  exact_edges: {t_exact:.1f} s, {len(wanted)} close pairs")
    states = []
    for label, settings in BUILDS:
        with tempfile.TemporaryDirectory() as workdir:
            calls, t_build, state = counted_build(fps, workdir, proximity_threshold=THRESHOLD, n_threads=THREADS,
                                                  **settings)
        found = {(i, j) for i, j, _ in state.edges().edges()}
        print(f"  HNSW build, {label}: {t_build:.1f} s, {len(found)} proximity edges, "
              f"recall {len(wanted & found) / len(wanted):.3f} (goal >= 0.95), "
              f"kernel calls {calls} = {calls / pairs:.2%} of all pairs (goal <= 5%)")
        states.append(state)
    return states[0]


def search_recall(state, fps, queries):
    """Recall@K and queries per second of the index's search against usearch's on the same
    thread counts, the runs interleaved so that both see the same load. Two comparisons:
    same settings (usearch built with expansion_add = our ef_construction, both searched at
    width 64, connectivity 16 on both sides), and equal recall (usearch with its defaults,
    the index at the smallest width of SEARCH_EFS whose recall is at least usearch's)."""
    truth = exact_nearest_neighbors(V, queries, fps, K, THREADS, False)
    cutoffs = [row[-1][1] for row in truth]

    def recall(rows):
        hits = sum(min(K, sum(1 for d in row if d <= cut)) for row, cut in zip(rows, cutoffs))
        return hits / (K * len(queries))

    from usearch.index import Index, MetricKind, ScalarKind

    def packed(items):
        return np.packbits(np.array([fp.to_np() for fp in items], dtype=bool), axis=1)

    c = state.config
    data, q = packed(fps), packed(queries)
    indexes = {}
    for name, settings in (("same settings", {"expansion_add": c.ef_construction}), ("equal recall", {})):
        index = Index(ndim=2048, metric=MetricKind.Tanimoto, dtype=ScalarKind.B1, connectivity=c.m, **settings)
        t_add, _ = best_time(lambda: index.add(np.arange(len(fps)), data, threads=THREADS), repeat=1)
        indexes[name] = index, t_add, recall([list(row) for row in index.search(q, K, threads=THREADS).distances])
    morva_recall = {ef: recall([[d for _, d in row] for row in state.search(queries, k=K, ef=ef, progress=False)])
                    for ef in SEARCH_EFS}
    widths = {"same settings": 64,
              "equal recall": next((ef for ef in SEARCH_EFS if morva_recall[ef] >= indexes["equal recall"][2]), None)}
    print(f"(b) {len(queries)} queries, k={K}, index of {len(fps)} molecules (m={c.m}, m_max0={c.m_max0}, "
          f"ef_construction={c.ef_construction}); morva recall@{K} by search width: "
          + ", ".join(f"ef={ef} {morva_recall[ef]:.3f}" for ef in SEARCH_EFS))
    for name, (index, t_add, usearch_recall) in indexes.items():
        ef = widths[name]
        print(f"  {name}: usearch connectivity={index.connectivity}, expansion_add={index.expansion_add}, "
              f"expansion_search={index.expansion_search} (built in {t_add:.1f} s), recall@{K} {usearch_recall:.3f}; "
              + (f"morva ef={ef}, recall@{K} {morva_recall[ef]:.3f}" if ef else "no morva width reaches it"))
        if not ef:
            continue
        for threads in sorted({1, THREADS}):
            runs = [lambda: index.search(q, K, threads=threads),
                    lambda: state.search(queries, k=K, ef=ef, threads=threads, progress=False)]
            best = [float("inf")] * 2
            for _ in range(SEARCH_ROUNDS):
                best = [min(b, best_time(run, repeat=1)[0]) for b, run in zip(best, runs)]
            print(f"    {threads} thread{'s' if threads > 1 else ''}: usearch {len(queries) / best[0]:.0f} queries/s, "
                  f"morva {len(queries) / best[1]:.0f} queries/s, ratio morva/usearch {best[0] / best[1]:.2f}")
    print(f"  (goal: ratio >= 1 at usearch's recall or better; load average {os.getloadavg()[0]:.1f})")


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
    state = edge_recall(fps) if "a" in PARTS else None
    if "b" in PARTS:
        search_recall(state or build(fps), fps, queries)
    if "c" in PARTS:
        throughput(fps)
    print(f"load average {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    main()
