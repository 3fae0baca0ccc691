import bz2
import gzip
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

from morva.kernels.structures import NormMode, USAlignKernel
from morva.utils import PdbStructure

PDB = Path(__file__).parent / "data" / "pdb"
MODES = [NormMode.Min, NormMode.Query, NormMode.Target]


def load(name):
    return PdbStructure(str(PDB / name))


def plain_text(name):
    path = PDB / name
    return gzip.decompress(path.read_bytes()) if path.suffix == ".gz" else path.read_bytes()


def write(path, data):
    path.write_bytes(data)
    return str(path)


# TM-scores from the TM-align program on the same files (normalised by the length of a,
# then of b); ours must agree within 0.01.
REFERENCE = [
    ("d1asha_.pdb.gz", "d1b0ba_.pdb.gz", 0.7993, 0.8239),  # globins
    ("1fs0e.pdb.gz", "1e79h.pdb.gz", 0.8305, 0.8305),  # ATP synthase epsilon N-terminal domains
    ("1g5aA03.pdb.gz", "1wzaA02.pdb.gz", 0.6396, 0.7001),  # one CATH superfamily
    ("1e79h.pdb.gz", "2gb1_truncated.pdb.gz", 0.2270, 0.4528),  # unrelated; C-alpha-only file
    ("1ubi.pdb.gz", "1bvyF.pdb.gz", 0.3343, 0.2021),  # unrelated
    ("d1asha_.pdb.gz", "1g5aA03.pdb.gz", 0.2313, 0.3711),  # unrelated
    # Pairs where a search that differs from TM-align's in a detail ends elsewhere: one
    # DEAD-box family (the search must find a local alignment of the shorter chain), a
    # small domain against a larger chain, and a pair decided by the fragment threading.
    ("1d9xa.pdb.gz", "1qdea.pdb.gz", 0.3484, 0.6509),
    ("1c56A.pdb.gz", "2j49A.pdb.gz", 0.3849, 0.1699),
    ("1zjaA02.pdb.gz", "1e79h.pdb.gz", 0.3097, 0.2740),
]


@pytest.mark.parametrize("a, b, tm_by_a, tm_by_b", REFERENCE)
def test_tm_scores_agree_with_tm_align(a, b, tm_by_a, tm_by_b):
    sa, sb = load(a), load(b)
    target = USAlignKernel(NormMode.Target, fast=False)
    query = USAlignKernel(NormMode.Query, fast=False)
    assert 1 - target(sa, sb) == pytest.approx(tm_by_a, abs=0.01)
    assert 1 - query(sa, sb) == pytest.approx(tm_by_b, abs=0.01)
    assert 1 - USAlignKernel(fast=False)(sa, sb) == pytest.approx(min(tm_by_a, tm_by_b), abs=0.01)


# Fast mode's shorter search agrees with TM-align on most pairs, not all: on this unrelated
# pair it ends at another alignment.
FAST_MODE_ENDS_ELSEWHERE = {("1e79h.pdb.gz", "2gb1_truncated.pdb.gz")}


@pytest.mark.parametrize("a, b, tm_by_a, tm_by_b", [r for r in REFERENCE if r[:2] not in FAST_MODE_ENDS_ELSEWHERE])
def test_fast_mode_tm_scores_agree_with_tm_align(a, b, tm_by_a, tm_by_b):
    sa, sb = load(a), load(b)
    assert 1 - USAlignKernel(NormMode.Target, fast=True)(sa, sb) == pytest.approx(tm_by_a, abs=0.01)
    assert 1 - USAlignKernel(NormMode.Query, fast=True)(sa, sb) == pytest.approx(tm_by_b, abs=0.01)


@pytest.mark.parametrize("fast", [True, False])
@pytest.mark.parametrize("mode", MODES)
def test_a_structure_is_at_distance_zero_from_itself(mode, fast):
    s = load("1ubi.pdb.gz")
    assert USAlignKernel(mode, fast)(s, s) == pytest.approx(0.0, abs=1e-6)


def test_query_and_target_follow_the_argument_lengths(tmp_path):
    # a: the first 40 residues of b. Aligned onto b, a is covered entirely (Target, by
    # the length of a, near 0) while most of b stays unaligned (Query, by the length of b).
    lines = plain_text("1e79h.pdb.gz").decode().splitlines(keepends=True)
    ca = [l for l in lines if l.startswith("ATOM") and l[12:16] == " CA "]
    part = write(tmp_path / "part.pdb", "".join(ca[:40]).encode())
    a, b = PdbStructure(part), load("1e79h.pdb.gz")
    query = USAlignKernel(NormMode.Query, fast=False)(a, b)
    target = USAlignKernel(NormMode.Target, fast=False)(a, b)
    assert target < 0.01
    assert query > 0.4
    assert USAlignKernel(NormMode.Min, fast=False)(a, b) == query
    # Swapping the arguments swaps the roles.
    assert USAlignKernel(NormMode.Query, fast=False)(b, a) == pytest.approx(target, abs=1e-3)


