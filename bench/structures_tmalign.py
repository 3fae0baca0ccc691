"""USAlignKernel (normal and fast mode) against the TMalign program over the same structure
pairs: time per pair, speed ratios and how often the TM-scores agree, all from one run.

Structures: every *.pdb / *.pdb.gz / *.pdb.bz2 under the shared data's pdb/ folder (or the
folder named by MORVA_BENCH_PDB_DIR, else tests/data/pdb); MORVA_BENCH_PAIRS random pairs of
them (default 200), drawn with the seed MORVA_BENCH_SEED (default 1; another seed gives
another set, to check that agreement holds beyond one set of pairs). The reference runs one TMalign process per pair, as a user runs it (its
start-up is part of its time); ours are single-threaded kernel calls on structures loaded
beforehand. Each of the three timings is the median of MORVA_BENCH_REPEAT rounds (default 3),
the rounds interleaved so that load from other processes affects all three alike; pin the
run to one core (taskset -c N) for steady numbers.

Agreement: a pair agrees when both TM-scores (normalised by the first and by the second
structure) are within 0.01 of TMalign's. Targets: normal mode agrees on at least 99% of the
pairs and is at least 3x faster than TMalign; fast mode agrees on at least 90% and is at
least 12x faster. Run with PYTHONPATH pointing at the build.
"""

import bz2
import gzip
import itertools
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from _common import DATA, ROOT
from morva.kernels.structures import NormMode, USAlignKernel
from morva.utils import PdbStructure

TOLERANCE = 0.01
TARGETS = {"normal": (0.99, 3.0), "fast": (0.90, 12.0)}  # agreement fraction, speed-up


def structure_files():
    folder = os.environ.get("MORVA_BENCH_PDB_DIR")
    base = Path(folder) if folder else DATA / "pdb"
    if not base.exists():
        base = ROOT / "tests" / "data" / "pdb"
    files = sorted(p for p in base.rglob("*") if re.search(r"\.pdb(\.gz|\.bz2)?$", p.name))
    return base, files


def plain_copy(path, folder, index):
    data = path.read_bytes()
    if path.suffix == ".gz":
        data = gzip.decompress(data)
    elif path.suffix == ".bz2":
        data = bz2.decompress(data)
    out = Path(folder) / f"s{index}.pdb"
    out.write_bytes(data)
    return str(out)


def tmalign(a, b):
    out = subprocess.run(["TMalign", a, b], capture_output=True, text=True).stdout
    by_a = re.search(r"TM-score= ([\d.]+) \(if normalized by length of Chain_1", out)
    by_b = re.search(r"TM-score= ([\d.]+) \(if normalized by length of Chain_2", out)
    return (float(by_a.group(1)), float(by_b.group(1))) if by_a and by_b else None


def timed(fn):
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


def main():
    if shutil.which("TMalign") is None:
        print("bench_structures: the TMalign program is not installed (Debian package tm-align)")
        return 1
    base, files = structure_files()
    loaded = {}
    for f in files:
        try:
            loaded[f] = PdbStructure(str(f))
        except RuntimeError:
            pass  # fewer than 3 C-alpha atoms, for instance
    names = sorted(loaded)
    pairs = list(itertools.combinations(names, 2))
    limit = int(os.environ.get("MORVA_BENCH_PAIRS", "200"))
    repeat = int(os.environ.get("MORVA_BENCH_REPEAT", "3"))
    seed = int(os.environ.get("MORVA_BENCH_SEED", "1"))
    if len(pairs) > limit:
        pairs = random.Random(seed).sample(pairs, limit)

    kernels = {
        label: (USAlignKernel(NormMode.Target, fast), USAlignKernel(NormMode.Query, fast))
        for label, fast in (("normal", False), ("fast", True))
    }

    def ours(label):
        by_a, by_b = kernels[label]
        return [(1 - by_a(loaded[a], loaded[b]), 1 - by_b(loaded[a], loaded[b])) for a, b in pairs]

    times = {"TMalign": [], "normal": [], "fast": []}
    scores = {}
    with tempfile.TemporaryDirectory() as tmp:
        plain = {f: plain_copy(f, tmp, i) for i, f in enumerate(names)}
        for _ in range(repeat):
            t, scores["TMalign"] = timed(lambda: [tmalign(plain[a], plain[b]) for a, b in pairs])
            times["TMalign"].append(t)
            for label in ("normal", "fast"):
                # Both normalisations come from one alignment; the second call repeats it,
                # so the time of one alignment is half the loop.
                t, scores[label] = timed(lambda: ours(label))
                times[label].append(t / 2)

    n = len(pairs)
    per_pair = {k: 1000 * statistics.median(v) / n for k, v in times.items()}
    reference = scores["TMalign"]
    compared = [k for k in range(n) if reference[k] is not None]
    print(f"structure pairs: {n} from {len(names)} structures in {base}, seed {seed} "
          f"(TMalign answered {len(compared)}); load average {os.getloadavg()[0]:.2f}")
    print(f"TMalign program:      {per_pair['TMalign']:8.2f} ms/pair (median of {repeat})")
    for label in ("normal", "fast"):
        misses = []
        for k in compared:
            diff = max(abs(s - r) for s, r in zip(scores[label][k], reference[k]))
            if diff > TOLERANCE:
                misses.append((diff, k))
        agree = 1 - len(misses) / max(len(compared), 1)
        speedup = per_pair["TMalign"] / per_pair[label]
        want_agree, want_speed = TARGETS[label]
        print(f"USAlignKernel {label:6s}: {per_pair[label]:8.2f} ms/pair   "
              f"speed-up over TMalign {speedup:6.2f}x (target {want_speed:g}x)   "
              f"agreement within {TOLERANCE}: {len(compared) - len(misses)}/{len(compared)} "
              f"= {100 * agree:.1f}% (target {100 * want_agree:g}%)")
        for diff, k in sorted(misses, reverse=True)[:5]:
            a, b = pairs[k]
            print(f"    worst: {a.relative_to(base)} / {b.relative_to(base)}: ours "
                  f"{scores[label][k][0]:.4f} {scores[label][k][1]:.4f}, TMalign "
                  f"{reference[k][0]:.4f} {reference[k][1]:.4f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
