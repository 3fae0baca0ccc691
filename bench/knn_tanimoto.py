"""exact_nearest_neighbors (k = 10) on 2048-bit Morgan fingerprints, against usearch's exact
Tanimoto search on packed bit vectors, both on one thread, measured in the same run.

Prints ns per distance for both and their ratio (goal: morva faster). Usage:
knn_tanimoto.py [REFERENCES] [QUERIES]
"""

import sys

import numpy as np

from _common import load_average, median_time, morgan_fingerprints

from morva.core import exact_nearest_neighbors
from morva.kernels import KernelVariant
from morva.utils import BitFingerprint

R = int(sys.argv[1]) if len(sys.argv) > 1 else 10000
Q = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
K = 10


def main():
    rd_fps = morgan_fingerprints(R)
    # Imported after RDKit: the other order crashes the interpreter on import.
    from usearch.index import MetricKind, search

    fps = [BitFingerprint(fp) for fp in rd_fps]
    queries = fps[:Q]
    packed = np.packbits(np.array([fp.to_np() for fp in fps]), axis=1, bitorder="little")

    t_morva, rows = median_time(lambda: exact_nearest_neighbors(KernelVariant.TanimotoBit, queries, fps, K, 1, False))
    t_usearch, found = median_time(lambda: search(packed, packed[:Q], K, MetricKind.Tanimoto, exact=True, threads=1))
    # The k-th distance of every query agrees (usearch computes it in its own precision).
    kth = np.array([row[-1][1] for row in rows])
    assert np.allclose(kth, found.distances[:, -1], atol=1e-5), "the two searches disagree"

    distances = Q * R
    ns_morva, ns_usearch = t_morva / distances * 1e9, t_usearch / distances * 1e9
    print(f"tanimoto kNN: {Q} queries x {R} references, k = {K}, 1 thread")
    print(f"  morva exact_nearest_neighbors: {t_morva:.3f} s = {ns_morva:.2f} ns/distance")
    print(f"  usearch exact search:          {t_usearch:.3f} s = {ns_usearch:.2f} ns/distance")
    print(f"  morva is {ns_usearch / ns_morva:.2f}x faster (goal > 1) ({load_average()})")


if __name__ == "__main__":
    main()
