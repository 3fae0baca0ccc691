"""Argument tables, conversions and internal errors, checked on real entry points."""
import numpy as np
import pytest

from morva.core import EdgeStore, exact_edges
from morva.kernels import KernelVariant
from morva.kernels.alignments import LocalAligner

SEQS = ["MKTAYIAKQR", "MKTAYIAKQR", "GGGGSSSSPP"]
GLOBAL = KernelVariant.AlignmentGlobal


def internal_error_type():
    try:
        LocalAligner(gap_open=-1)
    except BaseException as e:  # noqa: BLE001 - the point is what it is
        return type(e)
    raise AssertionError("no internal error")


@pytest.mark.parametrize(
    "call, kind, message",
    [
        (lambda: exact_edges(), TypeError,
         "exact_edges() missing 2 required positional arguments: 'variant' and 'data'"),
        (lambda: EdgeStore(3), TypeError,
         "EdgeStore.__new__() missing 1 required positional argument: 'edges'"),
        (lambda: EdgeStore(3, [], 4), TypeError,
         "EdgeStore.__new__() takes 2 positional arguments but 3 were given"),
        (lambda: EdgeStore(3, [], colour=1), TypeError,
         "EdgeStore.__new__() got an unexpected keyword argument 'colour'"),
        (lambda: EdgeStore(3, [], node_count=1), TypeError,
         "EdgeStore.__new__() got multiple values for argument 'node_count'"),
        (lambda: LocalAligner(1, 2, 0.5, None, None, None, None, None, None), TypeError,
         "LocalAligner.__new__() takes from 0 to 8 positional arguments but 9 were given"),
        (lambda: exact_edges(GLOBAL, SEQS, 0.5, 1.5), TypeError,
         "argument 'n_threads': 'float' object cannot be interpreted as an integer"),
        (lambda: exact_edges(GLOBAL, SEQS, progress=1), TypeError,
         "argument 'progress': 'int' object is not an instance of 'bool'"),
        (lambda: exact_edges(1, SEQS), TypeError,
         "argument 'variant': 'int' object is not an instance of 'KernelVariant'"),
        (lambda: exact_edges(None, SEQS), TypeError,
         "argument 'variant': 'None' is not an instance of 'KernelVariant'"),
        (lambda: EdgeStore(2, "abc"), TypeError, None),
        (lambda: EdgeStore(2, {0: 1}), TypeError,
         "argument 'edges': 'dict' object is not an instance of 'Sequence'"),
        (lambda: EdgeStore(2, [(0, 1)]), TypeError,
         "argument 'edges': expected tuple of length 3, but got tuple of length 2"),
        (lambda: EdgeStore(2, [[0, 1, 0.5]]), TypeError,
         "argument 'edges': 'list' object is not an instance of 'tuple'"),
        (lambda: EdgeStore(2, [(0, 2**32, 0.5)]), OverflowError,
         "out of range integral type conversion attempted"),
        (lambda: EdgeStore(-1, []), OverflowError, None),
    ],
)
def test_argument_errors(call, kind, message):
    with pytest.raises(kind) as info:
        call()
    assert type(info.value) is kind
    if message is not None:
        assert str(info.value) == message
    if kind is OverflowError:
        assert not str(info.value).startswith("argument")


def test_every_parameter_can_be_given_by_keyword_and_numpy_bools_are_booleans():
    a = exact_edges(variant=GLOBAL, data=SEQS, proximity_threshold=0.5, n_threads=1, progress=np.bool_(False))
    b = exact_edges(GLOBAL, SEQS, 0.5, 1, False)
    assert a.edges() == b.edges() == [(0, 1, 0.0)]


def test_text_signatures():
    assert EdgeStore.__text_signature__ == "(node_count, edges)"


def test_internal_errors_are_base_exceptions_on_the_caller_and_on_workers():
    internal = internal_error_type()
    assert issubclass(internal, BaseException) and not issubclass(internal, Exception)
    with pytest.raises(internal, match="Gap open must be greater than zero"):
        LocalAligner(gap_open=-1)
    # An empty sequence fails inside the alignment, on a worker thread.
    with pytest.raises(internal):
        try:
            exact_edges(KernelVariant.AlignmentLocal, ["MKT", "", "MKV"], n_threads=2, progress=False)
        except Exception:  # must not catch it
            pytest.fail("an internal error was caught as an Exception")
