"""The approximate road on real proteins (local aligner): an HNSW build over the bacterial
set, against exact_edges.

The all-pairs run over the whole set takes hours, so its time is estimated from a random
sample (time per pair of exact_edges on the sample, times the number of pairs), and the
proximity-edge recall is measured on the pairs inside that sample: of the close pairs
exact_edges finds among the sampled sequences, the fraction the index also recorded.

Usage: hnsw_proteins.py [N [SAMPLE]]   (default: the whole set of 34,837, sample 1,500)
Prints the build time, the estimated all-pairs time and their ratio (goal >= 10), and the
recall (goal >= 0.95).
"""

import os
import random
import sys
import time

from _common import read_fasta_sequences

from morva.core import HNSWState, exact_edges
from morva.kernels import KernelVariant

THRESHOLD = 0.7  # 1 - identity: pairs of more than 30 % identity


def main():
    seqs = read_fasta_sequences("large_bacteria8_34837.fasta.gz")
    n = int(sys.argv[1]) if len(sys.argv) > 1 else len(seqs)
    sample_size = int(sys.argv[2]) if len(sys.argv) > 2 else 1500
    seqs = [s for s in seqs[:n] if s]
    n = len(seqs)
    threads = min(8, os.cpu_count() or 1)
    print(f"proteins: {n} sequences, local aligner, threshold {THRESHOLD}, {threads} threads, "
          f"load average {os.getloadavg()[0]:.1f} at start", flush=True)

    rng = random.Random(7)
    sample = sorted(rng.sample(range(n), min(sample_size, n)))
    start = time.perf_counter()
    exact = exact_edges(KernelVariant.AlignmentLocal, [seqs[i] for i in sample], THRESHOLD, threads, False)
    t_sample = time.perf_counter() - start
    sample_pairs = len(sample) * (len(sample) - 1) // 2
    all_pairs = n * (n - 1) // 2
    t_exact = t_sample / sample_pairs * all_pairs
    print(f"  exact_edges on a sample of {len(sample)}: {t_sample:.1f} s, {len(exact)} close pairs; "
          f"all {all_pairs} pairs estimated at {t_exact:.0f} s", flush=True)

    start = time.perf_counter()
    state = HNSWState(KernelVariant.AlignmentLocal, seqs, proximity_threshold=THRESHOLD, n_threads=threads)
    state.build(progress=False)
    t_build = time.perf_counter() - start
    found = {(i, j) for i, j, _ in state.edges().edges()}
    print(f"  HNSW build: {t_build:.1f} s, {len(found)} proximity edges", flush=True)

    wanted = {(sample[i], sample[j]) for i, j, _ in exact.edges()}
    recall = len(wanted & found) / len(wanted) if wanted else float("nan")
    print(f"  build time vs estimated all pairs: {t_exact / t_build:.1f}x faster (goal >= 10)")
    print(f"  proximity-edge recall on the sample's {len(wanted)} close pairs: {recall:.3f} (goal >= 0.95)")
    print(f"  load average {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    main()
