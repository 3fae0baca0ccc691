"""The fast conversion routes (an RDKit ExplicitBitVect read from its binary form, NumPy
arrays read through the buffer protocol) against the general ones (GetNumBits/GetOnBits,
tolist()): same items, same errors."""

import numpy as np
import pytest
from rdkit import Chem, DataStructs
from rdkit.Chem import rdFingerprintGenerator

from morva.core import exact_edges
from morva.kernels import KernelVariant
from morva.utils import BitFingerprint, RealFingerprint


class OnBitsOnly:
    """An RDKit-like bit vector without ToBinary: the general route."""

    def __init__(self, vector):
        self.vector = vector

    def GetNumBits(self):
        return self.vector.GetNumBits()

    def GetOnBits(self):
        return list(self.vector.GetOnBits())


class ToListOnly:
    """An array-like object that only offers tolist(): the general route."""

    def __init__(self, array):
        self.array = array
        self.dtype = array.dtype

    def tolist(self):
        return self.array.tolist()


def bit_vector(size, positions):
    v = DataStructs.ExplicitBitVect(size)
    for p in positions:
        v.SetBit(p)
    return v


def on_bits(fp):
    return [i for i, b in enumerate(fp.to_list()) if b]


# Gaps between set bits of every packed width (1 to 4 bytes) and at each width's edges.
BIT_VECTORS = [
    (0, []),
    (1, []),
    (1, [0]),
    (8, [7]),
    (300, [0, 1, 129, 299]),
    (300, [200]),
    (60000, [16511, 16512 + 16512, 16513 + 16512 * 2 + 1]),
    (5000000, [2113663, 2113664, 2113664 + 2113665]),
    (2048, list(range(0, 2048, 3))),
    (2048, list(range(2048))),
]


@pytest.mark.parametrize("size,positions", BIT_VECTORS)
def test_bit_vector_binary_route_equals_the_on_bit_route(size, positions):
    v = bit_vector(size, positions)
    fast, general = BitFingerprint(v), BitFingerprint(OnBitsOnly(v))
    assert len(fast) == len(general) == size
    assert on_bits(fast) == on_bits(general) == positions
    assert fast.count() == len(positions)


def random_positions(rng, size, density):
    return sorted(int(i) for i in np.flatnonzero(rng.random(size) < density))


@pytest.mark.parametrize("size", [1, 63, 64, 65, 1000, 2047, 2048, 4097])
def test_random_bit_vectors_through_every_route(size):
    rng = np.random.default_rng(size)
    for density in [0.0, 0.01, 0.3, 1.0]:
        positions = random_positions(rng, size, density)
        v = bit_vector(size, positions)
        fast, general = BitFingerprint(v), BitFingerprint(OnBitsOnly(v))
        assert on_bits(fast) == on_bits(general) == positions
        assert len(fast) == len(general) == size
    # A data list converts each element the same way (a list of vectors of one size).
    vectors = [bit_vector(size, random_positions(rng, size, d)) for d in [0.0, 0.05, 0.5, 1.0, 0.05]]
    assert list(exact_edges(KernelVariant.TanimotoBit, vectors, 0.8, 1, False)) == list(
        exact_edges(KernelVariant.TanimotoBit, [OnBitsOnly(v) for v in vectors], 0.8, 1, False)
    )


class OnBitsOverridden(DataStructs.ExplicitBitVect):
    """A subclass whose own GetOnBits must be heard: no shortcut through ToBinary."""

    def GetOnBits(self):
        return [0]


def test_a_subclass_of_the_rdkit_vector_goes_the_general_way():
    v = OnBitsOverridden(100)
    v.SetBit(5)
    plain = bit_vector(100, [0])
    assert on_bits(BitFingerprint(plain)) == [0]  # the exact class first, then its subclass
    assert on_bits(BitFingerprint(v)) == [0]
    data = [plain, v, bit_vector(100, [5])]
    assert list(exact_edges(KernelVariant.TanimotoBit, data, 0.5, 1, False)) == [(0, 1, 0.0)]


