import math
from pathlib import Path

import pytest

from morva.core import EdgeStore, exact_edges, exact_nearest_neighbors
from morva.kernels import KernelVariant as V
from morva.kernels import zip_kernel
from morva.utils import read_fasta

DATA = Path(__file__).parent / "data"
NAN, INF = float("nan"), float("inf")


def fasta_sequences(limit):
    seqs = [seq for _, seq in read_fasta(str(DATA / "small_3families_181.fasta"))]
    # A spread over the three families.
    return seqs[:: max(1, len(seqs) // limit)][:limit]


def is_internal_error(e):
    return type(e).__name__ == "InternalError" and not isinstance(e, Exception)


@pytest.fixture(scope="module")
def bits():
    from morva.utils import BitFingerprint

    return {
        "a": BitFingerprint.from_list([True, False, True, True]),
        "b": BitFingerprint.from_list([True, True, True, False]),
        "c": BitFingerprint.from_list([False, False, False, True]),
    }


@pytest.fixture(scope="module")
def molecules():
    Chem = pytest.importorskip("rdkit.Chem")
    from rdkit.Chem import rdFingerprintGenerator

    from morva.utils import BitFingerprint, RealFingerprint

    gen = rdFingerprintGenerator.GetMorganGenerator(radius=2, fpSize=2048)
    mols = [Chem.MolFromSmiles(s) for s in (DATA / "delaney_120.smi").read_text().split()]
    return {
        "bit": [BitFingerprint(gen.GetFingerprint(m)) for m in mols],
        "real": [RealFingerprint(gen.GetCountFingerprint(m)) for m in mols],
    }


# ---- the call frame, before any kernel exists ----------------------------------------
# (the argument machinery itself, on exact_edges and others, is checked in test_call_frame.py)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: exact_nearest_neighbors(V.TanimotoBit, [], []), TypeError,
         "exact_nearest_neighbors() missing 1 required positional argument: 'k'"),
        (lambda: zip_kernel(V.TanimotoBit, []), TypeError,
         "zip_kernel() missing 1 required positional argument: 'data2'"),
        (lambda: exact_edges(V.TanimotoBit, [], "x"), TypeError, "argument 'proximity_threshold': must be real number, not str"),
        (lambda: exact_nearest_neighbors(V.TanimotoBit, [], [], 1, threads=None), TypeError,
         "argument 'threads': 'NoneType' object cannot be interpreted as an integer"),
        # No length: the interpreter's error, before any kernel is made.
        (lambda: exact_edges(V.TanimotoBit, (x for x in [])), TypeError, "object of type 'generator' has no len()"),
        (lambda: exact_nearest_neighbors(V.TanimotoBit, [], 5, 1), TypeError, "object of type 'int' has no len()"),
        # Unequal lengths are reported before the kernel or the items are looked at.
        (lambda: zip_kernel(V.TanimotoBit, [1, 2], [1, 2, 3], bogus=1), ValueError,
         "data1 and data2 must have the same length, got 2 and 3"),
        (lambda: zip_kernel(V.AlignmentLocal, "abc", "ab"), ValueError,
         "data1 and data2 must have the same length, got 3 and 2"),
    ],
)
def test_argument_errors(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert str(info.value) == message


@pytest.mark.parametrize(
    "call",
    [
        lambda: exact_edges(V.TanimotoBit, [], 0.5, -1),
        lambda: exact_nearest_neighbors(V.TanimotoBit, (x for x in []), [], -1),
        lambda: zip_kernel(V.TanimotoBit, [], [], 2**64),
    ],
)
def test_negative_or_huge_counts_overflow_without_prefix(call):
    with pytest.raises(OverflowError) as info:
        call()
    assert not str(info.value).startswith("argument")


def test_text_signatures():
    assert exact_edges.__text_signature__ == (
        "(variant, data, proximity_threshold=0.5, n_threads=0, progress=True, *args, **kwargs)")
    assert exact_nearest_neighbors.__text_signature__ == (
        "(variant, queries, references, k, threads=0, progress=True, *args, **kwargs)")
    assert zip_kernel.__text_signature__ == "(variant, data1, data2, n_threads=0, progress=True, *args, **kwargs)"


# ---- exact_edges -----------------------------------------------------------------------


def test_all_pairs_below_threshold_in_order(bits):
    a, b, c = bits["a"], bits["b"], bits["c"]
    # d(a,b) = 0.5, d(a,c) = 1 - 1/3, d(b,c) = 1.0
    cases = [
        ([], 0.5, []),
        ([a], 0.5, []),
        ([a, a, a], 0.5, [(0, 1, 0.0), (0, 2, 0.0), (1, 2, 0.0)]),
        ([a, a, a], 0.0, []),
        ([a, b, c], 0.5, []),
        ([a, b, c], 0.51, [(0, 1, 0.5)]),
        ([a, b, c], NAN, []),
        ([a, b, c], INF, [(0, 1, 0.5), (0, 2, 0.6666666269302368), (1, 2, 1.0)]),
    ]
    for data, threshold, edges in cases:
        store = exact_edges(V.TanimotoBit, data, threshold, 2, False)
        assert type(store) is EdgeStore
        assert store.node_count() == len(data) and store.edges() == edges


def test_identical_sequences_global():
    seq = "MKTAYIAKQRQISFVKSHFSRQ"
    store = exact_edges(variant=V.AlignmentGlobal, data=[seq] * 3, progress=True)
    assert store.edges() == [(0, 1, 0.0), (0, 2, 0.0), (1, 2, 0.0)]


def test_lower_index_is_the_kernel_first_argument():
    from morva.kernels.alignments import CoverageMode, LocalAligner

    seqs = ["ACDEFGHIKLM", "CDEFGHI", "ACDEFGHIKLM"]
    store = exact_edges(V.AlignmentLocal, seqs, INF, 1, False, cov_mode=CoverageMode.Query)
    kernel = LocalAligner(cov_mode=CoverageMode.Query)
    assert store.edges() == [(i, j, kernel(seqs[i], seqs[j])) for i in range(3) for j in range(i + 1, 3)]
    # The short one is covered as the query, not as the target.
    assert store[0][2] == 0.0 and kernel(seqs[1], seqs[2]) == 1.0


def test_extra_arguments_reach_the_kernel():
    seqs = fasta_sequences(40)
    loose = exact_edges(V.AlignmentLocal, seqs, 0.9, 2, False, min_coverage=0.0)
    default = exact_edges(V.AlignmentLocal, seqs, 0.9, 2, False)
    strict = exact_edges(V.AlignmentLocal, seqs, 0.9, 2, False, 11, 1, 0.95)
    assert len(loose) > len(default) > len(strict)
    with pytest.raises(TypeError, match="unexpected keyword argument 'bogus'"):
        exact_edges(V.AlignmentLocal, seqs, bogus=1)
    with pytest.raises(TypeError, match=r"^TanimotoBit\.__new__\(\) takes 0 positional arguments but 1 was given$"):
        exact_edges(V.TanimotoBit, [], 0.5, 0, False, 7)


@pytest.mark.parametrize(
    "data, message",
    [
        ("ACDE", None),
        (["ACDE", "ACDF", 3, "AAA"], "'int' object is not an instance of 'str'"),
        ({"ACDE": 1}, "'dict' object is not an instance of 'Sequence'"),
    ],
)
def test_bad_data_is_refused_before_any_alignment(data, message):
    with pytest.raises(TypeError) as info:
        exact_edges(V.AlignmentLocal, data, progress=False)
    if message:
        assert str(info.value) == message


def test_any_sequence_of_strings_works():
    seqs = ("MKTAYIAK", "MKTAYIAKQR", "GGGGGG")
    assert exact_edges(V.AlignmentGlobal, seqs, INF).edges() == exact_edges(V.AlignmentGlobal, list(seqs), INF).edges()


def test_thread_count_does_not_change_the_store_on_real_data(molecules):
    seqs = fasta_sequences(60)
    for variant, data, threshold in [
        (V.AlignmentLocal, seqs, 0.7),
        (V.AlignmentGlobal, seqs, 0.8),
        (V.TanimotoBit, molecules["bit"], 0.8),
        (V.TanimotoReal, molecules["real"], 0.8),
    ]:
        one = exact_edges(variant, data, threshold, 1, False)
        eight = exact_edges(variant, data, threshold, 8, False)
        assert len(one) > 0 and one.edges() == eight.edges()
        assert [e[:2] for e in one.edges()] == sorted(e[:2] for e in one.edges())


def test_worker_internal_errors_reach_python():
    # The alignment library refuses an empty sequence.
    with pytest.raises(BaseException) as info:
        try:
            exact_edges(V.AlignmentLocal, ["ACDE", "", "ACDE"], 0.5, 4, False)
        except Exception:  # must not catch it
            pytest.fail("an internal error was caught as an ordinary exception")
    assert is_internal_error(info.value)


# ---- exact_nearest_neighbors -----------------------------------------------------------


def test_knn_rows(bits):
    a, b, c = bits["a"], bits["b"], bits["c"]
    refs = [c, b, a]
    rows = exact_nearest_neighbors(V.TanimotoBit, [a, b], refs, 2, 2, False)
    assert rows == [[(2, 0.0), (1, 0.5)], [(1, 0.0), (2, 0.5)]]
    assert exact_nearest_neighbors(V.TanimotoBit, [a], refs, 10)[0] == [(2, 0.0), (1, 0.5), (0, 0.6666666269302368)]
    assert exact_nearest_neighbors(V.TanimotoBit, [a, b], refs, 0) == [[], []]
    assert exact_nearest_neighbors(V.TanimotoBit, [a, b], [], 3) == [[], []]
    assert exact_nearest_neighbors(V.TanimotoBit, [], refs, 3) == []


def test_knn_still_makes_the_kernel_and_converts_everything():
    with pytest.raises(TypeError, match="unexpected keyword argument 'bogus'"):
        exact_nearest_neighbors(V.AlignmentLocal, [], [], 3, bogus=1)
    with pytest.raises(TypeError, match="^'int' object is not an instance of 'str'$"):
        exact_nearest_neighbors(V.AlignmentLocal, ["AC"], [1], 0)
    # Queries are converted first.
    with pytest.raises(TypeError, match="^'float' object is not an instance of 'str'$"):
        exact_nearest_neighbors(V.AlignmentLocal, [1.0], [1], 0)
    with pytest.raises(TypeError):
        exact_nearest_neighbors(V.AlignmentLocal, "AC", ["AC"], 1)
    with pytest.raises(TypeError, match="BitFingerprint"):
        exact_nearest_neighbors(V.TanimotoBit, [], ["not a fingerprint"], 1)


def test_knn_query_is_the_aligner_target():
    from morva.kernels.alignments import CoverageMode, LocalAligner

    queries, refs = ["ACDEFGHIKLM", "CDEFGHI"], ["CDEFGHI", "ACDEFGHIKLM", "WWWWWWW"]
    rows = exact_nearest_neighbors(V.AlignmentLocal, queries, refs, 3, 2, False, cov_mode=CoverageMode.Target)
    kernel = LocalAligner(cov_mode=CoverageMode.Target)
    for q, row in zip(queries, rows):
        assert sorted(row) == [(j, kernel(q, r)) for j, r in enumerate(refs)]
        assert [d for _, d in row] == sorted(d for _, d in row)


def test_knn_matches_brute_force_on_molecules(molecules):
    from morva.kernels.molecules import TanimotoBit

    fps = molecules["bit"]
    kernel = TanimotoBit()
    rows = exact_nearest_neighbors(V.TanimotoBit, fps[:10], fps, 5, 8, False)
    for q, row in zip(fps[:10], rows):
        expected = sorted(kernel(q, r) for r in fps)[:5]
        assert [d for _, d in row] == expected
        assert all(kernel(q, fps[j]) == d for j, d in row)
        assert row[0][1] == 0.0


def test_knn_ties_come_in_reference_order(molecules):
    from morva.utils import BitFingerprint

    # Three-bit fingerprints take few distinct distances: rows are full of ties, across
    # the whole row and at the cut after k entries.
    patterns = [[(i >> s) & 1 == 1 for s in range(3)] for i in range(8)]
    refs = [BitFingerprint.from_list(patterns[(i * 5) % 8]) for i in range(200)]
    for variant, queries, references in [
        (V.TanimotoBit, refs[:20], refs),
        (V.TanimotoBit, molecules["bit"][:5], molecules["bit"] * 3),
        (V.AlignmentGlobal, ["ACDE", "WWWW"], ["ACDE", "ACDF", "ACDE", "WWWW", "ACDF", "ACDE"] * 4),
    ]:
        full = exact_nearest_neighbors(variant, queries, references, len(references), 3, False)
        for row in full:
            assert row == sorted(row, key=lambda e: (e[1], e[0]))
        for k in (1, 4, 7, 30):
            assert exact_nearest_neighbors(variant, queries, references, k, 2, False) == [r[:k] for r in full]


# ---- zip_kernel ------------------------------------------------------------------------


def test_zip_kernel_pairs(bits):
    a, b, c = bits["a"], bits["b"], bits["c"]
    assert zip_kernel(V.TanimotoBit, [a, b], [a, c]) == [0.0, 1.0]
    assert zip_kernel(V.TanimotoBit, [a, b], [b, a], 3, False) == [0.5, 0.5]
    assert zip_kernel(V.TanimotoBit, [], []) == []
    with pytest.raises(TypeError):
        zip_kernel(V.TanimotoBit, "", [])
    with pytest.raises(TypeError, match="takes 0 positional arguments"):
        zip_kernel(V.TanimotoBit, [], [], 0, False, 1)


def test_zip_kernel_order_matters_for_aligners():
    from morva.kernels.alignments import CoverageMode, LocalAligner

    long, short = "ACDEFGHIKLM", "CDEFGHI"
    out = zip_kernel(V.AlignmentLocal, [long, short], [short, long], 1, False, cov_mode=CoverageMode.Query)
    kernel = LocalAligner(cov_mode=CoverageMode.Query)
    assert out == [kernel(long, short), kernel(short, long)] == [0.0, 1.0]


def test_zip_kernel_threads_on_real_data(molecules):
    fps = molecules["real"]
    one = zip_kernel(V.TanimotoReal, fps, fps[::-1], 1, False)
    assert zip_kernel(V.TanimotoReal, fps, fps[::-1], 8, False) == one
    assert len(one) == len(fps) and not any(math.isnan(d) for d in one)


# ---- structures ------------------------------------------------------------------------


@pytest.fixture(scope="module")
def structures():
    from morva.utils import PdbStructure

    return [PdbStructure(str(p)) for p in sorted((DATA / "pdb").glob("*.pdb.gz"))]


def test_structures_all_three_operations(structures):
    from morva.kernels.structures import NormMode, USAlignKernel

    n = len(structures)
    one = exact_edges(V.Structure, structures, INF, 1, False, NormMode.Query)
    eight = exact_edges(V.Structure, structures, INF, 8, False, norm_mode=NormMode.Query)
    kernel = USAlignKernel(NormMode.Query)
    expected = [(i, j, kernel(structures[i], structures[j])) for i in range(n) for j in range(i + 1, n)]
    assert one.edges() == eight.edges() == expected

    # The normalisation depends on which structure comes first.
    assert zip_kernel(V.Structure, structures[:2], structures[1::-1], 2, False, NormMode.Query) == [
        kernel(structures[0], structures[1]), kernel(structures[1], structures[0])]

    rows = exact_nearest_neighbors(V.Structure, structures[:3], structures, 2, 4, False, NormMode.Query)
    for i, row in enumerate(rows):
        assert row[0] == (i, 0.0)
        assert row[1][1] == min(kernel(structures[i], s) for j, s in enumerate(structures) if j != i)


def test_structure_data_must_be_structure_objects(structures):
    with pytest.raises(TypeError, match="^'str' object is not an instance of 'PdbStructure'$"):
        exact_edges(V.Structure, [structures[0], str(DATA / "pdb" / "1ubi.pdb.gz")], progress=False)
