import gc
import math
import subprocess
import sys
import types
from pathlib import Path

import numpy as np
import pytest

from morva.core import exact_edges
from morva.kernels import KernelVariant
from morva.utils import BitFingerprint, RealFingerprint

DATA = Path(__file__).parent / "data"


@pytest.fixture(scope="module")
def molecules():
    Chem = pytest.importorskip("rdkit.Chem")
    lines = (DATA / "delaney_smiles_100.txt").read_text().splitlines()
    return [Chem.MolFromSmiles(s) for s in lines if not s.startswith("#")][:30]


@pytest.fixture(scope="module")
def morgan():
    gen = pytest.importorskip("rdkit.Chem.rdFingerprintGenerator")
    return gen.GetMorganGenerator(radius=2, fpSize=2048)


# ---- BitFingerprint ---------------------------------------------------------------------

def test_bit_list_round_trip_and_count():
    values = [True, False, True, True]
    fp = BitFingerprint.from_list(values)
    assert len(fp) == 4 and fp.count() == 3
    assert fp.to_list() == values
    assert BitFingerprint.from_list((np.bool_(True), False)).to_list() == [True, False]
    wide = BitFingerprint.from_list([i % 7 == 0 for i in range(200)])
    assert wide.count() == 29 and wide.to_list() == [i % 7 == 0 for i in range(200)]


@pytest.mark.parametrize("values", [[1, 0], "10", [True, None]])
def test_bit_from_list_takes_only_booleans(values):
    with pytest.raises(TypeError):
        BitFingerprint.from_list(values)


@pytest.mark.parametrize(
    "array, expected",
    [
        (np.array([0, 2, 255], dtype=np.uint8), [False, True, True]),
        (np.array([True, False]), [True, False]),
        (np.array([1, 0, 3], dtype=np.int64), [True, False, True]),
        (np.array([], dtype=np.uint8), []),
    ],
)
def test_bit_from_np(array, expected):
    assert BitFingerprint.from_np(array).to_list() == expected


@pytest.mark.parametrize(
    "array, error",
    [
        (np.array([0, 300]), OverflowError),
        (np.array([0, -1]), OverflowError),
        (np.array([0.0, 1.0]), TypeError),
        (np.zeros((2, 2), dtype=np.uint8), TypeError),
    ],
)
def test_bit_from_np_refusals(array, error):
    with pytest.raises(error):
        BitFingerprint.from_np(array)


def test_bit_to_np_owns_a_fresh_buffer():
    fp = BitFingerprint.from_list([True, False, True])
    arr = fp.to_np()
    del fp
    gc.collect()
    assert arr.dtype == np.bool_ and arr.shape == (3,)
    assert arr.tolist() == [True, False, True]
    arr[1] = True  # writable, and not shared with anything else
    assert BitFingerprint.from_np(arr).count() == 3
    assert BitFingerprint.from_list([]).to_np().shape == (0,)


def test_bit_rdkit_round_trip(molecules, morgan):
    for mol in molecules:
        ref = morgan.GetFingerprint(mol)
        fp = BitFingerprint(ref)
        assert len(fp) == 2048 and fp.count() == ref.GetNumOnBits()
        back = fp.to_rdkit()
        assert type(back).__name__ == "ExplicitBitVect"
        assert list(back.GetOnBits()) == list(ref.GetOnBits())


class FakeBits:
    def __init__(self, n, on):
        self.n, self.on = n, on

    def GetNumBits(self):
        return self.n

    def GetOnBits(self):
        return self.on


