import ctypes
import math
from pathlib import Path

import parasail
import pytest

from morva.kernels.alignments import (
    CoverageMode,
    DatatypeWidth,
    GlobalAligner,
    GlobalIdentityMode,
    LocalAligner,
    LocalIdentityMode,
    ScoringMatrix,
    VectorizationStrategy,
)
from morva.utils import read_fasta

DATA = Path(__file__).parent / "data"
F32_ONE_MINUS_08 = 0.19999998807907104  # 1 - 8/10 in single precision


def internal_error(fn):
    with pytest.raises(BaseException) as info:
        fn()
    assert type(info.value).__name__ == "InternalError"
    assert not isinstance(info.value, Exception)
    return str(info.value)


def test_defaults_are_the_documented_options():
    pairs = [("ACDEFGHIKLM", "CDEFGHI"), ("MKTAYIAK", "MKTAYIAKQR"), ("MKTAYIAKQR", "MKTAYWAK")]
    local = LocalAligner()
    local_explicit = LocalAligner(
        11, 1, 0.8, CoverageMode.BothQueryTarget, ScoringMatrix.Blosum62,
        LocalIdentityMode.AlignmentLength, VectorizationStrategy.Striped, DatatypeWidth.Sat,
    )
    glob = GlobalAligner()
    glob_explicit = GlobalAligner(
        11, 1, ScoringMatrix.Blosum62, GlobalIdentityMode.MaxLength, VectorizationStrategy.Scan, DatatypeWidth.Sat
    )
    for a, b in pairs:
        assert local(a, b) == local_explicit(a, b)
        assert glob(a, b) == glob_explicit(a, b)


@pytest.mark.parametrize(
    "kwargs, a, b, expected",
    [
        ({}, "ACDEFGHIKLM", "CDEFGHI", 1.0),  # covers 7 of 11 target positions
        ({"cov_mode": CoverageMode.Query}, "ACDEFGHIKLM", "CDEFGHI", 0.0),
        ({"cov_mode": CoverageMode.Target}, "CDEFGHI", "ACDEFGHIKLM", 0.0),  # swapped roles
        ({"cov_mode": CoverageMode.Query}, "CDEFGHI", "ACDEFGHIKLM", 1.0),
        ({"cov_mode": CoverageMode.LengthRatio, "min_coverage": 0.5}, "ACDE", "ACDEFGHIKL", 1.0),
        ({"cov_mode": CoverageMode.ShorterSeq}, "ACDEFGHIKLM", "CDEFGHI", 0.0),
        ({"min_coverage": 0}, "ACDEFGHIKLM", "CDEFGHI", 0.0),
    ],
)
def test_local_coverage_gate(kwargs, a, b, expected):
    aligner = LocalAligner(**kwargs)
    assert aligner.call(a, b) == expected
    assert aligner(ref_sample=a, query=b) == expected


def test_local_alignment_of_length_zero_passing_the_gate_is_nan():
    assert math.isnan(LocalAligner(min_coverage=0.0)("WWWW", "PPPP"))


@pytest.mark.parametrize(
    "mode, expected",
    [
        (GlobalIdentityMode.AlignmentLength, F32_ONE_MINUS_08),
        (GlobalIdentityMode.MaxSeqLength, F32_ONE_MINUS_08),
        (GlobalIdentityMode.MaxLength, F32_ONE_MINUS_08),
        (GlobalIdentityMode.MinSeqLength, 0.0),
    ],
)
def test_global_identity_denominators(mode, expected):
    aligner = GlobalAligner(identity_mode=mode)
    assert aligner.call("MKTAYIAK", "MKTAYIAKQR") == expected
    assert aligner(query="MKTAYIAK", ref_sample="MKTAYIAKQR") == expected


def test_equal_sequences_are_identical_in_every_mode():
    s = "ACDEFGHIKLMNPQRSTVWY"
    for mode in (GlobalIdentityMode.AlignmentLength, GlobalIdentityMode.MaxSeqLength,
                 GlobalIdentityMode.MinSeqLength, GlobalIdentityMode.MaxLength):
        assert GlobalAligner(identity_mode=mode)(s, s) == 0.0
    for cov in (CoverageMode.BothQueryTarget, CoverageMode.Target, CoverageMode.Query,
                CoverageMode.LengthRatio, CoverageMode.ShorterSeq):
        for ident in (LocalIdentityMode.AlignmentLength, LocalIdentityMode.MinSeqLength):
            assert LocalAligner(cov_mode=cov, identity_mode=ident)(s, s) == 0.0


