import pytest

from morva.core import INWeightType, LeidenObjective
from morva.kernels import KernelVariant
from morva.kernels.alignments import (
    CoverageMode,
    DatatypeWidth,
    GlobalIdentityMode,
    LocalIdentityMode,
    ScoringMatrix,
    VectorizationStrategy,
)
from morva.kernels.structures import NormMode

MEMBERS = {
    KernelVariant: [("AlignmentGlobal", 0), ("AlignmentLocal", 1), ("TanimotoBit", 2), ("TanimotoReal", 3), ("Structure", 4)],
    DatatypeWidth: [("Short", 8), ("Half", 16), ("Full", 32), ("Long", 64), ("Sat", 65)],
    CoverageMode: [("BothQueryTarget", 0), ("Target", 1), ("Query", 2), ("LengthRatio", 3), ("ShorterSeq", 4)],
    VectorizationStrategy: [("Striped", 0), ("Scan", 1), ("Diag", 2)],
    GlobalIdentityMode: [("AlignmentLength", 0), ("MaxSeqLength", 1), ("MinSeqLength", 2), ("MaxLength", 3)],
    LocalIdentityMode: [("AlignmentLength", 0), ("MinSeqLength", 1)],
    NormMode: [("Min", 0), ("Query", 1), ("Target", 2)],
    INWeightType: [("Similarity", 0), ("Distance", 1), ("SimilarityComplement", 2), ("Unweighted", 3)],
    LeidenObjective: [("Modularity", 0), ("CPM", 1)],
}


@pytest.mark.parametrize("cls", list(MEMBERS), ids=lambda c: c.__name__)
def test_members_values_and_texts(cls):
    for name, value in MEMBERS[cls]:
        member = getattr(cls, name)
        assert member is getattr(cls, name)
        assert int(member) == value
        assert repr(member) == str(member) == f"{cls.__name__}.{name}"
        assert member == value and value == member and not (member != value)
        assert bool(member)


def test_scoring_matrix_has_69_members_named_after_the_library_matrices():
    assert int(ScoringMatrix.Identity) == 0
    assert int(ScoringMatrix.Blosum62) == 10
    assert int(ScoringMatrix.Blosum100) == 18
    for n in range(10, 501, 10):
        assert int(getattr(ScoringMatrix, f"Pam{n}")) == 18 + n // 10
    assert ScoringMatrix.__doc__ == "" and KernelVariant.__doc__ == ""
    assert NormMode.__doc__ and "--" not in NormMode.__doc__


@pytest.mark.parametrize(
    "left, right, equal",
    [
        (KernelVariant.AlignmentGlobal, False, True),
        (KernelVariant.AlignmentLocal, True, True),
        (KernelVariant.TanimotoBit, 2.0, False),
        (KernelVariant.TanimotoBit, "TanimotoBit", False),
        (NormMode.Query, KernelVariant.AlignmentLocal, False),
        (KernelVariant.Structure, KernelVariant.Structure, True),
        (KernelVariant.Structure, 2**70, False),
    ],
)
def test_equality(left, right, equal):
    assert (left == right) is equal
    assert (left != right) is (not equal)


def test_members_are_unordered_unhashable_and_not_constructible():
    with pytest.raises(TypeError):
        KernelVariant.AlignmentGlobal < KernelVariant.Structure
    with pytest.raises(TypeError):
        hash(KernelVariant.TanimotoReal)
    with pytest.raises(TypeError):
        {KernelVariant.TanimotoReal}
    with pytest.raises(TypeError):
        KernelVariant()
    with pytest.raises(TypeError):
        type("Sub", (KernelVariant,), {})