def test_bit_from_rdkit_refusals():
    DataStructs = pytest.importorskip("rdkit.DataStructs")
    with pytest.raises(TypeError, match=r"^SparseBitVect \(from GetSparseFingerprint\) is not supported\. "
                                        r"Use GetFingerprint, which returns an ExplicitBitVect\.$"):
        BitFingerprint(DataStructs.SparseBitVect(16))
    with pytest.raises(AttributeError):
        BitFingerprint([True, False])
    # On-bits outside the length are the caller's data, also inside a data list.
    with pytest.raises(ValueError, match=r"^GetOnBits\(\) gave bit position 8, outside the 8 bits of GetNumBits\(\)$"):
        BitFingerprint(FakeBits(8, [1, 8]))
    with pytest.raises(ValueError, match=r"position 70, outside the 64 bits"):
        exact_edges(KernelVariant.TanimotoBit, [FakeBits(64, [3]), FakeBits(64, [70])], progress=False)
    with pytest.raises(TypeError):
        BitFingerprint(FakeBits(8, "12"))
    with pytest.raises(OverflowError):
        BitFingerprint(FakeBits(-1, []))


@pytest.mark.parametrize("length, count", [(8, 8), (0, 0), (2048, 50), (100, 0)])
def test_bit_random_sets_exactly_count_bits(length, count):
    fp = BitFingerprint.random(length, count)
    assert len(fp) == length and fp.count() == count == sum(fp.to_list())


# Run in a child process: lengths whose word count wrapped to zero wrote out of bounds.
LENGTH_CHILD = """
import sys
sys.path.insert(0, sys.argv[2])
from test_fingerprints import FakeBits
from morva.core import exact_edges
from morva.kernels import KernelVariant
from morva.utils import BitFingerprint

try:
    print(repr(eval(sys.argv[1])))
except BaseException as e:
    print(f"{type(e).__name__}: {e}")
"""


def too_long(n):
    return f"ValueError: BitFingerprint length {n} is too large: a fingerprint holds at most 4294967295 bits"


@pytest.mark.parametrize("expression, outcome", [
    ("BitFingerprint.random(2**64 - 1, 1)", too_long(2**64 - 1)),
    ("len(BitFingerprint.random(2**64 - 1, 0))", too_long(2**64 - 1)),
    ("BitFingerprint.random(2**64 - 63, 0)", too_long(2**64 - 63)),
    ("BitFingerprint.random(2**32, 0)", too_long(2**32)),
    ("BitFingerprint(FakeBits(2**64 - 1, [5]))", too_long(2**64 - 1)),
    ("BitFingerprint(FakeBits(2**32, []))", too_long(2**32)),
    ("exact_edges(KernelVariant.TanimotoBit, [FakeBits(2**64 - 1, [])], progress=False)", too_long(2**64 - 1)),
    ("BitFingerprint.random(2**64 - 1, 2**64 - 1).count()", too_long(2**64 - 1)),
    ("len(BitFingerprint.random(2**32 - 1, 0))", repr(2**32 - 1)),
])
def test_bit_lengths_beyond_the_32_bit_count_are_refused(expression, outcome):
    child = subprocess.run([sys.executable, "-c", LENGTH_CHILD, expression, str(Path(__file__).parent)],
                           capture_output=True, text=True)
    assert child.returncode == 0, child.stderr
    assert child.stdout.splitlines() == [outcome]


def test_bit_random_refusals():
    with pytest.raises(ValueError, match=r"^count \(9\) must be <= len \(8\)$"):
        BitFingerprint.random(8, 9)
    with pytest.raises(OverflowError):
        BitFingerprint.random(-1, 0)
    assert BitFingerprint.random(64, 32).to_list() != BitFingerprint.random(64, 32).to_list()  # 1 in 1.8e18


# ---- RealFingerprint ---------------------------------------------------------------------

def test_real_norm_and_rounding():
    empty = RealFingerprint.from_list([])
    assert len(empty) == 0 and empty.norm_sq() == 0.0 and math.copysign(1.0, empty.norm_sq()) == -1.0
    assert RealFingerprint.from_list([1.0, 0.0, 1.0]).norm_sq() == 2.0
    fp = RealFingerprint.from_list([0.1, 2, True])
    assert fp.to_list() == [float(np.float32(0.1)), 2.0, 1.0]
    assert fp.norm_sq() == float(np.float32(np.float32(0.1) * np.float32(0.1)) + np.float32(5.0))
    with pytest.raises(TypeError, match="argument 'values'"):
        RealFingerprint.from_list(["a"])
    with pytest.raises(TypeError):
        RealFingerprint.from_list("1.0")


