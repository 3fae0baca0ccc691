"""Files that are not regular files: endless inputs (/dev/zero, /dev/urandom) end every
reader with its usual error in bounded memory, and saves onto a FIFO or a device write
into it instead of replacing it."""

import os
import re
import stat
import subprocess
import sys

import pytest

from morva.core import EdgeStore, HNSWState
from morva.kernels import KernelVariant as V
from morva.utils import BitFingerprint

# Each load runs in a child process under a time limit, so that a reader that never ends
# cannot hang the suite, and with an address space that leaves room for the index loaders'
# 1 GiB but not for an input read without end.
LOAD = """
import resource, sys
from morva.core import EdgeStore, HNSWIndex, HNSWState
from morva.kernels import KernelVariant as V
from morva.utils import PdbStructure, read_fasta
with open("/proc/self/status") as f:
    size_kb = next(int(line.split()[1]) for line in f if line.startswith("VmSize"))
resource.setrlimit(resource.RLIMIT_AS, ((size_kb + 3 * 1024 * 1024) * 1024, resource.RLIM_INFINITY))
loaders = {"PdbStructure": PdbStructure, "read_fasta": read_fasta, "EdgeStore.load": EdgeStore.load,
           "HNSWIndex.load": HNSWIndex.load, "HNSWState.load": lambda p: HNSWState.load(V.TanimotoBit, p, [])}
try:
    loaders[sys.argv[1]](sys.argv[2])
    print("loaded")
except BaseException as e:
    print(type(e).__name__, e)
"""

# Patterns of the child's line: the exception's type and message.
NOT_TEXT = re.escape("OSError stream did not contain valid UTF-8")
TOO_LARGE = re.escape("RuntimeError File too large (os error 27)")


@pytest.mark.parametrize("device", ["/dev/zero", "/dev/urandom"])
@pytest.mark.parametrize(
    "loader, suffix, expected",
    [
        ("PdbStructure", "", "RuntimeError failed to load PDB: {path}"),
        ("read_fasta", "", NOT_TEXT),
        ("EdgeStore.load", ".edgelist", NOT_TEXT),
        # The version comes first and differs.
        ("EdgeStore.load", ".edgestr", r"OSError edgestr format mismatch: saved with morva v\d+\.\d+\.\d+, running .*"),
        ("HNSWIndex.load", "", TOO_LARGE),
        ("HNSWState.load", "", TOO_LARGE),
    ],
    ids=["PdbStructure", "read_fasta", "edgelist", "edgestr", "HNSWIndex.load", "HNSWState.load"],
)
def test_endless_inputs_end_with_the_readers_error(tmp_path, device, loader, suffix, expected):
    path = device
    if suffix:  # the edge-store loaders choose the format by the name's extension
        path = str(tmp_path / ("endless" + suffix))
        os.symlink(device, path)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    child = subprocess.run([sys.executable, "-c", LOAD, loader, path], capture_output=True, text=True, env=env,
                           timeout=120)
    assert child.returncode == 0, child.stderr[-3000:]
    assert re.fullmatch(expected.replace("{path}", re.escape(path)), child.stdout.strip()), child.stdout


def small_state():
    items = [BitFingerprint.from_list([(i * j) % 5 == 1 for j in range(64)]) for i in range(12)]
    state = HNSWState(V.TanimotoBit, items, n_threads=1)
    state.build(progress=False)
    return state


def small_store():
    return EdgeStore(3, [(0, 1, 0.9), (1, 2, 0.7)])


# The object to save (made once per test: builds draw random levels) and its file suffix.
SAVERS = {
    "EdgeStore.save .edgelist": (".edgelist", small_store),
    "EdgeStore.save .edgestr": (".edgestr", small_store),
    "HNSWState.save": (".hnsw", small_state),
    "HNSWIndex.save": (".hnsw", lambda: small_state().index),
}


@pytest.mark.parametrize("saver", SAVERS)
def test_saves_write_into_fifos_and_devices(tmp_path, saver):
    suffix, make = SAVERS[saver]
    save = make().save
    save(str(tmp_path / ("regular" + suffix)))
    expected = (tmp_path / ("regular" + suffix)).read_bytes()
    assert len(expected) < 60000  # fits the pipe's buffer: nobody has to read while it is written

    fifo = tmp_path / ("pipe" + suffix)
    os.mkfifo(fifo)
    # Opened first and never blocking: a save that replaced the FIFO leaves it nothing to
    # read, instead of hanging.
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    try:
        save(str(fifo))
        got = b""
        while chunk := os.read(reader, 65536):
            got += chunk
    finally:
        os.close(reader)
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)
    assert got == expected
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(["regular" + suffix, "pipe" + suffix])

    # Only once the FIFO stayed one: /dev/null (through a link where the name needs an
    # extension) takes the save and stays the character device.
    null = "/dev/null"
    if saver.startswith("EdgeStore"):
        null = str(tmp_path / ("null" + suffix))
        os.symlink("/dev/null", null)
    save(null)
    assert stat.S_ISCHR(os.stat("/dev/null").st_mode)
    assert os.path.islink(null) or null == "/dev/null"
