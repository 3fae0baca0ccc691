import bz2
import gzip
import os
import subprocess
import sys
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
    bad.write_bytes(b">a\nAC\0GT\n")  # a NUL byte: binary data, not text
    with pytest.raises(IOError, match=r"^stream did not contain valid UTF-8$"):
        read_fasta(str(bad))
    with pytest.raises(IOError, match=r"^file name contained an unexpected NUL byte$"):
        read_fasta("a\0b")


def test_long_sequence_lines_are_read_whole(tmp_path):
    path = tmp_path / "long.fasta"
    path.write_bytes(b">chromosome\n" + b"ACGT" * 250000 + b"\n")
    assert read_fasta(str(path)) == [("chromosome", "ACGT" * 250000)]


# Some editors begin a UTF-8 file with a byte-order mark (U+FEFF); it is not part of the
# first line, whether the file is plain or compressed.
@pytest.mark.parametrize("name, compress", [("b.fasta", lambda b: b), ("b.fasta.gz", gzip.compress),
                                            ("b.fasta.bz2", bz2.compress)])
@pytest.mark.parametrize(
    "text, expected",
    [
        ("\ufeff>a\nAC\n>b\nGG\n", [("a", "AC"), ("b", "GG")]),
        ("\ufeff>a\r\nAC\r\n", [("a", "AC")]),
        ("\ufeff\n>a\nAC\n", [("a", "AC")]),
        (">a\n\ufeffAC\n", [("a", "\ufeffAC")]),  # elsewhere it is text like any other
    ],
)
def test_leading_byte_order_mark_is_skipped(tmp_path, name, compress, text, expected):
    path = tmp_path / name
    path.write_bytes(compress(text.encode()))
    assert read_fasta(str(path)) == expected


@pytest.mark.parametrize("path", [Path("x.fasta"), b"x.fasta"])
def test_path_must_be_str(path):
    with pytest.raises(TypeError, match="argument 'path'"):
        read_fasta(path)


def test_compressed_files_and_standard_input_read_the_same_records(tmp_path):
    raw = (DATA / "small_3families_181.fasta").read_bytes()
    expected = read_fasta(str(DATA / "small_3families_181.fasta"))
    half = len(raw) // 2
    for name, data in [
        ("x.fasta.gz", gzip.compress(raw)),
        ("x.fasta.bz2", bz2.compress(raw)),
        ("multi.fasta.gz", gzip.compress(raw[:half]) + gzip.compress(raw[half:])),
        ("multi.fasta.bz2", bz2.compress(raw[:half]) + bz2.compress(raw[half:])),
    ]:
        (tmp_path / name).write_bytes(data)
        assert read_fasta(str(tmp_path / name)) == expected, name
    code = "from morva.utils import read_fasta; print(len(read_fasta('-')))"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable, "-c", code], input=raw, capture_output=True, env=env, check=True)
    assert int(out.stdout) == len(expected)


@pytest.mark.parametrize(
    "name, compress, cut, message",
    [
        ("x.fasta.gz", gzip.compress, lambda z: z[: len(z) // 2], "gzip stream is truncated"),
        ("x.fasta.gz", gzip.compress, lambda z: z[:-1], "gzip stream is truncated"),
        ("x.fasta.gz", gzip.compress, lambda z: z[:-8] + b"\0" * 8, "gzip stream is corrupt: incorrect data check"),
        ("x.fasta.gz", gzip.compress, lambda z: b"", "gzip stream is truncated"),
        ("x.fasta.gz", gzip.compress, lambda z: b"plain text\n", "gzip stream is corrupt: incorrect header check"),
        ("x.fasta.bz2", bz2.compress, lambda z: z[: len(z) // 2], "bzip2 stream is truncated"),
        ("x.fasta.bz2", bz2.compress, lambda z: z[:-1], "bzip2 stream is truncated"),
        ("x.fasta.bz2", bz2.compress, lambda z: z[:-4] + b"\0" * 4, "bzip2 stream is corrupt: data integrity error"),
        ("x.fasta.bz2", bz2.compress, lambda z: b"plain text\n", "bzip2 stream is corrupt: not a bzip2 stream"),
    ],
)
def test_damaged_compressed_files_fail(tmp_path, name, compress, cut, message):
    path = tmp_path / name
    path.write_bytes(cut(compress((DATA / "small_3families_181.fasta").read_bytes())))
    with pytest.raises(IOError) as e:
        read_fasta(str(path))
    assert str(e.value) == message
