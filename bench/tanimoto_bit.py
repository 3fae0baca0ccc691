"""Tanimoto distance on 2048-bit Morgan fingerprints of real molecules: pairs per second on
one core, ours against RDKit's BulkTanimotoSimilarity, in the same run.

Ours: exact_edges over all pairs on a one-thread pool, with a threshold no distance falls
below, so the time is the kernel over every pair plus one pass converting the fingerprints.
RDKit: BulkTanimotoSimilarity of each fingerprint against the ones after it (the same
pairs). Prints ratio = ours / RDKit in pairs/s; the target is >= 3.
Run with PYTHONPATH pointing at the build; needs rdkit.
"""
import gzip
import sys
import time
from pathlib import Path

from rdkit import Chem, DataStructs, RDLogger
from rdkit.Chem import rdFingerprintGenerator

from morva.core import exact_edges
from morva.kernels import KernelVariant
from morva.utils import BitFingerprint

ROOT = Path(__file__).resolve().parent.parent
SMILES = ROOT.parent / "shared" / "data" / "smiles" / "moses_test.csv.gz"  # shared/ lies beside the clone
N_MOLECULES = 4000


def molecules(n):
    RDLogger.DisableLog("rdApp.*")
    with gzip.open(SMILES, "rt") as f:
        next(f)  # header
        out = []
        for line in f:
            mol = Chem.MolFromSmiles(line.strip())
            if mol is not None:
                out.append(mol)
            if len(out) == n:
                return out
    return out


def best_of(run, repeats=3):
    best = float("inf")
    for _ in range(repeats):
        t = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - t)
    return best


def main():
    gen = rdFingerprintGenerator.GetMorganGenerator(radius=2, fpSize=2048)
    rd = [gen.GetFingerprint(m) for m in molecules(N_MOLECULES)]
    ours = [BitFingerprint(fp) for fp in rd]
    n = len(rd)
    pairs = n * (n - 1) // 2

    def run_rdkit():
        for i in range(n - 1):
            DataStructs.BulkTanimotoSimilarity(rd[i], rd[i + 1:])

    def run_ours():
        store = exact_edges(KernelVariant.TanimotoBit, ours, 0.0, 1, False)
        assert len(store) == 0

    t_rdkit = best_of(run_rdkit)
    t_ours = best_of(run_ours)
    rate_rdkit, rate_ours = pairs / t_rdkit, pairs / t_ours
    print(f"{n} fingerprints, {pairs} pairs")
    print(f"RDKit BulkTanimotoSimilarity: {rate_rdkit / 1e6:.1f} M pairs/s")
    print(f"morva TanimotoBit (exact_edges, 1 thread): {rate_ours / 1e6:.1f} M pairs/s")
    print(f"Tanimoto bit pairs/s ratio: {rate_ours / rate_rdkit:.2f} (target >= 3)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