def test_lengths_count_bytes():
    # "é" is two bytes, so the longer side has length 10: 8 identities give 1 - 0.8.
    aligner = GlobalAligner(identity_mode=GlobalIdentityMode.MaxSeqLength)
    assert aligner("MKTAYIAK", "MKTAYIAKé") == F32_ONE_MINUS_08


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: LocalAligner(gap_open=-1), "Gap open must be greater than zero"),
        (lambda: LocalAligner(gap_extend=-1), "Gap extend must be greater than zero"),
        (lambda: GlobalAligner(gap_extend=-1), "Gap extend must be greater than zero"),
        (lambda: LocalAligner(min_coverage=1.5), "min_coverage must be between 0 and 1"),
        (lambda: LocalAligner(min_coverage=float("nan")), "min_coverage must be between 0 and 1"),
        (lambda: LocalAligner(min_coverage=-0.1), "min_coverage must be between 0 and 1"),
        (lambda: LocalAligner(gap_open=-1, min_coverage=2.0), "Gap open must be greater than zero"),
        (lambda: LocalAligner(min_coverage=2.0, matrix=ScoringMatrix.Blosum95), "min_coverage must be between 0 and 1"),
        (lambda: LocalAligner(matrix=ScoringMatrix.Blosum95), 'Invalid matrix name: Matrix(FailedLookup("blosum95"))'),
        (lambda: GlobalAligner(matrix=ScoringMatrix.Blosum95), 'Invalid matrix name: Matrix(FailedLookup("blosum95"))'),
    ],
)
def test_refused_options_are_internal_errors(make, message):
    assert internal_error(make) == message


def test_boundary_options_build():
    LocalAligner(gap_open=0, gap_extend=0)
    LocalAligner(min_coverage=1)
    LocalAligner(min_coverage=0)
    LocalAligner(gap_open=2**31 - 1)
    assert GlobalAligner(matrix=ScoringMatrix.Identity, identity_mode=GlobalIdentityMode.AlignmentLength)(
        "ACGT", "ACGT") == 0.0
    for matrix in (ScoringMatrix.Dnafull, ScoringMatrix.Nuc44, ScoringMatrix.Blosum100, ScoringMatrix.Pam10,
                   ScoringMatrix.Pam500):
        GlobalAligner(matrix=matrix)


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda: LocalAligner(width=16), TypeError, "argument 'width': 'int' object is not an instance of 'DatatypeWidth'"),
        (lambda: LocalAligner(matrix=10), TypeError, "argument 'matrix'"),
        (lambda: GlobalAligner(min_coverage=0.5), TypeError, "unexpected keyword argument 'min_coverage'"),
        (lambda: LocalAligner(gap_open=2**31), OverflowError, "out of range integral type conversion attempted"),
        (lambda: LocalAligner(gap_open=1.0), TypeError, "argument 'gap_open'"),
        # conversions all run before the first native check
        (lambda: LocalAligner(gap_open=-1, width=16), TypeError, "argument 'width'"),
        (lambda: LocalAligner().call("ACGT"), TypeError, "LocalAligner.call() missing 1 required positional argument: 'query'"),
        (lambda: LocalAligner().call("ACGT", b"ACGT"), TypeError, "argument 'query'"),
        (lambda: GlobalAligner()("ACGT", 1), TypeError, "argument 'query'"),
        (lambda: GlobalAligner()("\ud800", "A"), UnicodeEncodeError, ""),
    ],
)
def test_argument_errors(call, error, text):
    with pytest.raises(error) as info:
        call()
    assert text in str(info.value)
    if error is OverflowError:
        assert "argument" not in str(info.value)


@pytest.mark.parametrize("aligner", [LocalAligner(), GlobalAligner()], ids=["local", "global"])
@pytest.mark.parametrize("a, b", [("AC\0GT", "ACGT"), ("ACGT", "AC\0GT"), ("", "ACGT"), ("ACGT", "")])
def test_nul_and_empty_sequences_are_internal_errors(aligner, a, b):
    message = internal_error(lambda: aligner(a, b))
    if "\0" in a + b:
        assert message.startswith("Failed to align, there must be a configuration problem: ")


# ---- agreement with the library and across every vector layout and lane width ----------
#
# The aligners load the alignment library bundled with PyPI's parasail package, the same file
# that its Python binding uses here as the reference.

# Every option the API can select, with the library's name for it.
STRATEGIES = [(VectorizationStrategy.Striped, "striped"), (VectorizationStrategy.Scan, "scan"),
              (VectorizationStrategy.Diag, "diag")]
