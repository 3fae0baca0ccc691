"""Time per structure pair of USAlignKernel (normal and fast mode) against the TMalign
program over the same pairs, and how often the TM-scores agree.

Structures: every *.pdb / *.pdb.gz / *.pdb.bz2 under the shared data's pdb/ folder (or the
folder named by MORVA_BENCH_PDB_DIR, else tests/data/pdb); MORVA_BENCH_PAIRS random pairs of
them (default 150). The reference runs one TMalign process per pair (its start-up of a few
milliseconds is part of its time); ours are single-threaded kernel calls on structures loaded
beforehand. Prints ratio = ours / TMalign in time per pair; the targets are <= 1 (normal)
and several times below 1 (fast). Run with PYTHONPATH pointing at the build.
"""

import bz2
import gzip
import itertools
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from _common import DATA, ROOT
from morva.kernels.structures import NormMode, USAlignKernel
from morva.utils import PdbStructure


def structure_files():
    folder = os.environ.get("MORVA_BENCH_PDB_DIR")
    base = Path(folder) if folder else DATA / "pdb"
    if not base.exists():
        base = ROOT / "tests" / "data" / "pdb"
    files = sorted(p for p in base.rglob("*") if re.search(r"\.pdb(\.gz|\.bz2)?$", p.name))
    return base, files


def plain_copy(path, folder):
    data = path.read_bytes()
    if path.suffix == ".gz":
        data = gzip.decompress(data)
    elif path.suffix == ".bz2":
        data = bz2.decompress(data)
    out = Path(folder) / (str(abs(hash(str(path)))) + ".pdb")
    out.write_bytes(data)
    return str(out)


def tmalign(a, b):
    out = subprocess.run(["TMalign", a, b], capture_output=True, text=True).stdout
    by_a = re.search(r"TM-score= ([\d.]+) \(if normalized by length of Chain_1", out)
    by_b = re.search(r"TM-score= ([\d.]+) \(if normalized by length of Chain_2", out)
    return (float(by_a.group(1)), float(by_b.group(1))) if by_a and by_b else None


def main():
    if shutil.which("TMalign") is None:
        print("bench_structures: the TMalign program is not installed; nothing to compare against")
        return
    base, files = structure_files()
    loaded = {}
    for f in files:
        try:
            loaded[f] = PdbStructure(str(f))
        except RuntimeError:
            pass  # fewer than 3 C-alpha atoms, for instance
    names = sorted(loaded)
    pairs = list(itertools.combinations(names, 2))
    limit = int(os.environ.get("MORVA_BENCH_PAIRS", "150"))
    if len(pairs) > limit:
        pairs = random.Random(1).sample(pairs, limit)

    with tempfile.TemporaryDirectory() as tmp:
        plain = {f: plain_copy(f, tmp) for f in names}
        reference, ref_time = {}, 0.0
        for a, b in pairs:
            t0 = time.perf_counter()
            reference[a, b] = tmalign(plain[a], plain[b])
            ref_time += time.perf_counter() - t0

    timings = {}
    for label, fast in (("normal", False), ("fast", True)):
        k = USAlignKernel(NormMode.Target, fast)
        t0 = time.perf_counter()
        for a, b in pairs:
            k(loaded[a], loaded[b])
        timings[label] = time.perf_counter() - t0

    compared = agree = 0
    target, query = USAlignKernel(NormMode.Target, False), USAlignKernel(NormMode.Query, False)
    for a, b in pairs:
        if reference[a, b] is None:
            continue
        by_a, by_b = reference[a, b]
        compared += 1
        sa, sb = loaded[a], loaded[b]
        agree += abs(1 - target(sa, sb) - by_a) <= 0.01 and abs(1 - query(sa, sb) - by_b) <= 0.01

    n = len(pairs)
    ref_ms = 1000 * ref_time / n
    print(f"structure pairs: {n} from {len(names)} structures in {base}")
    print(f"TMalign program:        {ref_ms:8.2f} ms/pair")
    for label in ("normal", "fast"):
        ms = 1000 * timings[label] / n
        print(f"USAlignKernel {label:6s}:   {ms:8.2f} ms/pair   ratio to TMalign {ms / ref_ms:.3f}")
    print(f"TM-scores within 0.01 of TMalign (normal mode, both normalisations): "
          f"{agree}/{compared} ({100.0 * agree / max(compared, 1):.1f}%)")


if __name__ == "__main__":
    sys.exit(main())
