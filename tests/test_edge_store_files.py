import resource
import signal
import struct
import subprocess
import sys

import pytest

from morva.core import EdgeStore

STORE_EDGES = [(0, 1, 0.9), (1, 2, 0.7)]


def test_text_file_bytes_and_round_trip(tmp_path):
    path = tmp_path / "g.edgelist"
    assert EdgeStore(3, STORE_EDGES).save(str(path)) is None
    assert path.read_bytes() == b"# n = 3\n0 1 0.9\n1 2 0.7\n"
    back = EdgeStore.load(str(path))
    assert back.node_count() == 3 and back.edges() == EdgeStore(3, STORE_EDGES).edges()


def test_binary_file_bytes_and_round_trip(tmp_path):
    path = tmp_path / "g.edgestr"
    EdgeStore(3, STORE_EDGES).save(str(path))
    expected = struct.pack("<3H2Q", 0, 0, 2, 3, 2) + b"".join(struct.pack("<IIf", *e) for e in STORE_EDGES)
    assert len(expected) == 46
    assert path.read_bytes() == expected
    back = EdgeStore.load(str(path))
    assert back.node_count() == 3 and back.edges() == EdgeStore(3, STORE_EDGES).edges()


@pytest.mark.parametrize("name", ["e.edgelist", "e.edgestr"])
def test_special_weights_and_empty_store_round_trip(tmp_path, name):
    path = str(tmp_path / name)
    edges = [(0, 1, 1.0), (1, 0, 1e-7), (7, 7, -0.0), (2, 3, float("inf")), (3, 2, float("-inf")), (4294967295, 9, 3e10)]
    EdgeStore(2, edges).save(path)
    back = EdgeStore.load(path).edges()
    assert back == EdgeStore(2, edges).edges()
    assert str(back[2][2]) == "-0.0"
    EdgeStore(4, []).save(path)
    assert EdgeStore.load(path).node_count() == 4 and len(EdgeStore.load(path)) == 0


@pytest.mark.parametrize(
    "name, message",
    [
        ("data.EDGESTR", "unknown extension '.EDGESTR': expected .edgelist or .edgestr"),
        ("data.txt", "unknown extension '.txt': expected .edgelist or .edgestr"),
        ("data.", "unknown extension '.': expected .edgelist or .edgestr"),
        ("data", "cannot determine extension of '{dir}/data'"),
        (".edgestr", "cannot determine extension of '{dir}/.edgestr'"),
    ],
)
def test_extension_errors_touch_no_file(tmp_path, name, message):
    path = tmp_path / name
    with pytest.raises(IOError) as info:
        EdgeStore(1, []).save(str(path))
    assert str(info.value) == message.format(dir=tmp_path)
    assert not path.exists()
    with pytest.raises(IOError) as info:
        EdgeStore.load(str(path))
    assert str(info.value) == message.format(dir=tmp_path)


@pytest.mark.parametrize(
    "name, content, message",
    [
        ("m.edgestr", None, "No such file or directory (os error 2)"),
        ("v.edgestr", struct.pack("<3H2Q", 0, 0, 1, 0, 0),
         "edgestr format mismatch: saved with morva v0.0.1, running v0.0.2 \u2014 one of them predates the stable "
         "edgestr format. Regenerate the file."),
        ("s.edgestr", b"\x00\x00\x00\x00\x02", "failed to fill whole buffer"),
        ("c.edgestr", struct.pack("<3H2Q", 0, 0, 2, 3, 2) + bytes(12), "failed to fill whole buffer"),
        ("e.edgelist", b"", "file is empty"),
        ("h.edgelist", b"# n=3\n", 'malformed header: "# n=3"'),
        ("n.edgelist", b"# n = \n", "cannot parse integer from empty string"),
        ("w.edgelist", b"# n = 3\n0 1\n", "line 2: missing w"),
        ("u.edgelist", b"# n = 3\n0 1 0.5\n\n", "line 3: missing u"),
        ("d.edgelist", b"# n = 3\n-1 1 0.5\n", "invalid digit found in string"),
        ("f.edgelist", b"# n = 3\n0 1 x\n", "invalid float literal"),
        ("b.edgelist", b"# n = 3\n\xff\n", "stream did not contain valid UTF-8"),
        # Not text: a NUL byte, even in a token that is ignored, or a line of more than 64 KiB.
        ("z.edgelist", b"# n = 3\n0 1 0.5 \0\n", "stream did not contain valid UTF-8"),
        ("y.edgelist", b"\0# n = 3\n", "stream did not contain valid UTF-8"),
        ("l.edgelist", b"# n = 3\n0 1 0.5" + b" " * 65536 + b"\n", "stream did not contain valid UTF-8"),
    ],
)
def test_load_errors_are_io_errors(tmp_path, name, content, message):
    path = tmp_path / name
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(IOError) as info:
        EdgeStore.load(str(path))
    assert type(info.value) is OSError and str(info.value) == message


