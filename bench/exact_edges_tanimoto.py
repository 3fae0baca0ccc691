"""exact_edges on 2048-bit Morgan fingerprints of real molecules, against RDKit's
BulkTanimotoSimilarity over the same pairs (measured on a sample of rows in the same run).

Prints, on one thread, the time per pair in ns and in cycles at the clock the kernel reports,
the ratio to RDKit (goal: at most 10 cycles per pair), the same at a threshold loose enough
that no pair can be skipped by its counts, and the parallel efficiency on T threads
(time(1) / (T * time(T)), best of 5 runs each; goal >= 0.85), and the load average.
Usage: exact_edges_tanimoto.py [N] [RDKIT_ROWS]
"""

import sys

from rdkit.DataStructs import BulkTanimotoSimilarity

from _common import best_time, clock_ghz, cpu_level, load_average, median_time, morgan_fingerprints, thread_counts

from morva.core import exact_edges
from morva.kernels import KernelVariant
from morva.utils import BitFingerprint

N = int(sys.argv[1]) if len(sys.argv) > 1 else 30000
RDKIT_ROWS = int(sys.argv[2]) if len(sys.argv) > 2 else 200
THRESHOLD = 0.5
LOOSE = 0.8  # most pairs pass the count bounds: every intersection is counted


def main():
    rd_fps = morgan_fingerprints(N)
    fps = [BitFingerprint(fp) for fp in rd_fps]
    pairs = N * (N - 1) // 2
    ghz = clock_ghz()

    # RDKit on rows spread over the data set, each against all later rows.
    rows = range(0, N - 1, max(1, (N - 1) // RDKIT_ROWS))
    rd_pairs = sum(N - 1 - i for i in rows)

    def rdkit_rows():
        kept = 0
        for i in rows:
            kept += sum(1 for s in BulkTanimotoSimilarity(rd_fps[i], rd_fps[i + 1 :]) if 1.0 - s < THRESHOLD)
        return kept

    def morva(threads, threshold=THRESHOLD):
        return lambda: exact_edges(KernelVariant.TanimotoBit, fps, threshold, threads, False)

    t_rdkit, _ = median_time(rdkit_rows)
    t_one, store = median_time(morva(1))
    t_loose, loose = median_time(morva(1, LOOSE))
    ns_rdkit = t_rdkit / rd_pairs * 1e9
    ns_one, ns_loose = t_one / pairs * 1e9, t_loose / pairs * 1e9

    print(f"tanimoto exact_edges: {N} fingerprints, {pairs} pairs, kernel level {cpu_level()}, clock {ghz:.2f} GHz "
          f"({load_average()})")
    print(f"  threshold {THRESHOLD}: {len(store)} edges, 1 thread {t_one:.3f} s = {ns_one:.2f} ns/pair "
          f"= {ns_one * ghz:.1f} cycles/pair (goal <= 10)")
    print(f"  threshold {LOOSE}: {len(loose)} edges, {ns_loose:.2f} ns/pair = {ns_loose * ghz:.1f} cycles/pair")
    print(f"  RDKit BulkTanimotoSimilarity ({rd_pairs} pairs): {ns_rdkit:.2f} ns/pair; "
          f"morva is {ns_rdkit / ns_one:.1f}x faster at {THRESHOLD}, {ns_rdkit / ns_loose:.1f}x at {LOOSE}")
    # Scaling from the best of several runs on each side, the least disturbed by other load.
    t_single, _ = best_time(morva(1), 5)
    print(f"  1 thread, best of 5: {t_single:.3f} s")
    for t in thread_counts():
        t_many, _ = best_time(morva(t), 5)
        print(f"  {t} threads: {t_many:.3f} s, speed-up {t_single / t_many:.2f}, "
              f"efficiency {t_single / (t * t_many):.2f} (goal >= 0.85)")
    print(f"  ({load_average()})")


if __name__ == "__main__":
    main()
