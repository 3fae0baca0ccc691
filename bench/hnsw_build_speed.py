"""The approximate index's build on 2048-bit Morgan fingerprints of real molecules (MOSES):

(a) proximity-edge recall of small builds against exact_edges at the same threshold: the
    first 64 and the first 200 molecules, BUILDS builds each on THREADS threads (lowest and
    mean recall). A serial build finds every close pair of these.
(b) build time of the first N molecules on THREADS threads, as a ratio against a reference
    measured in the same run: exact_edges over the same molecules at the same threshold on
    the same threads, REFERENCE_CALLS times in a row (work that the build's scheduling does
    not touch, long enough to see the same load as a build). The two alternate, ROUNDS
    times; the ratio printed is the median of the rounds' ratios (a build and the reference
    next to it see much the same load). The ratios of two versions of the package, each run
    by this script on the same machine, compare their builds.

Usage: hnsw_build_speed.py [N [ROUNDS]]   (default 100,000 molecules, 7 rounds)
The machine may be shared: the load average is printed with the timings.
"""

import os
import statistics
import sys
import time

from _common import load_average, morgan_fingerprints

from morva.core import HNSWState, exact_edges
from morva.kernels import KernelVariant
from morva.utils import BitFingerprint

N = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 7
THRESHOLD = 0.6
THREADS = min(8, os.cpu_count() or 1)
SMALL = (64, 200)
BUILDS = 50
REFERENCE_CALLS = 20
V = KernelVariant.TanimotoBit


def build(fps):
    state = HNSWState(V, fps, proximity_threshold=THRESHOLD, n_threads=THREADS)
    state.build(progress=False)
    return state


def small_recall(fps):
    print(f"(a) recall of small builds, {BUILDS} builds each on {THREADS} threads, threshold {THRESHOLD}")
    for n in SMALL:
        wanted = {(i, j) for i, j, _ in exact_edges(V, fps[:n], THRESHOLD, THREADS, False)}
        recalls = [len(wanted & {(i, j) for i, j, _ in build(fps[:n]).edges()}) / len(wanted)
                   for _ in range(BUILDS)]
        full = sum(r == 1 for r in recalls)
        print(f"  {n} molecules, {len(wanted)} close pairs: lowest {min(recalls):.1%}, "
              f"mean {statistics.mean(recalls):.2%}, every pair in {full} of {BUILDS} builds")


def build_speed(fps):
    print(f"(b) build of {len(fps)} molecules on {THREADS} threads against {REFERENCE_CALLS} exact_edges on the "
          f"same, {ROUNDS} alternating rounds")
    build_times, reference_times = [], []
    for _ in range(ROUNDS):
        start = time.perf_counter()
        for _ in range(REFERENCE_CALLS):
            exact_edges(V, fps, THRESHOLD, THREADS, False)
        reference_times.append(time.perf_counter() - start)
        state = HNSWState(V, fps, proximity_threshold=THRESHOLD, n_threads=THREADS)
        start = time.perf_counter()
        state.build(progress=False)
        build_times.append(time.perf_counter() - start)
        del state
    ratios = [b / r for b, r in zip(build_times, reference_times)]
    print(f"  build {min(build_times):.2f} s at best (rounds {' '.join(f'{t:.2f}' for t in build_times)})")
    print(f"  reference {min(reference_times):.2f} s at best (rounds {' '.join(f'{t:.2f}' for t in reference_times)})")
    print(f"  ratio build / reference: {statistics.median(ratios):.3f}, median of the rounds "
          f"({' '.join(f'{x:.3f}' for x in ratios)}; {load_average()})")


def main():
    fps = [BitFingerprint(fp) for fp in morgan_fingerprints(N)]
    small_recall(fps)
    build_speed(fps)


if __name__ == "__main__":
    main()
