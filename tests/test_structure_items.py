import gzip
from pathlib import Path

import pytest

from morva.kernels import KernelVariant, zip_kernel
from morva.kernels.structures import NormMode, USAlignKernel
from morva.utils import PdbStructure

PDB = Path(__file__).parent / "data" / "pdb"

NAMES = ["1ubi.pdb.gz", "1g5aA03.pdb.gz", "1wzaA02.pdb.gz", "2gb1_truncated.pdb.gz"]


@pytest.fixture(scope="module")
def structures():
    return [PdbStructure(str(PDB / n)) for n in NAMES]


def test_items_share_the_loaded_record(tmp_path):
    # The file is gone before the call: items are handles on the record, never re-read.
    path = tmp_path / "s.pdb"
    path.write_bytes(gzip.decompress((PDB / "1ubi.pdb.gz").read_bytes()))
    s = PdbStructure(str(path))
    path.unlink()
    assert zip_kernel(KernelVariant.Structure, [s, s], [s, s], 1, False) == [0.0, 0.0]


@pytest.mark.parametrize("mode", [NormMode.Min, NormMode.Query, NormMode.Target])
def test_parallel_calls_match_direct_calls(structures, mode):
    data1 = [a for a in structures for _ in structures]
    data2 = [b for _ in structures for b in structures]
    got = zip_kernel(KernelVariant.Structure, data1, data2, 4, False, norm_mode=mode, fast=False)
    k = USAlignKernel(mode, False)
    assert got == [k(a, b) for a, b in zip(data1, data2)]


@pytest.mark.parametrize(
    "bad, message",
    [
        (str(PDB / "1ubi.pdb.gz"), "'str' object is not an instance of 'PdbStructure'"),
        (None, "'None' is not an instance of 'PdbStructure'"),
        (USAlignKernel(), "'USAlignKernel' object is not an instance of 'PdbStructure'"),
    ],
)
def test_only_structure_instances_are_items(structures, bad, message):
    with pytest.raises(TypeError) as e:
        zip_kernel(KernelVariant.Structure, structures[:2] + [bad], structures[:3], 1, False)
    assert str(e.value) == message