def test_only_the_first_chain_is_read(tmp_path):
    text = (PDB / "two_chains.pdb").read_text().splitlines(keepends=True)
    chain_a = "".join(l for l in text if not l.startswith("ATOM") or l[21] == "A")
    chain_b = "".join(l for l in text if l.startswith("ATOM") and l[21] == "B")
    both = load("two_chains.pdb")
    only_a = PdbStructure(write(tmp_path / "a.pdb", chain_a.encode()))
    only_b = PdbStructure(write(tmp_path / "b.pdb", chain_b.encode()))
    k = USAlignKernel(fast=False)
    assert k(both, only_a) == pytest.approx(0.0, abs=1e-6)
    assert k(both, only_b) > 0.5


def test_compressed_and_oddly_named_files_load_the_same_structure(tmp_path):
    text = plain_text("1ubi.pdb.gz")
    half = len(text) // 2
    paths = [
        write(tmp_path / "plain.pdb", text),
        write(tmp_path / "s.pdb.gz", gzip.compress(text)),
        write(tmp_path / "s.pdb.bz2", bz2.compress(text)),
        # several concatenated members/streams, as gzip and bzip2 allow
        write(tmp_path / "multi.pdb.gz", gzip.compress(text[:half]) + gzip.compress(text[half:])),
        write(tmp_path / "multi.pdb.bz2", bz2.compress(text[:half]) + bz2.compress(text[half:])),
        # quotes and shell syntax are just characters of the name
        write(tmp_path / "it's $(touch pwned) `x`; a.pdb.gz", gzip.compress(text)),
    ]
    other = load("1bvyF.pdb.gz")
    k = USAlignKernel(NormMode.Target, fast=False)
    reference = k(PdbStructure(paths[0]), other)
    for p in paths:
        s = PdbStructure(p)
        assert k(s, other) == reference
        assert k(s, PdbStructure(paths[0])) == pytest.approx(0.0, abs=1e-6)
    assert not (tmp_path / "pwned").exists() and not Path("pwned").exists()


def test_dash_reads_standard_input():
    code = (
        "from morva.utils import PdbStructure\n"
        "from morva.kernels.structures import USAlignKernel\n"
        f"s = PdbStructure('-'); print(USAlignKernel()(s, PdbStructure({str(PDB / '1ubi.pdb.gz')!r})))\n"
    )
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    with gzip.open(PDB / "1ubi.pdb.gz") as stdin:
        data = stdin.read()
    out = subprocess.run([sys.executable, "-c", code], input=data, capture_output=True, env=env, check=True)
    assert float(out.stdout) == pytest.approx(0.0, abs=1e-6)


@pytest.mark.parametrize(
    "name, message",
    [
        ("two_ca.pdb", "failed to load PDB: {}"),  # first chain has 2 C-alpha atoms
        ("missing.pdb", "failed to load PDB: {}"),
        ("missing.pdb.gz", "failed to load PDB: {}"),
        ("missing.pdb.bz2", "failed to load PDB: {}"),
        ("", "failed to load PDB: {}"),  # the folder itself: opens, but cannot be read
        ("bad\0name.pdb", "path contains null byte: {}"),
    ],
)
def test_loading_failures(name, message):
    path = str(PDB / name)
    with pytest.raises(RuntimeError) as e:
        PdbStructure(path)
    assert str(e.value) == message.format(path)


def flip(data, at):
    return data[:at] + bytes([data[at] ^ 0xFF]) + data[at + 1 :]