WIDTHS = [(DatatypeWidth.Short, "8"), (DatatypeWidth.Half, "16"), (DatatypeWidth.Full, "32"),
          (DatatypeWidth.Long, "64"), (DatatypeWidth.Sat, "sat")]


def read_pairs(name):
    records = read_fasta(str(DATA / name))
    return [(records[i][1], records[i + 1][1]) for i in range(0, len(records), 2)]


# Short real domains whose scores, match counts and lengths fit 8-bit lanes (two of them
# caught a library build whose 8-bit local diagonal function miscounts).
SHORT_PAIRS = read_pairs("aligner_pairs_short.fasta")
# Globins, fn3 and kinase domains of 75 to 307 residues, self pairs included: 16 bits and wider.
LONG_SEQUENCES = [s for _, s in read_fasta(str(DATA / "small_3families_181.fasta"))[::30]]
LONG_PAIRS = [(a, b) for a in LONG_SEQUENCES for b in LONG_SEQUENCES]


def library_stats(name, target, query, matrix=parasail.blosum62, gap_open=11, gap_extend=1):
    """(score, matches, length, saturated) of the library function `name` (query first, as the aligners call it)."""
    r = getattr(parasail, name)(query, target, gap_open, gap_extend, matrix)
    return r.score, r.matches, r.length, r.saturated


def f32(x):
    return ctypes.c_float(x).value


def aligner_pair(kind, vectorization, width):
    """Two aligners of one option set whose distances together pin down matches and length."""
    if kind == "sw":
        return [LocalAligner(min_coverage=0.0, identity_mode=mode, vectorization=vectorization, width=width)
                for mode in (LocalIdentityMode.AlignmentLength, LocalIdentityMode.MinSeqLength)]
    return [GlobalAligner(identity_mode=mode, vectorization=vectorization, width=width)
            for mode in (GlobalIdentityMode.AlignmentLength, GlobalIdentityMode.MinSeqLength)]


@pytest.mark.parametrize("kind", ["sw", "nw"])
def test_striped_distances_follow_the_library_reference(kind):
    by_length, by_min = aligner_pair(kind, VectorizationStrategy.Striped, DatatypeWidth.Full)
    for a, b in SHORT_PAIRS + LONG_PAIRS:
        _, m, length, saturated = library_stats(kind + "_stats", a, b)  # the scalar reference
        assert not saturated
        assert by_length(a, b) == f32(1 - f32(f32(m) / f32(length)))
        assert by_min(a, b) == f32(1 - f32(f32(m) / f32(min(len(a), len(b)))))


@pytest.mark.parametrize("width, width_name", WIDTHS, ids=[n for _, n in WIDTHS])
@pytest.mark.parametrize("vectorization, strategy_name", STRATEGIES, ids=[n for _, n in STRATEGIES])
@pytest.mark.parametrize("kind", ["sw", "nw"])
def test_every_strategy_and_width_agrees_with_striped(kind, vectorization, strategy_name, width, width_name):
    pairs = SHORT_PAIRS if width == DatatypeWidth.Short else SHORT_PAIRS + LONG_PAIRS
    name = f"{kind}_stats_{strategy_name}_{width_name}"
    striped = aligner_pair(kind, VectorizationStrategy.Striped, DatatypeWidth.Full)
    tested = aligner_pair(kind, vectorization, width)
    for a, b in pairs:
        assert not library_stats(name, a, b)[3], f"{name} saturates on a pair chosen not to"
        assert [k(a, b) for k in tested] == [k(a, b) for k in striped], (name, a, b)


def test_other_penalties_and_matrices_reach_the_library():
    pam = GlobalAligner(gap_open=5, gap_extend=2, matrix=ScoringMatrix.Pam250,
                        identity_mode=GlobalIdentityMode.AlignmentLength, vectorization=VectorizationStrategy.Diag,
                        width=DatatypeWidth.Full)
    local = LocalAligner(gap_open=3, gap_extend=1, min_coverage=0.0, vectorization=VectorizationStrategy.Diag,
                         width=DatatypeWidth.Half)
    for a, b in LONG_PAIRS:
        _, m, length, _ = library_stats("nw_stats_diag_32", a, b, parasail.pam250, 5, 2)
        assert pam(a, b) == f32(1 - f32(f32(m) / f32(length)))
        _, m, length, _ = library_stats("sw_stats", a, b, parasail.blosum62, 3, 1)
        assert local(a, b) == f32(1 - f32(f32(m) / f32(length)))
