"""Worker pools: flat memory over many calls, any thread count accepted, same results."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

from morva.core import exact_edges, exact_nearest_neighbors
from morva.kernels import KernelVariant as V
from morva.kernels import zip_kernel
from morva.utils import BitFingerprint

PAGE = os.sysconf("SC_PAGE_SIZE")
DATA = Path(__file__).parent / "data"


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE


@pytest.fixture(scope="module")
def fingerprints():
    bits = [[(i * 7 + j * 3) % 5 < 2 for j in range(64)] for i in range(24)]
    return [BitFingerprint.from_list(b) for b in bits]


def test_pooled_calls_keep_memory_flat(fingerprints):
    xs = fingerprints[:16]
    for n_threads in (0, 1000):
        for _ in range(50):
            zip_kernel(V.TanimotoBit, xs, xs, n_threads, False)
    before = resident_bytes()
    for _ in range(10_000):
        zip_kernel(V.TanimotoBit, xs, xs, 0, False)
    for _ in range(200):
        zip_kernel(V.TanimotoBit, xs, xs, 1000, False)
    grown = resident_bytes() - before
    assert grown < 5 * 2**20, f"resident memory grew by {grown} bytes"


@pytest.mark.parametrize("n_threads", [1, 2, 3, 8, 1000, 65535, 65536, 2**64 - 1])
def test_results_do_not_depend_on_the_thread_count(fingerprints, n_threads):
    xs = fingerprints
    assert zip_kernel(V.TanimotoBit, xs, xs[::-1], n_threads, False) == zip_kernel(V.TanimotoBit, xs, xs[::-1], 1, False)
    assert exact_edges(V.TanimotoBit, xs, 0.9, n_threads, False).edges() == \
        exact_edges(V.TanimotoBit, xs, 0.9, 1, False).edges()
    assert exact_nearest_neighbors(V.TanimotoBit, xs[:5], xs, 4, n_threads, False) == \
        exact_nearest_neighbors(V.TanimotoBit, xs[:5], xs, 4, 1, False)


# A fresh process, on at most four processors, whose address space allows little more
# than it already uses, from before its first pool or from after it: a pool whose threads
# cannot start runs on fewer (or reports an internal error), and the process never aborts,
# neither during a call nor after it.
TIGHT_ADDRESS_SPACE = """
import os, resource, sys
from morva.kernels import KernelVariant as V, zip_kernel
from morva.utils import BitFingerprint
os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:4])
xs = [BitFingerprint.from_list([(i + j) % 3 == 0 for j in range(32)]) for i in range(400)]
expected = [1.0 - sum((i + j) % 3 == 0 and (399 - i + j) % 3 == 0 for j in range(32))
            / sum((i + j) % 3 == 0 or (399 - i + j) % 3 == 0 for j in range(32)) for i in range(400)]
if sys.argv[2] == "after first use":
    zip_kernel(V.TanimotoBit, xs, xs, 1, False)
with open("/proc/self/status") as f:
    size_kb = next(int(line.split()[1]) for line in f if line.startswith("VmSize"))
resource.setrlimit(resource.RLIMIT_AS, ((size_kb + int(sys.argv[1])) * 1024, resource.RLIM_INFINITY))
for n_threads in (1, 4, 1000, 65535, 2):
    try:
        out = zip_kernel(V.TanimotoBit, xs, xs[::-1], n_threads, False)
        print(all(abs(a - b) < 1e-6 for a, b in zip(out, expected)))
    except BaseException as e:
        print(type(e).__name__, str(e))
"""


@pytest.mark.parametrize("when", ["before first use", "after first use"])
@pytest.mark.parametrize("headroom_kb", [2000, 6000, 10000, 24000])
def test_threads_the_process_cannot_start_never_abort(headroom_kb, when):
    child = subprocess.run([sys.executable, "-c", TIGHT_ADDRESS_SPACE, str(headroom_kb), when],
                           capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    # An internal error leaves its diagnostic line on standard error.
    assert all(line.startswith("morva: internal error") for line in child.stderr.splitlines()), child.stderr
    lines = child.stdout.splitlines()
    assert len(lines) == 5
    for line in lines:
        assert line == "True" or line.startswith("InternalError failed to build thread pool"), child.stdout