# Each damage keeps a loadable prefix of C-alpha atoms in front of it, so a reader that
# stops quietly at the damage would return a shorter structure instead of failing.
DAMAGES = [
    ("cut in the middle", lambda z: z[: len(z) // 2]),
    ("cut before the checksum", lambda z: z[:-6]),
    ("cut off the last byte", lambda z: z[:-1]),
    ("bytes inserted", lambda z: z[: len(z) // 2] + b"\xff" * 64 + z[len(z) // 2 :]),
    ("flipped byte in the data", lambda z: flip(z, len(z) * 3 // 4)),
    ("flipped checksum byte", lambda z: flip(z, len(z) - 7)),
]


@pytest.mark.parametrize("suffix, compress", [(".pdb.gz", gzip.compress), (".pdb.bz2", bz2.compress)])
@pytest.mark.parametrize("damage", [d[1] for d in DAMAGES], ids=[d[0] for d in DAMAGES])
def test_damaged_or_truncated_compressed_file_fails_to_load(tmp_path, suffix, compress, damage):
    path = write(tmp_path / ("d" + suffix), damage(compress(plain_text("1ubi.pdb.gz"))))
    with pytest.raises(RuntimeError) as e:
        PdbStructure(path)
    assert re.fullmatch(rf"failed to load PDB: {re.escape(path)} \((gzip|bzip2) stream is (truncated|corrupt: .+)\)", str(e.value))


# Files that are no structure file at all fail with the plain message, without a reason:
# not the compressed data their name says, not text, or a line no PDB file has. Each holds
# a good structure behind the fault, so a reader that went on would load it.
NOT_STRUCTURE_FILES = [
    ("plain text named .gz", "x.pdb.gz", lambda t: t),
    ("plain text named .bz2", "x.pdb.bz2", lambda t: t),
    ("bzip2 data named .gz", "x.pdb.gz", bz2.compress),
    ("gzip data named .bz2", "x.pdb.bz2", gzip.compress),
    ("empty .gz", "x.pdb.gz", lambda t: b""),
    ("empty .bz2", "x.pdb.bz2", lambda t: b""),
    ("cut inside the magic bytes", "x.pdb.gz", lambda t: gzip.compress(t)[:1]),
    ("NUL byte", "x.pdb", lambda t: b"REMARK \0\n" + t),
    ("NUL byte, compressed", "x.pdb.gz", lambda t: gzip.compress(b"HEADER\0\n" + t)),
    ("line of 64 KiB and more", "x.pdb", lambda t: b"REMARK " + b"x" * 65536 + b"\n" + t),
]


@pytest.mark.parametrize("name, build", [c[1:] for c in NOT_STRUCTURE_FILES], ids=[c[0] for c in NOT_STRUCTURE_FILES])
def test_files_that_are_not_structure_files_fail_with_the_plain_message(tmp_path, name, build):
    path = write(tmp_path / name, build(plain_text("1ubi.pdb.gz")))
    with pytest.raises(RuntimeError) as e:
        PdbStructure(path)
    assert str(e.value) == f"failed to load PDB: {path}"


def test_long_lines_short_of_the_limit_are_passed_over(tmp_path):
    text = b"REMARK " + b"x" * 60000 + b"\n" + plain_text("1ubi.pdb.gz")
    s = PdbStructure(write(tmp_path / "long.pdb", text))
    assert USAlignKernel()(s, load("1ubi.pdb.gz")) == pytest.approx(0.0, abs=1e-6)


def test_three_c_alpha_atoms_are_enough():
    s = load("three_ca.pdb")
    assert USAlignKernel()(s, s) == pytest.approx(0.0, abs=1e-6)


def test_pdb_structure_takes_only_str():
    with pytest.raises(TypeError, match="argument 'path'"):
        PdbStructure(PDB / "1ubi.pdb.gz")
    with pytest.raises(TypeError):
        PdbStructure()


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"norm_mode": 1}, "argument 'norm_mode': 'int' object is not an instance of 'NormMode'"),
        ({"norm_mode": None}, "argument 'norm_mode': 'None' is not an instance of 'NormMode'"),
        ({"fast": 1}, "argument 'fast': 'int' object is not an instance of 'bool'"),
    ],
)
def test_kernel_options_refuse_other_types(kwargs, message):
    with pytest.raises(TypeError) as e:
        USAlignKernel(**kwargs)
    assert str(e.value) == message


def test_kernel_defaults_and_numpy_bool():
    a, b = load("1ubi.pdb.gz"), load("1g5aA03.pdb.gz")
    expected = USAlignKernel(norm_mode=NormMode.Min, fast=True)(a, b)
    assert USAlignKernel()(a, b) == expected
    assert USAlignKernel(fast=np.bool_(True)).call(a, b) == expected
    assert USAlignKernel(NormMode.Min, np.bool_(False))(a, b) == USAlignKernel(fast=False)(a, b)


def test_kernel_takes_only_loaded_structures():
    s = load("1ubi.pdb.gz")
    k = USAlignKernel()
    with pytest.raises(TypeError, match="argument 'a': 'str' object is not an instance of 'PdbStructure'"):
        k(str(PDB / "1ubi.pdb.gz"), s)
    with pytest.raises(TypeError, match="argument 'b'"):
        k.call(s, None)


def test_structures_cannot_be_subclassed_and_copies_are_cheap():
    with pytest.raises(TypeError):
        type("Sub", (PdbStructure,), {})
    s = load("d1asha_.pdb.gz")
    assert USAlignKernel()(*[s] * 2) == pytest.approx(0.0, abs=1e-6)
