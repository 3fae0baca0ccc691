"""Helpers shared by the benchmark scripts: data loading and timing."""

import gzip
import os
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
# The shared real data beside the repository (fasta/, smiles/), or the folder MORVA_DATA names.
DATA = Path(os.environ.get("MORVA_DATA", ROOT.parent / "shared" / "data"))
if not DATA.is_dir():
    raise SystemExit(f"no data folder {DATA}: set MORVA_DATA to the folder that holds fasta/ and smiles/")


def read_fasta_sequences(name, limit=None):
    from morva.utils import read_fasta  # reads .gz files too

    seqs = [seq for _, seq in read_fasta(str(DATA / "fasta" / name))]
    return seqs[:limit] if limit else seqs


def read_smiles(limit):
    path = DATA / "smiles" / "moses_test.csv.gz"
    with gzip.open(path, "rt") as f:
        next(f)
        return [line.strip() for _, line in zip(range(limit), f)]


def _run_times(fn, repeat):
    """The wall times of `repeat` runs, and the last result."""
    times, result = [], None
    for _ in range(repeat):
        result = None  # the previous result is freed before the clock starts, not inside the run
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
    return times, result


def best_time(fn, repeat=3):
    """Smallest wall time of `repeat` runs (the least disturbed by other load)."""
    times, result = _run_times(fn, repeat)
    return min(times, default=float("inf")), result


def median_time(fn, repeat=3):
    """Median wall time of `repeat` runs, and the last result."""
    times, result = _run_times(fn, repeat)
    return sorted(times)[len(times) // 2], result


def load_average():
    """The system's load averages over 1, 5 and 15 minutes, as printed beside timings."""
    return "load average " + " ".join(f"{x:.2f}" for x in os.getloadavg())


def _cpuinfo_field(name):
    """The value of the first /proc/cpuinfo line starting with `name`, or None."""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith(name):
                    return line.split(":")[1]
    except OSError:
        pass
    return None


def clock_ghz():
    """The processor clock the kernel reports (the first "cpu MHz" line), in GHz."""
    mhz = _cpuinfo_field("cpu MHz")
    return float("nan") if mhz is None else float(mhz) / 1000


def cpu_level():
    """The instruction-set level the fingerprint kernels pick on this processor, from its
    flags (MORVA_CPU_LEVEL may lower it)."""
    flags = set((_cpuinfo_field("flags") or "").split())
    if {"avx512f", "avx512bw", "avx512vl", "avx512_vpopcntdq"} <= flags:
        level = "avx512"
    elif {"avx2", "popcnt", "bmi1", "bmi2"} <= flags:
        level = "avx2"
    else:
        level = "popcnt" if "popcnt" in flags else "baseline"
    order = ["baseline", "popcnt", "avx2", "avx512"]
    asked = os.environ.get("MORVA_CPU_LEVEL")
    if asked in order and order.index(asked) < order.index(level):
        level = asked
    return level


def morgan_fingerprints(n, size=2048):
    """RDKit Morgan bit vectors (radius 2) of the first n MOSES molecules."""
    from rdkit import Chem, RDLogger
    from rdkit.Chem import rdFingerprintGenerator

    RDLogger.DisableLog("rdApp.*")
    generator = rdFingerprintGenerator.GetMorganGenerator(radius=2, fpSize=size)
    return [generator.GetFingerprint(Chem.MolFromSmiles(s)) for s in read_smiles(n)]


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
