"""Calls the type checkers must refuse against the installed stubs, one per marked line
(checked by tests/test_type_checkers.py, never run)."""

from morva.core import EdgeStore, exact_edges
from morva.kernels.structures import NormMode
from morva.utils import largest_cluster

exact_edges(NormMode.Min, ["ACD", "ACE"])  # wrong enumeration class
largest_cluster("0120")  # a str where a list is expected
EdgeStore(3)  # a missing required argument
