"""Helpers shared by the benchmark scripts: data loading and timing."""

import gzip
import os
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
DATA = Path(os.environ.get("MORVA_DATA", ROOT.parent / "shared" / "data"))
if not DATA.exists():
    DATA = Path("/work/shared/data")


def read_fasta_sequences(name, limit=None):
    from morva.utils import read_fasta  # reads .gz files too

    seqs = [seq for _, seq in read_fasta(str(DATA / "fasta" / name))]
    return seqs[:limit] if limit else seqs


def read_smiles(limit):
    path = DATA / "smiles" / "moses_test.csv.gz"
    with gzip.open(path, "rt") as f:
        next(f)
        return [line.strip() for _, line in zip(range(limit), f)]


def best_time(fn, repeat=3):
    """Smallest wall time of `repeat` runs (the least disturbed by other load)."""
    best = float("inf")
    result = None
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - start)
    return best, result


def thread_counts():
    n = os.cpu_count() or 1
    return [t for t in (2, 4, 8) if t <= n]


def parasail_library_dir():
    """Folder of the alignment library that the aligners load: PyPI's parasail package
    (libparasail.so and its include/)."""
    import importlib.util

    spec = importlib.util.find_spec("parasail")
    if spec is None:
        raise SystemExit("PyPI's parasail package is not installed (pip install parasail==1.3.4)")
    return Path(spec.submodule_search_locations[0])
