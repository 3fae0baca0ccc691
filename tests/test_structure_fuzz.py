"""Damaged structure files end in a clean refusal or a finished comparison, never a hang.

A seeded set of mutations of a small real structure, written as .pdb, .pdb.gz and .pdb.bz2
(and, for the compressed forms, damage to the compressed bytes too), is loaded and each
loaded structure is compared with a valid one in both modes. The cases run in a child
process whose watchdog ends it when one case takes longer than its time limit.
"""

import os
import subprocess
import sys
import textwrap
from pathlib import Path

PDB = Path(__file__).parent / "data" / "pdb"
CASE_LIMIT_S = 20
N_CASES = 120

CHILD = textwrap.dedent(
    r"""
    import bz2, faulthandler, gzip, random, sys, tempfile
    from pathlib import Path
    from morva.kernels.structures import USAlignKernel
    from morva.utils import PdbStructure

    source, other_path, n_cases, limit = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    text = gzip.decompress(Path(source).read_bytes())
    lines = text.splitlines(keepends=True)
    ca_rows = [i for i, l in enumerate(lines) if l.startswith(b"ATOM") and l[12:16] == b" CA "]
    other = PdbStructure(other_path)
    kernels = [USAlignKernel(fast=True), USAlignKernel(fast=False)]
    odd_numbers = [b"     nan", b"    -inf", b"   1e308", b"0x1p1000", b"99999.99", b"-9999.99",
                   b"9999.999", b"-999.999", b"   0.000", b"        "]
    rng = random.Random(20240607)

    def mutate(data):
        data = bytearray(data)
        for _ in range(rng.randint(1, 6)):
            kind = rng.randrange(5)
            if kind == 0 and data:  # flip a byte
                data[rng.randrange(len(data))] = rng.randrange(256)
            elif kind == 1 and data:  # drop a stretch
                i = rng.randrange(len(data))
                del data[i:i + rng.randint(1, 200)]
            elif kind == 2 and data:  # repeat a stretch
                i = rng.randrange(len(data))
                data[i:i] = data[i:i + rng.randint(1, 400)]
            else:  # an odd number in a coordinate field of a C-alpha line
                row = lines[rng.choice(ca_rows)]
                at = data.find(row)
                if at >= 0:
                    col = 30 + 8 * rng.randrange(3)
                    data[at + col:at + col + 8] = rng.choice(odd_numbers)
        return bytes(data)

    compressors = [("pdb", lambda b: b), ("pdb.gz", gzip.compress), ("pdb.bz2", bz2.compress)]
    loaded = refused = 0
    with tempfile.TemporaryDirectory() as tmp:
        for case in range(n_cases):
            suffix, compress = compressors[case % 3]
            packed = compress(mutate(text))
            if suffix != "pdb" and rng.random() < 0.3:
                packed = mutate(packed)
            path = Path(tmp) / f"case{case}.{suffix}"
            path.write_bytes(packed)
            faulthandler.dump_traceback_later(limit, exit=True)
            try:
                s = PdbStructure(str(path))
            except RuntimeError as e:
                assert str(e).startswith("failed to load PDB: "), str(e)
                refused += 1
            else:
                loaded += 1
                for k in kernels:
                    for d in (k(s, other), k(other, s), k(s, s)):
                        assert 0.0 <= d <= 1.0 or d != d, d
            faulthandler.cancel_dump_traceback_later()
    print(loaded, refused)
    """
)


def test_mutated_structure_files_never_hang():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run(
        [sys.executable, "-c", CHILD, str(PDB / "2gb1_truncated.pdb.gz"), str(PDB / "1ubi.pdb.gz"),
         str(N_CASES), str(CASE_LIMIT_S)],
        capture_output=True, text=True, env=env, timeout=CASE_LIMIT_S * 3 + 60,
    )
    assert out.returncode == 0, out.stderr[-3000:]
    loaded, refused = map(int, out.stdout.split())
    # Both outcomes occur, so the mutations reach the coordinate checks and the aligner.
    assert loaded > 10 and refused > 10
