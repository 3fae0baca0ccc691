from pathlib import Path

import numpy as np
import pytest

from morva.kernels.molecules import TanimotoBit, TanimotoReal
from morva.utils import BitFingerprint, RealFingerprint

DATA = Path(__file__).parent / "data"


def bits_at(length, on):
    return BitFingerprint.from_list([i in on for i in range(length)])


@pytest.mark.parametrize(
    "a, b, expected",
    [
        (BitFingerprint.from_list([True, False, True, True]), BitFingerprint.from_list([True, True, True, False]), 0.5),
        (bits_at(4, {2}), bits_at(1000, {2, 700}), 0.5),  # different lengths
        (bits_at(3, set()), bits_at(300, set()), 0.0),  # no set bits on either side
        (bits_at(0, set()), bits_at(0, set()), 0.0),
        (bits_at(3, set()), bits_at(3, {1}), 1.0),
        (bits_at(130, {0, 64, 129}), bits_at(130, {0, 64}), 1 - np.float32(2) / np.float32(3)),
    ],
)
def test_bit_distance(a, b, expected):
    k = TanimotoBit()
    assert k.call(a, b) == k(b, a) == float(np.float32(expected))


@pytest.mark.parametrize(
    "a, b, expected",
    [
        ([1.0, 0.0, 1.0], [0.0, 1.0, 1.0], 0.6666666269302368),
        ([1.0], [-1.0], 1.3333333730697632),  # negative values push past 1
        ([1.0, 2.0], [1.0], 0.800000011920929),  # the shorter acts as zero-padded
        ([], [], 0.0),
        ([0.0, 0.0], [0.0], 0.0),
        ([0.0], [1.0], 1.0),
    ],
)
def test_real_distance(a, b, expected):
    k = TanimotoReal()
    fa, fb = RealFingerprint.from_list(a), RealFingerprint.from_list(b)
    assert k.call(fa, fb) == k(fb, fa) == expected


def test_real_nan_propagates():
    k = TanimotoReal()
    assert np.isnan(k(RealFingerprint.from_list([float("nan"), 1.0]), RealFingerprint.from_list([1.0, 1.0])))


def test_only_fingerprint_instances_are_accepted():
    fp = BitFingerprint.from_list([True])
    with pytest.raises(TypeError, match=r"^argument 'b': 'list' object is not an instance of 'BitFingerprint'$"):
        TanimotoBit().call(fp, [True])
    with pytest.raises(TypeError, match="argument 'a'"):
        TanimotoReal()(fp, RealFingerprint.from_list([1.0]))
    with pytest.raises(TypeError, match=r"TanimotoBit\.__new__\(\) takes 0 positional arguments but 1 was given"):
        TanimotoBit(1)
    with pytest.raises(TypeError):
        TanimotoReal(x=1)


def test_bit_distance_agrees_with_rdkit_on_real_molecules():
    Chem = pytest.importorskip("rdkit.Chem")
    DataStructs = pytest.importorskip("rdkit.DataStructs")
    from rdkit.Chem import rdFingerprintGenerator

    gen = rdFingerprintGenerator.GetMorganGenerator(radius=2, fpSize=2048)
    smiles = [s for s in (DATA / "delaney_smiles_100.txt").read_text().splitlines() if not s.startswith("#")]
    rd = [gen.GetFingerprint(Chem.MolFromSmiles(s)) for s in smiles[:40]]
    ours = [BitFingerprint(fp) for fp in rd]
    k = TanimotoBit()
    for i, fp in enumerate(rd):
        similarities = DataStructs.BulkTanimotoSimilarity(fp, rd)
        for j, sim in enumerate(similarities):
            # RDKit works in double precision; ours is the single-precision value of the same ratio.
            assert k(ours[i], ours[j]) == pytest.approx(1.0 - sim, abs=1e-7)
