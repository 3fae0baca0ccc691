"""Files that are not regular files: saves onto a FIFO or a device write into it instead of
replacing it."""

import os
import stat

import pytest

from morva.core import EdgeStore, HNSWState
from morva.kernels import KernelVariant as V
from morva.utils import BitFingerprint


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
