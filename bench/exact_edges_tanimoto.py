"""exact_edges on 2048-bit Morgan fingerprints of real molecules, against a loop of RDKit's
BulkTanimotoSimilarity over the same pairs.

Prints the per-core speed ratio (RDKit time / morva time on one thread; goal >= 3) and the
parallel efficiency on T threads (time(1) / (T * time(T)); goal >= 0.8).
"""

import sys

from rdkit import Chem, RDLogger
from rdkit.Chem import rdFingerprintGenerator
from rdkit.DataStructs import BulkTanimotoSimilarity

from _common import best_time, read_smiles, thread_counts

from morva.core import exact_edges
from morva.kernels import KernelVariant
from morva.utils import BitFingerprint

N = int(sys.argv[1]) if len(sys.argv) > 1 else 4000
THRESHOLD = 0.5


def main():
    RDLogger.DisableLog("rdApp.*")
    generator = rdFingerprintGenerator.GetMorganGenerator(radius=2, fpSize=2048)
    rd_fps = [generator.GetFingerprint(Chem.MolFromSmiles(s)) for s in read_smiles(N)]
    fps = [BitFingerprint(fp) for fp in rd_fps]
    pairs = N * (N - 1) // 2

    def rdkit_loop():
        kept = 0
        for i in range(N - 1):
            sims = BulkTanimotoSimilarity(rd_fps[i], rd_fps[i + 1 :])
            kept += sum(1 for s in sims if 1.0 - s < THRESHOLD)
        return kept

    def rdkit_calls_only():
        for i in range(N - 1):
            BulkTanimotoSimilarity(rd_fps[i], rd_fps[i + 1 :])

    def morva(threads):
        return lambda: exact_edges(KernelVariant.TanimotoBit, fps, THRESHOLD, threads, False)

    t_rdkit, kept = best_time(rdkit_loop)
    t_rdkit_calls, _ = best_time(rdkit_calls_only)
    t_one, store = best_time(morva(1))
    # RDKit's similarities are doubles; allow for pairs right at the threshold.
    assert abs(len(store) - kept) <= max(2, kept // 1000), (len(store), kept)

    print(f"tanimoto exact_edges: {N} fingerprints, {pairs} pairs, {len(store)} edges")
    print(f"  morva 1 thread: {t_one:.3f} s ({t_one / pairs * 1e9:.1f} ns/pair)")
    print(f"  RDKit Bulk loop with filter: {t_rdkit:.3f} s; Bulk calls only: {t_rdkit_calls:.3f} s")
    print(f"  per-core ratio vs RDKit loop with filter: {t_rdkit / t_one:.2f}x (goal >= 3)")
    print(f"  per-core ratio vs RDKit Bulk calls only:  {t_rdkit_calls / t_one:.2f}x (goal >= 3)")
    for t in thread_counts():
        t_many, _ = best_time(morva(t))
        print(f"  {t} threads: {t_many:.3f} s, speed-up {t_one / t_many:.2f}, efficiency {t_one / (t * t_many):.2f} (goal >= 0.8)")


if __name__ == "__main__":
    main()
