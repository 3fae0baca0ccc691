"""Bit Tanimoto searches on real molecules: edges and nearest neighbours are the same at
every instruction-set level (MORVA_CPU_LEVEL, read once per process, so one child process
per level) and equal the pair-by-pair distances of zip_kernel."""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

from morva.kernels import KernelVariant as V
from morva.kernels import zip_kernel

DATA = Path(__file__).parent / "data"
MOLECULES = 1200  # five tiles of bit columns, three blocks of rows
THRESHOLDS = [0.25, 0.5, 0.75]  # exact in single precision, as the searches compare
QUERIES, K = 150, 10

FINGERPRINTS = f"""
from rdkit import Chem, RDLogger
from rdkit.Chem import rdFingerprintGenerator
from morva.utils import BitFingerprint
RDLogger.DisableLog("rdApp.*")
smiles = [s for s in open({str(DATA / "moses_2000.smi")!r}).read().split("\\n") if s and not s.startswith("#")]
generator = rdFingerprintGenerator.GetMorganGenerator(radius=2, fpSize=2048)
fps = [BitFingerprint(generator.GetFingerprint(Chem.MolFromSmiles(s))) for s in smiles[:{MOLECULES}]]
"""

SEARCHES = FINGERPRINTS + f"""
import json
from morva.core import exact_edges, exact_nearest_neighbors
from morva.kernels import KernelVariant as V
edges = [exact_edges(V.TanimotoBit, fps, t, 3, False).edges() for t in {THRESHOLDS!r}]
rows = exact_nearest_neighbors(V.TanimotoBit, fps[:{QUERIES}], fps, {K}, 3, False)
print(json.dumps([edges, rows]))
"""


def test_searches_equal_pairwise_distances_at_every_level():
    pytest.importorskip("rdkit")
    scope = {}
    exec(FINGERPRINTS, scope)
    fps = scope["fps"]
    n = len(fps)
    firsts = [i for i in range(n) for _ in range(i + 1, n)]
    seconds = [j for i in range(n) for j in range(i + 1, n)]
    d = zip_kernel(V.TanimotoBit, [fps[i] for i in firsts], [fps[j] for j in seconds], 0, False)
    expected_edges = [[[i, j, x] for i, j, x in zip(firsts, seconds, d) if x < t] for t in THRESHOLDS]
    assert all(expected_edges) and len(expected_edges[0]) < len(expected_edges[-1])
    distance = {}
    for i, j, x in zip(firsts, seconds, d):
        distance[i, j] = distance[j, i] = x
    expected_rows = []
    for q in range(QUERIES):
        row = sorted(((j, 0.0 if j == q else distance[q, j]) for j in range(n)), key=lambda e: e[1])  # stable
        expected_rows.append([list(e) for e in row[:K]])

    for level in ["baseline", "popcnt", "avx2", "avx512"]:
        child = subprocess.run([sys.executable, "-c", SEARCHES], capture_output=True, text=True, check=True,
                               env={**os.environ, "MORVA_CPU_LEVEL": level})
        edges, rows = json.loads(child.stdout)
        assert edges == expected_edges, level
        assert rows == expected_rows, level