@pytest.mark.parametrize(
    "array",
    [np.array([0.1, 2.5], dtype=np.float64), np.array([0.1, 2.5], dtype=np.float32)],
)
def test_real_from_np_rounds_to_single_precision(array):
    fp = RealFingerprint.from_np(array)
    assert fp.to_list() == [float(np.float32(0.1)), 2.5]
    out = fp.to_np()
    assert out.dtype == np.float32 and out.tolist() == fp.to_list()


def test_real_from_np_other_dtypes():
    assert RealFingerprint.from_np(np.array([1, 3])).to_list() == [1.0, 3.0]
    assert RealFingerprint.from_np(np.array([True, False])).to_list() == [1.0, 0.0]
    with pytest.raises(TypeError):
        RealFingerprint.from_np(np.zeros((2, 2)))


def test_real_rdkit_round_trip(molecules, morgan):
    for mol in molecules:
        ref = morgan.GetCountFingerprint(mol)
        fp = RealFingerprint(ref)
        assert len(fp) == 2048
        assert fp.norm_sq() == float(sum(v * v for v in ref.GetNonzeroElements().values()))
        back = fp.to_rdkit()
        assert type(back).__name__ == "UIntSparseIntVect"
        assert back.GetLength() == 2048 and back.GetNonzeroElements() == ref.GetNonzeroElements()


class FakeCounts:
    def __init__(self, length, elements):
        self.length, self.elements = length, elements
        self.asked = False

    def GetLength(self):
        return self.length

    def GetNonzeroElements(self):
        self.asked = True
        return self.elements


def test_real_from_rdkit_length_limit_and_elements():
    fp = RealFingerprint(FakeCounts(2**24, {3: 7, 2**24: 1, 2**30: 5}))  # beyond the length: ignored
    assert len(fp) == 2**24 and fp.norm_sq() == 49.0
    huge = FakeCounts(2**24 + 1, {})
    with pytest.raises(TypeError, match=r"^Fingerprint length 16777217 looks like a ULongSparseIntVect"):
        RealFingerprint(huge)
    assert not huge.asked
    with pytest.raises(TypeError, match=r"^Fingerprint length 18446744073709551615 looks like"):
        RealFingerprint(FakeCounts(2**64 - 1, {}))
    with pytest.raises(TypeError, match=r"^'list' object is not an instance of 'dict'$"):
        RealFingerprint(FakeCounts(4, [1, 2]))
    with pytest.raises(OverflowError):
        RealFingerprint(FakeCounts(4, {-1: 2}))
    assert RealFingerprint(FakeCounts(2, {1: 2**40})).to_list() == [0.0, float(2**40)]


def test_real_to_rdkit_truncates_and_skips_zeros(monkeypatch):
    calls = []

    class UIntSparseIntVect:
        def __init__(self, n):
            calls.append(("new", n))

        def __setitem__(self, i, v):
            calls.append((i, v))

    fake = types.ModuleType("rdkit.DataStructs")
    fake.UIntSparseIntVect = UIntSparseIntVect
    monkeypatch.setitem(sys.modules, "rdkit.DataStructs", fake)
    monkeypatch.setitem(sys.modules, "rdkit", types.ModuleType("rdkit"))
    monkeypatch.setattr(sys.modules["rdkit"], "DataStructs", fake, raising=False)
    values = [-1.5, 2.9, float("nan"), 0.0, -0.0, 5e9, 7.0]
    RealFingerprint.from_list(values).to_rdkit()
    assert calls == [("new", 7), (0, 0), (1, 2), (2, 0), (5, 4294967295), (6, 7)]
