"""Fingerprint data-list elements as the kernel operations convert them."""
import numpy as np
import pytest

from morva.core import exact_edges, exact_nearest_neighbors
from morva.kernels import KernelVariant, zip_kernel
from morva.utils import BitFingerprint, RealFingerprint

BITS = [True, False, True, True, False]
REALS = [1.0, 0.0, 2.0, 0.0, 3.0]


def bit_distances(items, reference):
    return zip_kernel(KernelVariant.TanimotoBit, items, [reference] * len(items), 1, False)


def real_distances(items, reference):
    return zip_kernel(KernelVariant.TanimotoReal, items, [reference] * len(items), 1, False)


# The bit searches read fingerprint objects where they are and convert every other form;
# each entry point gives the distances of the data list's items to one reference.
BIT_CALLS = {
    "zip_kernel": bit_distances,
    "exact_edges": lambda items, reference: [
        d for _, _, d in exact_edges(KernelVariant.TanimotoBit, [reference, *items], 2.0, 2, False).edges()[: len(items)]
    ],
    "exact_nearest_neighbors": lambda items, reference: [
        row[0][1] for row in exact_nearest_neighbors(KernelVariant.TanimotoBit, items, [reference], 1, 2, False)
    ],
}


@pytest.mark.parametrize("call", BIT_CALLS.values(), ids=BIT_CALLS.keys())
def test_every_bit_form_converts_to_the_same_item(call):
    DataStructs = pytest.importorskip("rdkit.DataStructs")
    rdkit_bits = DataStructs.ExplicitBitVect(len(BITS))
    for i, b in enumerate(BITS):
        if b:
            rdkit_bits.SetBit(i)
    forms = [
        BitFingerprint.from_list(BITS),
        rdkit_bits,
        np.array(BITS),
        np.array(BITS, dtype=np.uint8) * 7,
        BITS,
        tuple(np.bool_(b) for b in BITS),
    ]
    forms += forms  # the same objects twice
    assert call(forms, BitFingerprint.from_list(BITS)) == [0.0] * len(forms)
    three_of_five = float(np.float32(1) - np.float32(3) / np.float32(5))
    assert call(forms, BitFingerprint.from_list([True] * 5)) == [three_of_five] * len(forms)


def test_bit_searches_keep_each_form_in_its_place():
    rows = np.random.default_rng(5).random((40, 70)) < 0.3
    objects = [BitFingerprint.from_list(r.tolist()) for r in rows]
    mixed = [objects[i] if i % 3 == 0 else r if i % 3 == 1 else r.tolist() for i, r in enumerate(rows)]
    tb = KernelVariant.TanimotoBit
    assert exact_edges(tb, mixed, 0.8, 2, False).edges() == exact_edges(tb, objects, 0.8, 2, False).edges()
    expected = exact_nearest_neighbors(tb, objects, objects, 3, 2, False)
    assert exact_nearest_neighbors(tb, mixed, list(mixed), 3, 2, False) == expected


def test_every_real_form_converts_to_the_same_item():
    DataStructs = pytest.importorskip("rdkit.DataStructs")
    counts = DataStructs.UIntSparseIntVect(len(REALS))
    for i, v in enumerate(REALS):
        if v:
            counts[i] = int(v)
    forms = [
        RealFingerprint.from_list(REALS),
        counts,
        np.array(REALS),
        np.array(REALS, dtype=np.float32),
        REALS,
        [int(v) for v in REALS],
    ]
    assert real_distances(forms, RealFingerprint.from_list(REALS)) == [0.0] * len(forms)


class RaisingDtype:
    @property
    def dtype(self):
        raise ValueError("broken dtype")


BIT_REFUSAL = "cannot convert to BitFingerprint: expected ExplicitBitVect, numpy array, or list of booleans"
REAL_REFUSAL = "cannot convert to RealFingerprint: expected UIntSparseIntVect, numpy array, or list of floats"


@pytest.mark.parametrize(
    "item, error, message",
    [
        ("101", TypeError, BIT_REFUSAL),
        ([1, 0, 1], TypeError, BIT_REFUSAL),  # integers are not booleans
        (5, TypeError, BIT_REFUSAL),
        (RealFingerprint.from_list([1.0]), TypeError, BIT_REFUSAL),
        (np.array([0.5]), TypeError, "cannot be interpreted as an integer"),  # the array path's own error
        (np.array([300]), OverflowError, "out of range integral type conversion attempted"),
        (RaisingDtype(), ValueError, "broken dtype"),
    ],
)
@pytest.mark.parametrize("call", BIT_CALLS.values(), ids=BIT_CALLS.keys())
def test_bit_item_refusals(call, item, error, message):
    good = BitFingerprint.from_list([True])
    with pytest.raises(error) as info:
        call([good, item, good], good)
    assert message in str(info.value)


@pytest.mark.parametrize(
    "item, error, message",
    [
        ("1.0", TypeError, REAL_REFUSAL),
        (["a"], TypeError, REAL_REFUSAL),
        (BitFingerprint.from_list([True]), TypeError, REAL_REFUSAL),
        (RaisingDtype(), ValueError, "broken dtype"),
    ],
)
def test_real_item_refusals(item, error, message):
    good = RealFingerprint.from_list([1.0])
    with pytest.raises(error) as info:
        zip_kernel(KernelVariant.TanimotoReal, [good, item], [good, good], 1, False)
    assert message in str(info.value)


def test_sparse_bit_vector_item_is_refused_with_its_own_message():
    DataStructs = pytest.importorskip("rdkit.DataStructs")
    good = BitFingerprint.from_list([True])
    with pytest.raises(TypeError, match="^SparseBitVect"):
        zip_kernel(KernelVariant.TanimotoBit, [DataStructs.SparseBitVect(8)], [good], 1, False)