def test_lenient_text_reading(tmp_path):
    path = tmp_path / "x.tar.edgelist"
    path.write_bytes(b"# n =  2 \r\n0 5 0.5 extra\r\n3\t1  +2")
    store = EdgeStore.load(str(path))
    assert store.node_count() == 2 and store.edges() == [(0, 5, 0.5), (3, 1, 2.0)]


def test_path_must_be_str(tmp_path):
    with pytest.raises(TypeError, match="^argument 'path': 'PosixPath' object is not an instance of 'str'$"):
        EdgeStore(1, []).save(tmp_path / "a.edgelist")
    with pytest.raises(TypeError, match="^argument 'path': "):
        EdgeStore.load(tmp_path / "a.edgelist")
    with pytest.raises(IOError, match=r"^No such file or directory \(os error 2\)$"):
        EdgeStore(1, []).save(str(tmp_path / "missing" / "a.edgelist"))


# A child process saves a large store over a good file under a file size limit: a write
# fails as on a full disk ("File too large"), or, with SIGXFSZ at its default action, the
# process is killed in the middle of the save.
SAVE_UNDER_LIMIT = """
import signal, sys
from morva.core import EdgeStore
if sys.argv[2] == "killed":
    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
try:
    EdgeStore(40000, [(i, i + 1, 0.25) for i in range(40000)]).save(sys.argv[1])
except OSError as e:
    print(e)
"""


@pytest.mark.parametrize("name", ["g.edgelist", "g.edgestr"])
@pytest.mark.parametrize("ending", ["error", "killed"])
def test_failed_or_interrupted_save_keeps_the_previous_file(tmp_path, name, ending):
    path = tmp_path / name
    EdgeStore(3, STORE_EDGES).save(str(path))
    before = path.read_bytes()

    def limit_file_size():
        resource.setrlimit(resource.RLIMIT_FSIZE, (64 * 1024, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))

    child = subprocess.run([sys.executable, "-c", SAVE_UNDER_LIMIT, str(path), ending],
                           preexec_fn=limit_file_size, capture_output=True, text=True, timeout=60)
    assert path.read_bytes() == before
    assert EdgeStore.load(str(path)).edges() == EdgeStore(3, STORE_EDGES).edges()
    if ending == "error":
        assert (child.returncode, child.stdout, child.stderr) == (0, "File too large (os error 27)\n", "")
        assert [p.name for p in tmp_path.iterdir()] == [name]
    else:
        # Nothing can clean up after a killed process: its hidden temporary file stays beside.
        assert child.returncode == -signal.SIGXFSZ
        left = sorted(p.name for p in tmp_path.iterdir())
        assert left[1:] == [name] and left[0].startswith(f".{name}.tmp-")


def test_save_replaces_the_file_whole(tmp_path):
    path = tmp_path / "g.edgelist"
    path.write_bytes(b"# n = 1\n" + b"0 0 1\n" * 10000)
    EdgeStore(3, STORE_EDGES).save(str(path))
    assert path.read_bytes() == b"# n = 3\n0 1 0.9\n1 2 0.7\n"
    assert [p.name for p in tmp_path.iterdir()] == ["g.edgelist"]
    # A folder in the way is not replaced: the save fails and leaves nothing beside it.
    (tmp_path / "d.edgestr").mkdir()
    with pytest.raises(IOError, match=r"^Is a directory \(os error 21\)$"):
        EdgeStore(3, STORE_EDGES).save(str(tmp_path / "d.edgestr"))
    assert sorted(p.name for p in tmp_path.iterdir()) == ["d.edgestr", "g.edgelist"]
