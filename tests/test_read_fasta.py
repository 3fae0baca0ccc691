from pathlib import Path

import pytest

from morva.utils import read_fasta

DATA = Path(__file__).parent / "data"


@pytest.mark.parametrize(
    "text, expected",
    [
        (">a\nAC\nGT\n>b\nTT", [("a", "ACGT"), ("b", "TT")]),
        (">a\r\nAC\r\nGT\r\n>b\r\nTT", [("a", "ACGT"), ("b", "TT")]),
        ("XX\n>a\nAC\n", [("a", "AC")]),  # lines before the first header are dropped
        ("\n>a\n   \n\t\nAC\n\n", [("a", "AC")]),
        ("  >name  \n> two words\nA\n", [("name", ""), (" two words", "A")]),
        (">a\nA C\n", [("a", "A C")]),
        (">\n>b\n", [("", ""), ("b", "")]),
        ("ACGT\n", []),
        ("", []),
        (">a\nacGT\n;note\n1-2\n", [("a", "acGT;note1-2")]),
        ("\u3000>a\u00a0\nA\u00a0C\u2028\n", [("a", "A\u00a0C")]),  # Unicode white space trims at the ends only
    ],
)
def test_records(tmp_path, text, expected):
    path = tmp_path / "x.fasta"
    path.write_bytes(text.encode())
    records = read_fasta(str(path))
    assert records == expected
    assert all(type(r) is tuple for r in records)


def test_real_file():
    records = read_fasta(str(DATA / "small_3families_181.fasta"))
    assert len(records) == 181
    assert records[0][0] == "MYG_ESCGI family=globin"
    assert records[-1][0].startswith("FUSED_DROME/4-254")
    assert all(seq.isalpha() and seq.isupper() for _, seq in records)


def test_read_errors(tmp_path):
    with pytest.raises(IOError, match=r"^No such file or directory \(os error 2\)$"):
        read_fasta(str(tmp_path / "missing.fasta"))
    with pytest.raises(IOError, match=r"\(os error 21\)$"):
        read_fasta(str(tmp_path))
    bad = tmp_path / "bad.fasta"
    bad.write_bytes(b">a\nAC\xffGT\n")
    with pytest.raises(IOError, match=r"^stream did not contain valid UTF-8$"):
        read_fasta(str(bad))
    with pytest.raises(IOError, match=r"^file name contained an unexpected NUL byte$"):
        read_fasta("a\0b")


@pytest.mark.parametrize("path", [Path("x.fasta"), b"x.fasta"])
def test_path_must_be_str(path):
    with pytest.raises(TypeError, match="argument 'path'"):
        read_fasta(path)