def test_morgan_fingerprints_through_both_routes():
    gen = rdFingerprintGenerator.GetMorganGenerator(radius=2, fpSize=2048)
    smiles = (open(__file__.replace("test_fingerprint_conversion.py", "data/delaney_120.smi")).read().split())[:40]
    vectors = [gen.GetFingerprint(Chem.MolFromSmiles(s)) for s in smiles]
    fast = [BitFingerprint(v) for v in vectors]
    general = [BitFingerprint(OnBitsOnly(v)) for v in vectors]
    assert [on_bits(f) for f in fast] == [list(v.GetOnBits()) for v in vectors]
    assert [on_bits(f) for f in fast] == [on_bits(g) for g in general]
    # The data-list conversion takes the same route.
    assert list(exact_edges(KernelVariant.TanimotoBit, vectors, 0.9, 1, False)) == list(
        exact_edges(KernelVariant.TanimotoBit, general, 0.9, 1, False)
    )


def outcome(make, source):
    try:
        fp = make(source)
    except Exception as e:  # the error must be the same on both routes
        return type(e), str(e)
    values = fp.to_np()
    return values.dtype, values.tobytes()


big_endian = np.array([0.5, -2.0, 3.25], dtype=">f4")
signalling_nan = np.array([0x7F800001, 0xFF800123, 0x3F800000], dtype=np.uint32).view(np.float32)
ARRAYS = [
    np.array([], dtype=bool),
    np.array([True, False, True, True]),
    np.array([0, 2, 255], dtype=np.uint8),
    np.array([0, 1, 0, 300], dtype=np.int64),
    np.array([0, 1, 1], dtype=np.int64),
    np.array([-1, 1], dtype=np.int8),
    np.array([0.1, 2.0, -0.0, np.nan, np.inf, 1e300], dtype=np.float64),
    np.array([0.1, -3.5, np.nan], dtype=np.float32),
    np.array([1.0, 0.0], dtype=np.float16),
    signalling_nan,
    big_endian,
    np.arange(20, dtype=np.uint8)[::3],  # strided
    np.arange(12, dtype=np.float64)[::-2],  # negative stride
    np.array([True, False, True]).view(np.uint8),
    np.array([0, 2, 1], dtype=np.uint8).view(bool),  # a bool array holding the byte 2
    np.random.default_rng(2).integers(0, 3, 1000).astype(np.uint8),  # whole words and a tail
    np.random.default_rng(3).integers(0, 3, 1000).astype(np.uint8).view(bool),
    np.random.default_rng(4).random(300) < 0.3,
    np.zeros((2, 3), dtype=bool),
    np.zeros((2, 3), dtype=np.float32),
    np.array(True),
    np.ma.masked_array([1.0, 2.0], mask=[False, True]),
    # Side-by-side rows of every length mod 16, sparse and dense, with a NaN of each kind.
    *(
        np.where(np.random.default_rng(n).random(n) < p, np.random.default_rng(n + 1).normal(size=n), 0.0).astype(t)
        for n, p, t in [(1, 1.0, np.float32), (15, 0.5, np.float32), (2049, 0.02, np.float32), (33, 0.3, np.float64)]
    ),
    np.concatenate([np.zeros(17, np.float32), signalling_nan, np.float32([np.inf, -np.inf]), -np.zeros(5, np.float32)]),
    np.frombuffer(np.arange(9, dtype=np.float32).tobytes()[:-4] + b"\0", dtype=np.float32, offset=1),  # unaligned
]


@pytest.mark.parametrize("array", ARRAYS, ids=lambda a: f"{a.dtype}{a.shape}")
@pytest.mark.parametrize("make", [BitFingerprint.from_np, RealFingerprint.from_np], ids=["bit", "real"])
def test_numpy_buffer_route_equals_the_tolist_route(make, array):
    assert outcome(make, array) == outcome(make, ToListOnly(array))


def test_numpy_rows_as_data_list_elements():
    rows = np.random.default_rng(1).random((30, 100)) < 0.2
    fast = exact_edges(KernelVariant.TanimotoBit, list(rows), 0.95, 1, False)
    general = exact_edges(KernelVariant.TanimotoBit, [ToListOnly(r) for r in rows], 0.95, 1, False)
    assert list(fast) == list(general)
    real = rows.astype(np.float32) * 3
    assert list(exact_edges(KernelVariant.TanimotoReal, list(real), 0.95, 1, False)) == list(
        exact_edges(KernelVariant.TanimotoReal, [ToListOnly(r) for r in real], 0.95, 1, False)
    )
