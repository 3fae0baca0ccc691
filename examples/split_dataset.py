"""Split a dataset of one's own into leakage-free train and test sets.

Takes a FASTA file of protein sequences, a CSV (or .smi) file of SMILES, or a folder of PDB
files, and runs the whole road over morva's public API:

    items -> graph of close pairs (distance strictly below --threshold), over all pairs
             (exact road) or from an HNSW index (approximate road, for datasets whose
             all-pairs comparison would take too long); --road auto (the default) times a
             sample of pairs and takes the exact road unless all pairs would take long
          -> clusters (connected components or Leiden communities)
          -> whole clusters drawn in a seeded random order until the test side holds
             --test-ratio of the items; training items with a close item on the test side
             are dropped

Writes into --out:
    train.tsv, test.tsv   one item per line: id (0-based position in the input, after
                          unreadable items were skipped) and name, tab-separated
    clusters.tsv          id, name and cluster label of every item; --clusters reads it
                          back, which makes a split with communities reproducible
    skipped.tsv           the unreadable input items and why (only when there are any)

and prints a summary with the leakage check: no edge of the graph may join the training
and the test side. On the exact road the graph holds every pair closer than the threshold,
so that is the whole check. On the approximate road the graph may lack close pairs, so after
the draw every training item is compared with every test item, each pair measured as the exact
road measures it, and the training items closer than the threshold to a test item are dropped:
the split keeps the exact road's promise. A random sample of test items (--check-sample) is then
checked once more against every training item; a leak found there is a fault of this script and
makes it exit with status 1.

A run holds --out from its start to its end: a second run into the same folder meanwhile is
refused, so the folder always holds one run's split whole. Ctrl-C, SIGTERM and SIGHUP end a run at
once, by the signal, its worker processes with it, leaving an earlier split as it was (or, during
the renames, the new one whole) and no temporary file.

    python examples/split_dataset.py proteins.fasta --out split/
    python examples/split_dataset.py molecules.csv --threshold 0.6 --out split/
    python examples/split_dataset.py pdb_folder/ --clustering communities --out split/
    python examples/split_dataset.py moses_test.csv.gz --limit 100000 --out split/
"""

import signal

if __name__ == "__main__" and signal.getsignal(signal.SIGINT) is signal.default_int_handler:
    # Run as a command, Ctrl-C ends the process at once from the start, the imports below included
    # (see command()).
    signal.signal(signal.SIGINT, signal.SIG_DFL)

import argparse
import bz2
import collections
import collections.abc
import concurrent.futures
import contextlib
import csv
import ctypes
import errno
import fcntl
import gzip
import itertools
import math
import multiprocessing
import os
import pathlib
import random
import re
import resource
import shlex
import string
import sys
import tempfile
import threading
import time
import unicodedata
import zlib
from dataclasses import dataclass, field

# NumPy's linear algebra library starts a thread per processor on import, in each worker process
# too, and ends the process (SIGINT) where a limit on processes (ulimit -u) stops one: this script
# does no linear algebra, so one thread is enough, unless the environment says otherwise.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy  # noqa: E402 (after the setting above)

from morva.core import (EdgeStore, HNSWState, INWeightType, exact_edges, exact_nearest_neighbors, find_communities,
                        find_components)
from morva.kernels import KernelVariant, zip_kernel
from morva.utils import BitFingerprint, PdbStructure, largest_cluster, read_fasta

KINDS = ("sequences", "molecules", "structures")
SEQUENCE_SUFFIXES = {".fasta", ".fa", ".faa", ".fas", ".fna", ".seq"}
MOLECULE_SUFFIXES = {".csv", ".tsv", ".smi", ".smiles"}
STRUCTURE_SUFFIXES = {".pdb", ".ent"}
STRUCTURE_FILES = ".pdb or .ent, also .gz or .bz2"
COMPRESSED_SUFFIXES = {".gz": gzip.open, ".bz2": bz2.open}
COMPRESSION_MAGIC = {b"\x1f\x8b": ".gz", b"BZh": ".bz2"}
# A CXSMILES: a SMILES, one space and its extension between bars, as enumerated libraries ship them.
CXSMILES = re.compile(r"\S+ \|[^|\r\n]*\|(?=\s|$)")
NAME_COLUMNS = ("id", "name", "compound id", "compound_id", "mol_id", "title")
# What a run writes into --out (skipped.tsv only when items were skipped; an earlier one is removed).
OUTPUT_FILES = ("train.tsv", "test.tsv", "clusters.tsv", "skipped.tsv")
# The temporary file of one of them while a run writes it (partial_name), that run's process id in it.
PARTIAL_FILE = re.compile(r"\.(?:%s)\.\d+\.partial" % "|".join(map(re.escape, OUTPUT_FILES)))
# Removed from sequence lines before comparing: alignment gaps, and the position numbers and
# blocks of ten (spaces) of sequences laid out as GenBank and reports print them.
GAPS = str.maketrans("", "", "-.")
LAYOUT = str.maketrans("", "", string.digits + string.whitespace)
# What a sequence holds once those are removed: the letters of residues and '*' (a stop); another
# character is left by this table.
RESIDUES = str.maketrans("", "", string.ascii_letters + "*")
# Escapes of printable(): characters that would break a line or a tab-separated field.
ESCAPES = {"\\": "\\\\", "\t": "\\t", "\n": "\\n", "\r": "\\r"}

# --road auto takes the exact road unless comparing all pairs is estimated to take longer.
AUTO_EXACT_SECONDS = 600.0
# A road is refused where its close pairs would not fit in memory: bytes each close pair costs at
# the peak of a run, with a margin (measured on MOSES molecules, components and communities alike:
# 30 to 35 on the exact road, 114 on the approximate one), and the close pairs and items a sample
# must hold before it can tell.
EDGE_BYTES = {"exact": 40, "approx": 140}
SAMPLE_CLOSE_PAIRS, SAMPLE_ITEMS = 100, 1000
# How a run out of memory ends, and what the library says where no memory is left to start its threads.
OUT_OF_MEMORY = "out of memory: a smaller --threshold (a distance, 1 - similarity) joins fewer pairs, and --limit " \
                "reads fewer items"
NO_THREADS = "failed to build thread pool: std::bad_alloc"
# Molecules are parsed and fingerprinted in worker processes from this many rows on.
PARALLEL_ROWS = 5000
MOLECULE_CHUNK = 1000
PR_SET_PDEATHSIG = 1  # prctl(2): the signal a worker process gets when the main process ends
# The workers' environment: a safe path, so that a worker imports what the main process imports,
# never a module of the working folder named like a standard one (types.py).
WORKER_ENVIRONMENT = {"PYTHONSAFEPATH": "1"}
# The largest number the options that the library takes may give (--threads, --m, ...).
MAX_COUNT = (1 << 32) - 1
# Pairs measured per call of the kernel where the comparison of two sides goes pair by pair.
PAIR_BATCH = 1 << 20
# Sequences whose letters are this share or more A, C, G, T, U or N look like nucleotides (in
# proteins those letters come to about a quarter).
NUCLEOTIDE_SHARE = 0.9


class KmerSet:
    """The k-mers of a sequence as the set bits of a fingerprint (BitFingerprint reads an object
    with GetNumBits and GetOnBits as it reads an RDKit bit vector)."""

    __slots__ = ("bits", "on")

    def __init__(self, bits, on):
        self.bits, self.on = bits, on

    def GetNumBits(self):  # noqa: N802 (the name BitFingerprint calls)
        return self.bits

    def GetOnBits(self):  # noqa: N802
        return self.on


# The k-mers of the sequence index: 3-mers over the 20 amino acids and 4-mers over a reduced
# alphabet of 10 groups of similar amino acids; the letters outside them share one more code.
KMER_ALPHABETS = ((3, ["A", "C", "D", "E", "F", "G", "H", "I", "K", "L", "M", "N", "P", "Q", "R", "S", "T", "V",
                       "W", "Y"]),
                  (4, ["LVIM", "C", "A", "G", "ST", "P", "FYW", "EDNQ", "KR", "H"]))


def kmer_tables():
    """(k, code of each byte, number of codes, first bit) for each alphabet, and the bit count."""
    tables, first = [], 0
    for k, groups in KMER_ALPHABETS:
        table = numpy.full(256, len(groups), dtype=numpy.int64)
        for code, group in enumerate(groups):
            for letter in group:
                table[ord(letter)] = table[ord(letter.lower())] = code
        tables.append((k, table, len(groups) + 1, first))
        first += (len(groups) + 1) ** k
    return tables, first


def kmer_fingerprints(sequences):
    """A fingerprint of the k-mers of each sequence, for the approximate road's index.

    The local aligner's coverage gate puts most pairs of sequences at exactly 1.0, a plateau on
    which an index's searches find no way down. Tanimoto on shared k-mers falls smoothly towards
    related sequences and costs a few nanoseconds; the pairs it ranks near are then aligned."""
    tables, bits = kmer_tables()
    out = []
    for seq in sequences:
        letters = numpy.frombuffer(seq.encode("ascii", "replace"), dtype=numpy.uint8)
        on = []
        for k, table, base, first in tables:
            codes = table[letters]
            if len(codes) >= k:
                kmers = numpy.zeros(len(codes) - k + 1, dtype=numpy.int64)
                for p in range(k):
                    kmers = kmers * base + codes[p:len(codes) - k + 1 + p]
                on.append(numpy.unique(kmers) + first)
        out.append(BitFingerprint(KmerSet(bits, numpy.concatenate(on).tolist() if on else [])))
    return out


@dataclass
class IndexKernel:
    """What the approximate road indexes where the dataset's own distance does not suit an index:
    the items encoded for another kernel."""

    variant: KernelVariant
    encode: object  # the items -> the indexed items


@dataclass
class Dataset:
    """Items of one kernel with their names, ready for the search."""

    kind: str
    variant: KernelVariant
    distance: str  # what the distance between two items is, for the summary
    default_threshold: float
    names: list = field(default_factory=list)
    items: list = field(default_factory=list)
    skipped: list = field(default_factory=list)  # (where, why) of each unreadable item
    other_files: int = 0  # files of an input folder that are not structure files
    notes: list = field(default_factory=list)  # what the summary says of the items read
    limit: int = None  # read no more items than this
    # Distances the index build keeps for reuse: worth it where a comparison costs more than a
    # look-up; a Tanimoto (molecules, the k-mers of sequences) costs less, and the build runs
    # faster without the cache.
    cache_capacity: int = 2_000_000
    index_kernel: IndexKernel = None  # None: the index measures with the dataset's own kernel
    symmetric: bool = False  # the kernel gives (a, b) and (b, a) the same distance
    # The approximate road's index: beam width of the build, links per item and layer, and the
    # neighbours asked of it for each item.
    ef_construction: int = 64
    m: int = 16
    query_k: int = 32

    def full(self):
        return self.limit is not None and len(self.items) >= self.limit

    def add(self, name, item, as_is=False):
        """An item and its name: text read from the input with its whitespace made single spaces,
        or a name made here kept `as_is` (a file's, already one printable line of its own)."""
        self.names.append(name if as_is else " ".join(str(name).split()) or f"item{len(self.names)}")
        self.items.append(item)

    def skip(self, where, why):
        """An unreadable item: where it is (one line without tabs: a line number, a record, a file
        name made printable) and why, made one line here (skipped.tsv has two fields a line)."""
        self.skipped.append((where, " ".join(why.split())))


class Progress:
    """A one-line count on standard error while a long step runs (only on a terminal), with the
    time left estimated from the rate so far where the total is known."""

    def __init__(self, label, total, quiet):
        self.label, self.total = label, total
        self.shown = not quiet and sys.stderr is not None and sys.stderr.isatty()  # None: 2>&- closed it
        self.start = self.last = time.monotonic()

    def update(self, done, force=False):
        now = time.monotonic()
        if self.shown and (force or now - self.last > 0.1):
            self.last = now
            text = f"{self.label} {done:,}"
            if self.total:
                text += f"/{self.total:,}"
                if 0 < done < self.total:
                    text += f", about {format_seconds((now - self.start) * (self.total - done) / done)} left"
            print(f"\r{text}\x1b[K", end="", file=sys.stderr, flush=True)

    def finish(self, done):
        if self.shown:
            self.update(done, force=True)
            print(file=sys.stderr)


# ---- Ctrl-C and the other signals that end a run --------------------------------------------
# A run is ended by Ctrl-C (SIGINT), by SIGTERM (kill, timeout, a batch scheduler, docker stop) or
# by SIGHUP (a closed terminal); all three are answered alike. A library call holds the interpreter
# until it returns (comparing all pairs may take minutes), so no Python handler runs during it. The
# command therefore leaves these signals their default action, which ends the process at once, and
# catches them only where something must be undone first: the molecule workers are let finish and
# exit, and the partial outputs are removed. Temporary copies of the input have no name in their
# folder (unnamed_copy), so a run ended at any point leaves none behind.
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class Stopped(KeyboardInterrupt):
    """A signal of STOP_SIGNALS caught where something had to be undone first: the command ends by
    that signal once it has been (a KeyboardInterrupt, so that only what undoes work catches it)."""

    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


def raise_stopped(signum, _frame):
    raise Stopped(signum)


@contextlib.contextmanager
def on_stop(handler):
    """The signals of STOP_SIGNALS answered by `handler` inside the block: signal.SIG_DFL ends the
    process, raise_stopped raises Stopped, a function is called between two Python steps. A signal
    the process was started with ignored (nohup, a background job of a script) is left ignored, and
    nothing is set off the main thread, where no handler can be set."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    previous = {signum: signal.getsignal(signum) for signum in STOP_SIGNALS}
    for signum, before in previous.items():
        if before != signal.SIG_IGN:
            signal.signal(signum, handler)
    try:
        yield
    finally:
        for signum, before in previous.items():
            if before != signal.SIG_IGN:
                signal.signal(signum, before)


@contextlib.contextmanager
def stops_held():
    """The signals of STOP_SIGNALS held back inside the block: the list yielded gets each one that
    came, for the block to answer where it can (raise Stopped(caught[0]))."""
    caught = []
    with on_stop(lambda signum, _frame: caught.append(signum)):
        yield caught


def command(argv=None):
    """main() as a shell command, with Ctrl-C left its default action from the start (at the top of
    this file), as SIGTERM and SIGHUP are: each ends it within a second, inside a library call too, as
    an interrupted command ends (by the signal: the shell reports status 130, 143 or 129 and a script
    that runs it in a loop stops), with no traceback; a reader of the summary that stops early
    (| head) ends it quietly; running out of memory ends it in one line, where the library finds none
    left to start its threads too."""
    try:
        return main(argv)
    except KeyboardInterrupt as e:  # raised where something was undone first
        signum = getattr(e, "signum", signal.SIGINT)
        signal.signal(signum, signal.SIG_DFL)
        os.kill(os.getpid(), signum)
        return 128 + signum  # not reached where the signal ends the process
    except BrokenPipeError:
        summary_lost()
        return 128 + signal.SIGPIPE  # as a command ended by the closed pipe
    except MemoryError:
        raise SystemExit(OUT_OF_MEMORY) from None
    except BaseException as e:  # the library's InternalError is no Exception
        if f"{type(e).__module__}.{type(e).__name__}" == "morva.InternalError" and NO_THREADS in str(e):
            raise SystemExit(OUT_OF_MEMORY) from None
        raise


# ---- the machine: the memory and processors a run may use ------------------------------------
# Read as the kernel applies them to this process: its own limits (ulimit), the system's memory,
# and its control groups, on cgroup v1, v2 or both at once (a hybrid layout), in a batch job or a
# container alike. Each fact is read by a function of its own that never raises: a file that is
# missing, cannot be read or holds something unexpected reads as no limit, and the run goes on.
PROC_CGROUP, CGROUP_ROOT = "/proc/self/cgroup", "/sys/fs/cgroup"
# A v1 limit this large is none: the kernel writes "no limit" as about 2^63 bytes.
NO_V1_LIMIT = 1 << 62
# Address space a thread reserves, its stack (8 MB) and the C library's malloc arena (64 MB): under
# an address-space limit (ulimit -v), the threads of this process take at most half of what is left.
THREAD_ADDRESS_SPACE = 72 << 20


def file_text(path):
    """The text of a small file of the kernel's, or None where it cannot be read."""
    try:
        return pathlib.Path(path).read_text(encoding="utf-8")
    except (OSError, ValueError):
        return None


def whole_number(text):
    """The whole number `text` is (spaces around it allowed), or None."""
    return int(text) if re.fullmatch(r"\s*-?[0-9]+\s*", text or "") else None


def file_number(path):
    """The whole number a file holds, or None (missing, unreadable, "max", anything else)."""
    return whole_number(file_text(path))


def stat_fields(path):
    """The "name 123" lines of a control group's memory.stat ({} where it cannot be read)."""
    fields = {}
    for line in (file_text(path) or "").splitlines():
        name, _, value = line.partition(" ")
        if (number := whole_number(value)) is not None:
            fields[name] = number
    return fields


def proc_fields(path):
    """The "Name:   123 kB" lines of a /proc file, in bytes ({} where it cannot be read)."""
    fields = {}
    for line in (file_text(path) or "").splitlines():
        name, _, value = line.partition(":")
        words = value.split()
        if len(words) == 2 and words[1] == "kB" and (number := whole_number(words[0])) is not None:
            fields[name] = number * 1024
    return fields


def process_limits():
    """(bytes left, the limit) of each limit set on this process alone: its address space (ulimit -v)
    and its data (ulimit -d), less what it uses of them."""
    status, rooms = proc_fields("/proc/self/status"), []
    for limit, used, name, what in ((resource.RLIMIT_AS, "VmSize", "ulimit -v", "address space"),
                                    (resource.RLIMIT_DATA, "VmData", "ulimit -d", "data")):
        soft = resource.getrlimit(limit)[0]
        if soft != resource.RLIM_INFINITY:
            rooms.append((soft - status.get(used, 0), f"{name}, the limit on this process's {what}"))
    return rooms


def memory_available():
    """(bytes this process can still take, what sets that): the memory the system has available, or
    less where a limit is set on the process (ulimit -v, ulimit -d) or on its control groups (a batch
    job, a container)."""
    rooms = [(proc_fields("/proc/meminfo").get("MemAvailable", float("inf")), "the memory the system has available"),
             *process_limits()]
    group = cgroup_memory()
    if group is not None:
        rooms.append((group, "the control group's limit"))
    room, what = min(rooms, key=lambda room: room[0])
    return max(0, room), what


def cgroup_lines(proc_cgroup=PROC_CGROUP):
    """(hierarchy id, controllers, path) of each line "id:controllers:path" of /proc/self/cgroup: the
    controllers as written ("cpu,cpuacct"; "" on the unified hierarchy, cgroup v2's line "0::path"),
    the path whole (a group's name may hold spaces and colons)."""
    lines = []
    for line in (file_text(proc_cgroup) or "").splitlines():
        fields = line.split(":", 2)
        if len(fields) == 3 and fields[2].startswith("/"):
            lines.append(tuple(fields))
    return lines


def cgroup_folders(controller, proc_cgroup=PROC_CGROUP, root=CGROUP_ROOT):
    """(version, folders) for each hierarchy that applies `controller` ("memory", "cpu") to this
    process, v1 and v2 both in a hybrid layout: the folders of its own group and of each one above it,
    up to the root that the process sees. A container sees its own group (or one above it) mounted as
    the root while its path names the group from the host's root: the path's leading names are dropped
    until the folder is there, the root at the last."""
    root, found = pathlib.Path(root), []
    for hierarchy, controllers, path in cgroup_lines(proc_cgroup):
        if hierarchy == "0" and not controllers:
            version, mounts = 2, [root, root / "unified"]  # v2 alone, or beside v1
            mount = next((m for m in mounts if os.path.isfile(m / "cgroup.controllers")), None)
        elif controller in controllers.split(","):  # v1: mounted by its controllers' names, or by its own
            version, mounts = 1, [root / controllers, root / controller]
            mount = next((m for m in mounts if os.path.isdir(m)), None)
        else:
            continue
        if mount is None:
            continue
        names = [name for name in path.split("/") if name not in ("", ".", "..")]
        while names and not os.path.isdir(mount.joinpath(*names)):
            names.pop(0)
        group = mount.joinpath(*names)
        found.append((version, [group, *group.parents[:len(names)]]))
    return found


def cgroup_memory(proc_cgroup=PROC_CGROUP, root=CGROUP_ROOT):
    """Bytes the control groups of this process leave it, or None where none sets a limit: the least
    over its own group and each one above it of the group's limit less what the group uses, its usage
    less its inactive file pages (a cache that the kernel frees on demand). On v1 the kernel also gives
    the least limit of the group and of all above it, those the process does not see too."""
    rooms = []
    for version, folders in cgroup_folders("memory", proc_cgroup, root):
        for depth, folder in enumerate(folders):
            stat = stat_fields(folder / "memory.stat")
            if version == 2:
                limits, usage = [file_number(folder / "memory.max")], file_number(folder / "memory.current")
                inactive = stat.get("inactive_file", 0)
            else:
                limits = [file_number(folder / "memory.limit_in_bytes")]
                limits += [stat.get("hierarchical_memory_limit")] if depth == 0 else []
                usage = file_number(folder / "memory.usage_in_bytes")
                inactive = stat.get("total_inactive_file", stat.get("inactive_file", 0))
            used = max(0, (usage or 0) - inactive)
            rooms += [limit - used for limit in limits if limit is not None and 0 <= limit < NO_V1_LIMIT]
    return max(0, min(rooms)) if rooms else None


def cgroup_processors(proc_cgroup=PROC_CGROUP, root=CGROUP_ROOT):
    """The processors that the CPU quota of this process's control groups allows (2.5: two and a half
    processors' time), the least over its own group and each one above it, or None where none sets a
    quota: v2's cpu.max ("200000 100000"), v1's cpu.cfs_quota_us over cpu.cfs_period_us."""
    quotas = []
    for version, folders in cgroup_folders("cpu", proc_cgroup, root):
        for folder in folders:
            if version == 2:
                words = (file_text(folder / "cpu.max") or "").split()  # "max 100000": no quota
                quota, period = map(whole_number, words) if len(words) == 2 else (None, None)
            else:
                quota, period = file_number(folder / "cpu.cfs_quota_us"), file_number(folder / "cpu.cfs_period_us")
            if quota and period and quota > 0 and period > 0:
                quotas.append(quota / period)
    return min(quotas) if quotas else None


def processors(proc_cgroup=PROC_CGROUP, root=CGROUP_ROOT):
    """The processors this run may use: those it may run on (taskset, a batch job's cpuset), fewer
    where its control groups' CPU quota allows less (docker --cpus, a Kubernetes limit), rounded up."""
    try:
        count = len(os.sched_getaffinity(0))
    except OSError:
        count = os.cpu_count() or 1
    quota = cgroup_processors(proc_cgroup, root)
    return max(1, min(count, math.ceil(quota))) if quota else count


def threads_that_fit():
    """Threads (or worker processes) that fit in half of what an address-space or data limit leaves
    this process (THREAD_ADDRESS_SPACE each, one at least), or None where no such limit is set."""
    rooms = [room for room, _ in process_limits()]
    return max(1, min(rooms) // 2 // THREAD_ADDRESS_SPACE) if rooms else None


def threads_asked(args):
    """--threads, else MORVA_NUM_THREADS (a whole number, as the library reads it), else 0."""
    variable = os.environ.get("MORVA_NUM_THREADS", "")
    return args.threads or (min(int(variable), MAX_COUNT) if variable.isascii() and variable.isdigit() else 0)


def library_threads(args):
    """The threads of the library's calls: those asked (threads_asked), else the processors the run may
    use; under an address-space limit no more than fit in it."""
    threads, fit = threads_asked(args) or processors(), threads_that_fit()
    return min(threads, fit) if fit else threads


# ---- reading the input, one function per kind ---------------------------------------------

def base_suffix(path):
    """The suffix that tells the format, under a .gz or .bz2 one."""
    suffixes = [s.lower() for s in path.suffixes]
    if suffixes and suffixes[-1] in COMPRESSED_SUFFIXES:
        suffixes.pop()
    return suffixes[-1] if suffixes else ""


def compression_in(head):
    """".gz" or ".bz2" for data that starts as gzip or bzip2 data does, else ""."""
    return next((suffix for magic, suffix in COMPRESSION_MAGIC.items() if head.startswith(magic)), "")


def compression_of(path):
    """The compression of a file's data, whatever its name."""
    with open(path, "rb") as f:
        return compression_in(f.read(3))


def open_binary(path):
    opener = COMPRESSED_SUFFIXES.get(compression_of(path))
    return opener(path, "rb") if opener else open(path, "rb")


def open_text(path):
    """The file as text, decompressed when its data is compressed; a leading byte-order mark (as
    spreadsheet programs write) is skipped."""
    opener = COMPRESSED_SUFFIXES.get(compression_of(path))
    return (opener or open)(path, "rt", encoding="utf-8-sig", newline="")


def text_fault(path):
    """What keeps the file from being read as UTF-8 text, naming the first line at fault."""
    with open_binary(path) as f:
        for number, line in enumerate(f, 1):
            if number == 1 and line[:2] in (b"\xff\xfe", b"\xfe\xff"):
                return "UTF-16 text; save it as UTF-8"
            if b"\0" in line:
                return f"line {number}: binary data (a NUL byte), not text"
            try:
                line.decode("utf-8")
            except UnicodeDecodeError as e:
                return f"line {number}: byte 0x{line[e.start]:02x} is not UTF-8 text; save the file as UTF-8"
    return "not UTF-8 text"


def temporary_fault(folder, error):
    full = error.errno in (errno.ENOSPC, errno.EDQUOT)
    return (f"the temporary folder {folder} is {'full' if full else 'not writable'} ({error.strerror or error}): "
            f"the input is copied there to be read; set TMPDIR to {'a folder with room' if full else 'another folder'}")


def unnamed_copy(blocks):
    """A temporary file holding the blocks (bytes), rewound, with no name in its folder: nothing is
    left behind however the run ends. The readers open it by its path in /proc/self/fd (fd_path).
    A fault of reading the blocks reaches the caller; a fault of writing them ends the run in one
    line naming the temporary folder (TMPDIR chooses it)."""
    folder = tempfile.gettempdir()
    try:
        copy = tempfile.TemporaryFile(dir=folder)
    except OSError as e:
        raise SystemExit(temporary_fault(folder, e)) from None
    try:
        for block in blocks:  # a fault of reading a block reaches the caller as it is
            try:
                copy.write(block)
                copy.flush()
            except OSError as e:
                raise SystemExit(temporary_fault(folder, e)) from None
    except BaseException:
        copy.close()
        raise
    copy.seek(0)
    return copy


def fd_path(f):
    """A path that opens the open file `f` anew (Linux)."""
    return pathlib.Path(f"/proc/self/fd/{f.fileno()}")


@contextlib.contextmanager
def library_path(path):
    """`path` as the library's readers take it: text, decompressed by its name (.gz, .bz2). A name
    that is not UTF-8 (Python keeps its odd bytes as surrogates, which the library cannot take), or
    compressed data under a name that does not say so, is given as a /proc/self/fd path: of the
    file itself, or of an unnamed decompressed copy."""
    text, compression = str(path), compression_of(path)
    if compression == (path.suffix if path.suffix in COMPRESSED_SUFFIXES else "") and is_utf8(text):
        yield text
        return
    with open_binary(path) as f:
        if not compression:
            yield str(fd_path(f))
            return
        with unnamed_copy(iter(lambda: f.read(1 << 20), b"")) as copy:
            yield str(fd_path(copy))


def is_utf8(text):
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


def printable(text):
    """A name or path as one line of printable text, each character that is not printable escaped
    (a tab as \\t, a byte that is not UTF-8 as \\xff, a backslash as \\\\): two names never look
    alike, and a name never breaks a line or a tab-separated field."""
    if text.isprintable() and "\\" not in text:
        return text
    out = []
    for ch in text:
        code = ord(ch)
        if ch in ESCAPES:
            out.append(ESCAPES[ch])
        elif 0xDC80 <= code <= 0xDCFF:  # a byte that is not UTF-8, as Python keeps it in a file name
            out.append(f"\\x{code - 0xDC00:02x}")
        elif ch.isprintable():
            out.append(ch)
        else:
            out.append(f"\\u{code:04x}" if code <= 0xFFFF else f"\\U{code:08x}")
    return "".join(out)


def shown(path):
    return printable(str(path))


def shell_word(text):
    """`text` as one word of a shell command: quoted, or in bash's $'...' with the escapes of
    printable(), which $'...' reads back to the same bytes."""
    escaped = printable(text)
    return shlex.quote(text) if escaped == text else "$'" + escaped.replace("'", "\\'") + "'"


def read_once(path):
    """A pipe or device given as the input, copied as it is read (unnamed_copy): the kind is
    guessed from the head of the input, and the reader must then see it whole. Refused when it
    starts with binary data that is not compressed (an endless device such as /dev/zero)."""
    with open(path, "rb") as f:
        head = f.read(1 << 16)
        if not compression_in(head) and b"\0" in head:
            raise SystemExit(f"{path}: binary data, not the text of a FASTA, CSV or SMILES file")
        return unnamed_copy(itertools.chain([head], iter(lambda: f.read(1 << 20), b"")))


def first_text_line(path):
    with open_text(path) as f:
        return next((line.strip() for line in f if line.strip()), "")


def guess_kind(path, name=None):
    """The kind of items in `path` (read from a copy of the input named `name`): by the suffix of
    the name, else by the first line."""
    if path.is_dir():
        return "structures"
    suffix = base_suffix(name or path)
    if suffix in SEQUENCE_SUFFIXES:
        return "sequences"
    if suffix in MOLECULE_SUFFIXES:
        return "molecules"
    return "sequences" if first_text_line(path).startswith(">") else "molecules"


def load_sequences(path, args):
    data = Dataset("sequences", KernelVariant.AlignmentLocal,
                   "1 - identity of the local alignment (Smith-Waterman, BLOSUM62); a pair whose alignment covers "
                   "less than 80% of either sequence is at 1.0 (a sequence and its own 75% fragment too)", 0.7,
                   limit=args.limit, cache_capacity=0,
                   index_kernel=IndexKernel(KernelVariant.TanimotoBit, kmer_fingerprints), m=32, query_k=256,
                   ef_construction=200)
    with library_path(path) as text:
        records = read_fasta(text)
    if headless := lines_before_the_first_header(path):
        first, last = headless
        data.skip(f"line {first}" if first == last else f"lines {first}-{last}",
                  "a sequence before the first header line ('>name'), which would name it")
    gapped = laid_out = 0
    for number, (header, seq) in enumerate(records, 1):
        if data.full():
            break
        name = header.split()[0] if header.split() else f"record{number}"
        ungapped = seq.translate(GAPS)
        residues = without_layout(ungapped)
        if not residues:
            held = [what for what, removed in (("alignment gaps ('-', '.')", ungapped != seq),
                                               ("position numbers and spaces", residues != ungapped)) if removed]
            data.skip(f"record {number} ({name})", "only " + " and ".join(held) if held else "empty sequence")
            continue
        if other := residues.translate(RESIDUES):
            data.skip(f"record {number} ({name})", f"holds {ascii(other[0])}, which is neither the letter of a "
                                                   f"residue nor '*' (a stop)")
            continue
        gapped += ungapped != seq
        laid_out += residues != ungapped
        data.add(name, residues)
    if gapped:
        data.notes.append(f"{gapped} sequences held alignment gaps ('-' or '.'), removed before comparing")
    if laid_out:
        data.notes.append(f"{laid_out} sequences held position numbers or spaces (laid out as GenBank, a report or a "
                          f"web page prints them, invisible characters too), removed before comparing")
    residues = sum(map(len, data.items))
    nucleotides = sum(seq.count(letter) for seq in map(str.upper, data.items) for letter in "ACGTUN")
    if residues and nucleotides >= NUCLEOTIDE_SHARE * residues:
        data.notes.append(f"the sequences look like nucleotides ({100.0 * nucleotides / residues:.0f}% of the "
                          f"letters are A, C, G, T, U or N): the distance is meant for proteins")
    return data


def without_layout(seq):
    """The sequence without its position numbers, whitespace of any kind (the no-break and thin
    spaces of a PDF or a web page too) and invisible format characters (zero-width space, soft
    hyphen: Unicode's category Cf)."""
    if not seq.isascii():
        seq = "".join(ch for ch in seq if not ch.isspace() and unicodedata.category(ch) != "Cf")
    return seq.translate(LAYOUT)


def lines_before_the_first_header(path):
    """(first, last) line numbers of the text before the first header line of a FASTA file, which
    the reader passes over, or None where there is none."""
    first = last = None
    with open_text(path) as f:
        for number, line in enumerate(f, 1):
            if line.startswith(">"):
                break
            if line.strip():
                first, last = first or number, number
    return (first, last) if first else None


def find_column(header, wanted, path):
    """The position of column `wanted` (any case) in a header row, or exit naming the columns."""
    names = [h.strip().lower() for h in header]
    if wanted.lower() not in names:
        semicolons = len(header) == 1 and wanted.lower() in (h.strip().lower() for h in header[0].split(";"))
        raise SystemExit(f"{shown(path)}: the first line names no {wanted!r} column (--smiles-column names another): "
                         + ("the file looks separated by semicolons; save it separated by commas" if semicolons
                            else f"{header if header else 'empty file'}"))
    return names.index(wanted.lower())


def molecule_format(path, smiles_column, name=None):
    """".csv", ".tsv" or ".smi": by the name (`name` where `path` is a copy of the input), else by a
    first line that names the SMILES column in comma- or tab-separated fields (a CSV given through a
    pipe has no name to go by)."""
    suffix = base_suffix(name or path)
    if suffix in (".csv", ".tsv"):
        return suffix
    if suffix in (".smi", ".smiles"):
        return ".smi"
    first = first_text_line(path)
    for delimiter, fmt in (("\t", ".tsv"), (",", ".csv")):
        if delimiter in first and smiles_column.lower() in (f.strip().lower() for f in first.split(delimiter)):
            return fmt
    return ".smi"


def molecule_rows(path, smiles_column="smiles", name=None):
    """(line number, SMILES, name or None) of every data row of a CSV, TSV or SMILES file."""
    fmt = molecule_format(path, smiles_column, name)
    with open_text(path) as f:
        if fmt in (".csv", ".tsv"):
            rows = csv.reader(f, delimiter="\t" if fmt == ".tsv" else ",")
            header = next(rows, [])
            col = find_column(header, smiles_column, path)
            lowered = [h.strip().lower() for h in header]
            name_col = next((lowered.index(n) for n in NAME_COLUMNS if n in lowered), None)
            for row in rows:
                if row:
                    smiles = row[col].strip() if col < len(row) else ""
                    name = row[name_col] if name_col is not None and name_col < len(row) else None
                    yield rows.line_num, smiles, name
            return
        # .smi: "SMILES [name]" per line, the SMILES a CXSMILES too ("CCO |$;;$| ethanol"); a first
        # line "SMILES ..." is a header. A line that starts with a tab has an empty SMILES field.
        for number, line in enumerate(f, 1):
            fields = line.split(maxsplit=1)
            if not fields or (number == 1 and fields[0].lower() == "smiles"):
                continue
            extended = CXSMILES.match(line)
            if line.startswith("\t"):
                yield number, "", line.strip()
            elif extended:
                yield number, extended.group(), line[extended.end():].strip() or None
            else:
                yield number, fields[0], fields[1].strip() if len(fields) > 1 else None


def smiles_fault(smiles):
    """Why a field cannot hold a SMILES, found before parsing it (RDKit would read the first word of
    "CCO CCN" as the SMILES and the rest as its name), or None. The one space a SMILES may hold is
    the one before the extension of a CXSMILES ("C[C@H](N)C(=O)O |&1:1|"), which RDKit reads."""
    if not smiles:
        return "empty SMILES field"
    if smiles.split() != [smiles] and not CXSMILES.fullmatch(smiles):  # tests in C: they run for every row
        return f"a SMILES holds no spaces or line breaks (but one before a CXSMILES extension |...|): {smiles!r}"
    return None


def fingerprint_rows(rows):
    """The rows (line number, SMILES, name) with the Morgan fingerprint (radius 2, 2048 bits) of
    each SMILES as RDKit's binary text, or None where the SMILES does not parse. Runs in the
    worker processes of a large input."""
    from rdkit import Chem, RDLogger
    from rdkit.Chem import rdFingerprintGenerator

    RDLogger.DisableLog("rdApp.*")
    generator = rdFingerprintGenerator.GetMorganGenerator(radius=2, fpSize=2048)
    out = []
    for row in rows:
        mol = Chem.MolFromSmiles(row[1]) if smiles_fault(row[1]) is None else None
        out.append((row, None if mol is None else generator.GetFingerprint(mol).ToBinary()))
    return out


def batches(iterable, size):
    """Lists of `size` consecutive elements (the last one shorter)."""
    iterator = iter(iterable)
    while batch := list(itertools.islice(iterator, size)):
        yield batch


def worker_setup(parent):
    """Each worker process at its start. It ignores the signals that end a run: the main process
    stops the workers in order, and a worker stopped while it sends a result would leave half a
    message behind. And it ends with the main process (`parent`) however that ends, killed outright
    too: the kernel sends it SIGKILL then (Linux)."""
    for signum in STOP_SIGNALS:
        signal.signal(signum, signal.SIG_IGN)
    with contextlib.suppress(OSError, AttributeError):
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    if os.getppid() != parent:  # the main process ended before the line above
        os._exit(1)


@contextlib.contextmanager
def stops_blocked():
    """The signals of STOP_SIGNALS blocked in this thread inside the block: a process started meanwhile
    inherits the block; one that came meanwhile is answered as soon as the block ends."""
    held = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, held)


class WorkerPool(concurrent.futures.ProcessPoolExecutor):
    """Spawned worker processes (no thread of this process is copied into them) that never see the
    signals that end a run. The processes start with those signals blocked (stops_blocked): a worker,
    started by submit, so that a signal cannot break its start-up (its imports would fail with a
    traceback) before worker_setup ignores them; and the resource tracker that the pool starts with
    it, which ignores SIGINT and SIGTERM itself but would die of the SIGHUP that a closed terminal
    sends to the whole job, leaving a traceback of the relaunched tracker."""

    def __init__(self, *args, **kwargs):
        with stops_blocked():
            super().__init__(*args, **kwargs)
        self.thread_faults = []  # exceptions that ended a thread of the pool (worker_processes)

    def submit(self, fn, /, *args, **kwargs):
        with stops_blocked():
            return super().submit(fn, *args, **kwargs)

    def result(self, future):
        """The result of a future of the pool; where a thread of the pool ended on an exception (one
        it could not start), which leaves the future waiting for good, that exception instead."""
        while True:
            with contextlib.suppress(concurrent.futures.TimeoutError):
                return future.result(timeout=0.2)
            if self.thread_faults:
                raise self.thread_faults[0]

    def give_up(self):
        """The pool could not start a worker or its thread (a limit on processes, threads or open
        files), or lost a worker: its workers are killed (a pool's own ending of a broken pool waits
        for workers that ignore the signal it sends) and no more work goes to it."""
        workers = list((self._processes or {}).values())  # the executor keeps no public list
        self.shutdown(wait=False, cancel_futures=True)
        for worker in workers:
            worker.kill()
            worker.join()


# What a pool that cannot start a worker, or loses one, raises (BrokenProcessPool is a RuntimeError).
POOL_FAULTS = (OSError, RuntimeError)


def worker_count(args):
    """Worker processes for a large input, as many as the library runs threads (library_threads), never
    more than the processors the run may use."""
    return max(1, min(library_threads(args), processors()))


@contextlib.contextmanager
def worker_processes(workers, faults):
    """A pool of worker processes (WorkerPool), or None where none can be made (its fault added to
    `faults`), inside which the signals that end a run raise Stopped, and an exception that ends a
    thread of the pool is kept for WorkerPool.result, not printed. On leaving, however early (the
    limit reached, a signal, an error), the work not started is cancelled, the few chunks in flight
    are let finish, and the workers exit, with those signals held back meanwhile and answered once
    they are gone: no worker is killed while it may send a result, and none is left behind. The
    workers start in WORKER_ENVIRONMENT."""
    before, hook = {name: os.environ.get(name) for name in WORKER_ENVIRONMENT}, threading.excepthook
    os.environ.update(WORKER_ENVIRONMENT)
    try:
        try:
            pool = WorkerPool(workers, mp_context=multiprocessing.get_context("spawn"), initializer=worker_setup,
                              initargs=(os.getpid(),))
        except POOL_FAULTS as e:
            faults.append(e)
            yield None
            return
        threading.excepthook = lambda thread: pool.thread_faults.append(thread.exc_value)
        with on_stop(raise_stopped):
            try:
                yield pool
            finally:
                with stops_held() as stopped:
                    pool.shutdown(wait=True, cancel_futures=True)
                if stopped:
                    raise Stopped(stopped[0])
    finally:
        threading.excepthook = hook
        for name, value in before.items():
            if value is None:
                del os.environ[name]
            else:
                os.environ[name] = value


def ordered_map(pool, function, inputs, faults, ahead, wanted=None):
    """function(x) for each input, in input order, computed by the pool with at most `ahead`
    inputs read ahead, and no more than `wanted()` results still to come (the input is not read
    to its end, nor work left behind, when the caller needs no more). Where the pool cannot start
    a worker or loses one, it is given up (WorkerPool.give_up, the fault added to `faults`) and the
    rest, the inputs it held included, is computed in this process."""
    pending, inputs = collections.deque(), iter(inputs)
    try:
        while True:
            while len(pending) < min(ahead, wanted() if wanted else ahead):
                x = next(inputs, pending)  # the deque itself marks the end of the input
                if x is pending:
                    break
                pending.append((x, None))  # held here until its result is given
                pending[-1] = (x, pool.submit(function, x))
            if not pending:
                return
            yield pool.result(pending[0][1])
            pending.popleft()
    except POOL_FAULTS as e:
        faults.append(e)
        pool.give_up()
    for x in itertools.chain((x for x, _ in pending), inputs):
        yield function(x)


def load_molecules(path, args):
    try:
        from rdkit import DataStructs
    except ImportError:
        raise SystemExit("molecules need RDKit: pip install rdkit (or install morva with its 'examples' extra)")

    data = Dataset("molecules", KernelVariant.TanimotoBit,
                   "1 - Tanimoto similarity of Morgan fingerprints (radius 2, 2048 bits)", 0.6, limit=args.limit,
                   cache_capacity=0, symmetric=True)
    rows = molecule_rows(path, args.smiles_column, args.input)
    head = list(itertools.islice(rows, PARALLEL_ROWS))
    chunks = batches(itertools.chain(head, rows), MOLECULE_CHUNK)
    workers = worker_count(args)
    parallel = len(head) == PARALLEL_ROWS and workers > 1 and (args.limit is None or args.limit > PARALLEL_ROWS)
    progress = Progress("Reading molecules", None, args.quiet)
    # A large input is parsed and fingerprinted in worker processes, where they can be started.
    faults = []
    with worker_processes(workers, faults) if parallel else contextlib.nullcontext() as pool:
        # Chunks go to the workers as far as the limit may need them: none is left running.
        results = map(fingerprint_rows, chunks) if pool is None else ordered_map(
            pool, fingerprint_rows, chunks, faults, 4 * workers,
            lambda: -(-(data.limit - len(data.items)) // MOLECULE_CHUNK) if data.limit else 4 * workers)
        for chunk in results:
            for (number, smiles, name), binary in chunk:
                if data.full():
                    break
                if binary is None:
                    data.skip(f"line {number}", smiles_fault(smiles) or f"unreadable SMILES {smiles!r}")
                    continue
                data.add(name or smiles, BitFingerprint(DataStructs.ExplicitBitVect(binary)))
            progress.update(len(data.items))
            if data.full():
                break
    if faults:
        why = getattr(faults[0], "strerror", None) or str(faults[0])
        data.notes.append(f"the worker processes could not go on ({why}): the molecules were read in this process "
                          f"(--threads 1 reads them there from the start)")
    progress.finish(len(data.items))
    return data


def structure_files(folder, out=None):
    """The structure files under the folder, subfolders and linked folders included, the count of
    other files (the split's own files in the folder `out` left out) and the folders that could not
    be read, with why. A folder reached twice (through a link, or a link that loops) is read once,
    by the first of its paths in sorted order: the same on every copy of the tree, whatever order
    the folders are listed in. Walked with a list of folders to visit, not by recursion: a tree of
    any depth."""
    found, others, seen, unreadable = [], 0, set(), []
    split_folder = folder_id(out) if out is not None else None
    to_visit = [pathlib.Path(folder)]
    while to_visit:
        root = to_visit.pop()
        try:
            here = folder_id(root)
            if here in seen:
                continue
            seen.add(here)
            with os.scandir(root) as listing:
                entries = sorted(listing, key=lambda entry: entry.name)
        except OSError as e:
            unreadable.append((root, e.strerror or str(e)))
            continue
        subfolders = []
        for entry in entries:
            path = root / entry.name
            if entry.is_dir():
                subfolders.append(path)
            elif base_suffix(path) in STRUCTURE_SUFFIXES and entry.is_file():
                found.append(path)
            elif not (here == split_folder and entry.name in OUTPUT_FILES):
                others += 1
        to_visit += reversed(subfolders)  # depth first in sorted order: the first path reached is the first sorted
    return sorted(found), others, unreadable


def folder_id(path):
    """What names a folder whatever the path to it: its device and inode (None where it is missing)."""
    try:
        status = os.stat(path)
    except FileNotFoundError:
        return None
    return status.st_dev, status.st_ino


def structure_names(folder, paths):
    """Each file's path in the folder without its .pdb/.ent and .gz/.bz2 suffixes, unless two
    files would then share a name (a.pdb and a.ent): those keep their whole path. Names are
    printable (printable()), which tells every two paths apart: every file keeps a name of its own."""
    def stem(name):
        while pathlib.PurePath(name).suffix.lower() in COMPRESSED_SUFFIXES.keys() | STRUCTURE_SUFFIXES:
            name = name[: -len(pathlib.PurePath(name).suffix)]
        return name

    whole = [str(p.relative_to(folder)) for p in paths]
    stems = [printable(stem(name)) for name in whole]
    counts = collections.Counter(stems)
    return [s if counts[s] == 1 else printable(name) for s, name in zip(stems, whole)]


def load_structures(folder, args):
    data = Dataset("structures", KernelVariant.Structure, "1 - TM-score (TM-align, first chain of each file)", 0.5,
                   limit=args.limit)
    paths, data.other_files, unreadable = structure_files(folder, args.out)
    if unreadable:
        where, why = unreadable[0]
        data.notes.append(f"{len(unreadable)} folders could not be read, their files left out ({shown(where)}: {why}"
                          + ("; ...)" if len(unreadable) > 1 else ")"))
    progress = Progress("Reading structures", len(paths), args.quiet)
    for number, (path, name) in enumerate(zip(paths, structure_names(folder, paths)), 1):
        if data.full():
            break
        try:
            with library_path(path) as text:
                data.add(name, PdbStructure(text), as_is=True)
        except RuntimeError as e:
            data.skip(shown(path.relative_to(folder)), structure_fault(path, text, e))
        except (OSError, EOFError, zlib.error) as e:
            data.skip(shown(path.relative_to(folder)), read_fault(path, e))
        progress.update(number)
    progress.finish(len(paths))
    return data


def structure_fault(path, text, error):
    """Why a structure file did not load (given to the reader as `text`): the reader's own words
    where it gave a reason ("failed to load PDB: <text> (<reason>)"), else found here by reading the
    file as the reader does: the CA atoms of the ATOM records of its first chain, of which a
    structure needs at least three."""
    said, told = str(error), f"failed to load PDB: {text} ("
    if said.startswith(told) and said.endswith(")"):
        return said[len(told):-1]
    atoms, chain, last, blank, records, atom_records = 0, None, None, True, False, False
    try:
        with open_binary(path) as f:
            for raw in iter(lambda: f.readline(1 << 16), b""):  # lines of bounded length
                if b"\0" in raw:
                    return "not PDB text (binary data)"
                try:
                    line = raw.decode("utf-8")
                except UnicodeDecodeError:
                    return f"not PDB text: {text_fault(path)}"
                blank = blank and not line.strip()
                record = line[:6].strip()
                if record in ("ENDMDL", "END") or (record in ("MODEL", "TER") and atoms):
                    break
                records = records or record in ("ATOM", "HETATM")
                atom_records = atom_records or record == "ATOM"
                if record != "ATOM" or len(line.rstrip("\r\n")) < 54 or line[12:16].strip() != "CA":
                    continue
                if atoms and line[21] != chain:
                    break
                if line[22:27] != last:
                    atoms, chain, last = atoms + 1, line[21], line[22:27]
    except (OSError, EOFError, zlib.error) as e:
        return read_fault(path, e)
    if blank:
        return "empty file"
    if not records:
        return "not PDB text: no ATOM records"
    if not atom_records:
        return "only HETATM records (ligands, solvent, modified residues), which are not read: a chain is read " \
               "from its ATOM records"
    if atoms < 3:
        return f"too few residues: {atoms} CA atoms in the first chain, at least 3 needed"
    return said


LOADERS = {"sequences": load_sequences, "molecules": load_molecules, "structures": load_structures}


# ---- the graph of close pairs, one function per road ----------------------------------------

@dataclass
class Graph:
    """The close pairs of a road."""

    store: EdgeStore
    road: str
    why: str  # why this road was taken


def exact_graph(data, threshold, args, why="asked for"):
    """Every pair compared: an edge for each distance strictly below the threshold."""
    return Graph(exact_edges(data.variant, data.items, threshold, args.threads, not args.quiet), "exact", why)


class PairDistances:
    """Distances of the dataset's kernel for pairs i < j, measured as the exact road measures them
    (item i first), kept as sorted keys i * n + j in arrays: millions of pairs in little memory."""

    def __init__(self, n):
        self.n = n
        self.keys = numpy.zeros(0, dtype=numpy.int64)
        self.distances = numpy.zeros(0, dtype=numpy.float32)

    def find(self, keys):
        """(positions, whether found) of the keys in the arrays."""
        at = numpy.searchsorted(self.keys, keys)
        found = at < len(self.keys)
        found[found] = self.keys[at[found]] == keys[found]
        return at, found

    def add(self, keys, distances):
        keys = numpy.concatenate([self.keys, keys])
        order = numpy.argsort(keys, kind="stable")
        self.keys, self.distances = keys[order], numpy.concatenate([self.distances, distances])[order]

    def measure(self, data, keys, known, args):
        """Adds the keys not measured yet: their `known` distances where given (the kernel is
        symmetric and the index measured them with it), else measured in batches."""
        keys, first = numpy.unique(keys, return_index=True)
        new = ~self.find(keys)[1]
        keys = keys[new]
        if known is not None:
            self.add(keys, known[first][new])
            return
        distances = numpy.zeros(len(keys), dtype=numpy.float32)
        progress = Progress("Measuring candidate pairs", len(keys), args.quiet)
        for start in range(0, len(keys), 100_000):
            part = keys[start:start + 100_000]
            rows, cols = (part // self.n).tolist(), (part % self.n).tolist()
            distances[start:start + len(part)] = zip_kernel(
                data.variant, [data.items[i] for i in rows], [data.items[j] for j in cols], args.threads, False)
            progress.update(start + len(part))
        progress.finish(len(keys))
        self.add(keys, distances)

    def edges(self, threshold):
        """The (i, j, distance) of the pairs below the threshold, as a sequence that EdgeStore reads
        one by one (a list of millions of tuples would hold hundreds of megabytes)."""
        close = self.distances < threshold
        return EdgeView(self.keys[close] // self.n, self.keys[close] % self.n, self.distances[close])


class EdgeView(collections.abc.Sequence):
    def __init__(self, rows, cols, distances):
        self.rows, self.cols, self.distances = rows, cols, distances

    def __len__(self):
        return len(self.rows)

    def __getitem__(self, at):
        if not 0 <= at < len(self.rows):
            raise IndexError(at)
        return int(self.rows[at]), int(self.cols[at]), float(self.distances[at])


def neighbour_pairs(state, indexed, queries, k, args, threshold=None):
    """Keys i * n + j (i < j) of the pairs of each query with the k neighbours the index finds for
    it (only those closer than `threshold` when given), and the index's distance of each. The
    queries go in batches of about a million results, kept in arrays."""
    n = len(indexed)
    found_keys, found_distances = [], []
    queries = list(queries)
    batch = max(1, (1 << 20) // k)
    progress = Progress("Asking the index", len(queries), args.quiet)
    for start in range(0, len(queries), batch):
        part = queries[start:start + batch]
        rows = state.search([indexed[q] for q in part], k=min(k, n), ef=args.query_ef or 4 * k, threads=args.threads,
                            progress=False)
        keys, distances = [], []
        for q, row in zip(part, rows):
            for j, d in row:
                if j != q and (threshold is None or d < threshold):
                    keys.append(q * n + j if q < j else j * n + q)
                    distances.append(d)
        found_keys.append(numpy.array(keys, dtype=numpy.int64))
        found_distances.append(numpy.array(distances, dtype=numpy.float32))
        progress.update(start + len(part))
    progress.finish(len(queries))
    if not found_keys:
        return numpy.zeros(0, dtype=numpy.int64), numpy.zeros(0, dtype=numpy.float32)
    return numpy.concatenate(found_keys), numpy.concatenate(found_distances)


def approx_graph(data, threshold, args, why="asked for"):
    """An HNSW index over the items asked for the close items of every item; their pairs below
    the threshold are the graph.

    Where the index measures with the dataset's kernel (molecules, structures), the build's own
    proximity edges count as well, and the query's pairs below the threshold are candidates.
    Sequences are indexed by their k-mers (kmer_fingerprints) and every pair the query proposes is
    a candidate. A candidate is measured with the dataset's kernel as the exact road measures it,
    lower id first, unless the kernel is symmetric and measured it already."""
    n = len(data.items)
    own = data.index_kernel is None
    indexed = data.items if own else data.index_kernel.encode(data.items)
    m = args.m or data.m
    state = HNSWState(data.variant if own else data.index_kernel.variant, indexed,
                      proximity_threshold=threshold if own else 0.0, keep_all_edges=own,
                      ef_construction=args.ef_construction or data.ef_construction, m=m, m_max=m, m_max0=2 * m,
                      n_threads=args.threads,
                      cache_capacity=data.cache_capacity if args.cache_capacity is None else args.cache_capacity)
    state.build(progress=not args.quiet)
    measured = PairDistances(n)
    if own:  # the build measures every pair lower id first
        built = state.edges()
        measured.add(numpy.fromiter((i * n + j for i, j, _ in built), dtype=numpy.int64, count=len(built)),
                     numpy.fromiter((d for _, _, d in built), dtype=numpy.float32, count=len(built)))
    keys, distances = neighbour_pairs(state, indexed, range(n), query_k(data, args), args,
                                      threshold if own else None)
    measured.measure(data, keys, distances if own and data.symmetric else None, args)
    return Graph(EdgeStore(n, measured.edges(threshold)), "approx", why)


def query_k(data, args):
    return args.query_k or data.query_k


ROADS = {"exact": exact_graph, "approx": approx_graph}


@dataclass
class Sample:
    """All pairs of a random sample of the items, compared and timed."""

    items: int
    seconds_per_pair: float
    close_share: float  # of the pairs, those closer than the threshold
    room: tuple  # the memory available when it was taken (memory_available())


def timed_sample(data, threshold, args):
    """Compares all pairs of a random sample of items, grown until it takes a measurable time, or
    until a larger one would not fit in memory itself. Its close pairs tell how many the whole
    dataset holds (once it holds enough of them, from enough items): where no road that may be
    taken would fit them in memory, the run is refused here (refuse_memory), before any work on all
    items."""
    n = len(data.items)
    rng = random.Random(args.seed)
    size = min(n, 64)
    roads = list(ROADS) if args.road == "auto" else [args.road]
    while True:
        items = [data.items[i] for i in rng.sample(range(n), size)]
        start = time.perf_counter()
        close = len(exact_edges(data.variant, items, threshold, args.threads, False))
        seconds = time.perf_counter() - start
        pairs = size * (size - 1) // 2
        sample = Sample(size, seconds / max(pairs, 1), close / max(pairs, 1), memory_available())
        final = size == n or seconds >= 0.5
        told = final or (close >= SAMPLE_CLOSE_PAIRS and size >= SAMPLE_ITEMS)
        needed, available = {road: road_memory(data, sample, road, args)[1] for road in roads}, sample.room[0]
        if told and min(needed.values()) > available:
            refuse_memory(data, threshold, sample, min(roads, key=needed.__getitem__), args)
        # Timing chooses the road of --road auto only; a larger sample must fit in memory itself.
        if final or (told and (args.road != "auto" or 4 * close * EDGE_BYTES["exact"] > available)):
            return sample
        size = min(n, size * 2)


def road_memory(data, sample, road, args):
    """(close pairs, bytes) that `road` would hold, estimated from the sample: the exact road holds
    every close pair, the approximate one no more than its index measures; each costs what was
    measured at the peak of a run (EDGE_BYTES)."""
    n = len(data.items)
    close = sample.close_share * (n * (n - 1) // 2)
    if road == "approx":
        close = min(close, index_pairs(data, args))
    return close, close * EDGE_BYTES[road]


def refuse_memory(data, threshold, sample, road, args):
    """Ends the run in one line: the close pairs would not fit in the memory available (the sample's
    room, naming the limit that sets it), even on `road`. Where the threshold was given as a
    similarity (0.9 for 0.1), the line says which threshold that similarity asks for."""
    n, similarity = len(data.items), f"{1 - threshold:.2g}"
    close, needed = road_memory(data, sample, "exact", args)[0], road_memory(data, sample, road, args)[1]
    raise SystemExit(
        f"--threshold {threshold:g}: about {close:,.0f} pairs of the {n:,} {data.kind} are estimated closer than that "
        f"(from all pairs of {sample.items:,} of them), more than memory can hold: about {format_bytes(needed)} on "
        f"the {road} road, {format_bytes(sample.room[0])} available ({sample.room[1]}). The threshold is a distance, "
        f"1 - similarity: a smaller one joins fewer pairs" + (
            f" (--threshold {similarity} joins those of similarity above {1 - float(similarity):g})"
            if float(similarity) < threshold else ""))


def format_bytes(count):
    for unit, size in (("GB", 1e9), ("MB", 1e6), ("kB", 1e3)):
        if count >= size:
            return f"{count / size:,.{1 if unit == 'GB' else 0}f} {unit}"
    return f"{count:.0f} bytes"


def index_pairs(data, args):
    """Comparisons that the approximate road's index is expected to make: the pairs it proposes;
    where it measures with the dataset's own kernel, those its build and queries measure, about
    ten per item and step of their beams (measured on molecules: 700 to 1,300 per item for the
    build and 1,400 to 2,600 for the queries, from 2,000 to 8,000 items)."""
    n, k = len(data.items), query_k(data, args)
    if data.index_kernel is not None:
        return n * k
    return n * 10 * ((args.ef_construction or data.ef_construction) + (args.query_ef or 4 * k))


def approx_pairs(data, args):
    """Comparisons of the dataset's kernel that the approximate road is expected to make: every
    training item with every test item after the draw, and those of the index (index_pairs)."""
    n, ratio = len(data.items), args.test_ratio
    return ratio * (1 - ratio) * n * n + index_pairs(data, args)


def graph_of(data, threshold, args):
    """The graph of close pairs by the road asked for, or chosen by --road auto from a timed sample
    (timed_sample, which first refuses a threshold whose close pairs would not fit in memory): the
    exact road, unless all pairs are estimated to take over AUTO_EXACT_SECONDS and the approximate
    road, with its closing comparison, less, or unless the exact road's close pairs would not fit in
    memory and the approximate road's would."""
    sample = timed_sample(data, threshold, args)
    if args.road != "auto":
        return ROADS[args.road](data, threshold, args)
    n = len(data.items)
    exact, approx = sample.seconds_per_pair * (n * (n - 1) // 2), sample.seconds_per_pair * approx_pairs(data, args)
    text = f"all pairs estimated at {format_seconds(exact)} from a timed sample"
    if road_memory(data, sample, "exact", args)[1] > sample.room[0]:
        return approx_graph(data, threshold, args, f"auto: {text}, but their close pairs would not fit in memory")
    if exact <= AUTO_EXACT_SECONDS:
        return exact_graph(data, threshold, args, f"auto: {text}")
    if approx >= exact:
        return exact_graph(data, threshold, args, f"auto: {text}, the approximate road at no less")
    return approx_graph(data, threshold, args, f"auto: {text}, over {format_seconds(AUTO_EXACT_SECONDS)}; "
                                               f"the approximate road at about {format_seconds(approx)}")


def format_seconds(seconds):
    if seconds < 120:
        return f"{seconds:.1f} s"
    if seconds < 7200:
        return f"{seconds / 60:.0f} min"
    return f"{seconds / 3600:.1f} h"


# ---- clusters -------------------------------------------------------------------------------

def cluster_components(graph):
    return find_components(graph)


def cluster_communities(graph):
    # Leiden draws at random and takes no seed: save the labels (clusters.tsv) to repeat a split.
    return find_communities(graph)


CLUSTERINGS = {"components": cluster_components, "communities": cluster_communities}
MAX_LABEL = (1 << 64) - 1  # the library's cluster labels are 64-bit


def read_labels(path, data):
    """Labels saved by an earlier run (clusters.tsv), checked against the items. A byte-order mark
    and blank lines are skipped, as the item readers skip them."""
    labels = []
    try:
        with open(path, encoding="utf-8-sig") as f:
            for number, line in enumerate(f, 1):
                fields = line.rstrip("\r\n").split("\t")
                if (number == 1 and fields[0] == "id") or not line.strip():
                    continue
                try:
                    item, name, label = fields
                    item, label = int(item), int(label)
                except ValueError:
                    raise SystemExit(f"{path}:{number}: expected 'id<TAB>name<TAB>cluster' with whole numbers "
                                     f"for id and cluster") from None
                if not 0 <= label <= MAX_LABEL:
                    raise SystemExit(f"{path}:{number}: cluster {label} is out of range: clusters are whole "
                                     f"numbers from 0 to {MAX_LABEL} (give each noise item, as -1 marks it, a "
                                     f"cluster of its own)")
                if item != len(labels) or len(labels) >= len(data.names) or name != data.names[len(labels)]:
                    raise SystemExit(f"{path}:{number}: item {item} {name!r} does not match the input")
                labels.append(label)
    except UnicodeDecodeError:
        raise SystemExit(f"{path}: {text_fault(path)}") from None
    if len(labels) != len(data.names):
        raise SystemExit(f"{path}: {len(labels)} labels for {len(data.names)} items")
    return labels


# ---- the split --------------------------------------------------------------------------------

def draw_test_clusters(labels, ratio, seed, orders=16):
    """Whole clusters for the test side, as close to `ratio` of the items as a few seeded random
    orders of the clusters get. Each order is tried twice: taking every cluster that brings the
    side closer to the share, and taking every cluster that still fits below it, then the
    smallest one left where it brings the side closer (every cluster left is larger than the
    gap, so one more could only overshoot further). The first closest draw wins."""
    sizes = collections.Counter(labels)
    target, rng, best = ratio * len(labels), random.Random(seed), None
    for _ in range(orders):
        order = sorted(sizes)
        rng.shuffle(order)
        for fit in (False, True):
            count, chosen = 0, set()
            for label in order:
                after = count + sizes[label]
                if after <= target if fit else abs(after - target) < abs(count - target):
                    chosen.add(label)
                    count += sizes[label]
            left = [label for label in order if label not in chosen]
            if fit and left:
                smallest = min(left, key=sizes.__getitem__)
                if count + sizes[smallest] - target < target - count:
                    chosen.add(smallest)
                    count += sizes[smallest]
            if best is None or abs(count - target) < abs(best[0] - target):
                best = (count, chosen)
    return best[1]


def split(labels, store, ratio, seed):
    """(train, test): the test side holds the drawn clusters; a training item with an edge to a
    test item is dropped (with connected components no edge leaves a cluster)."""
    chosen = draw_test_clusters(labels, ratio, seed)
    on_test = bytearray(len(labels))
    test = [i for i, label in enumerate(labels) if label in chosen]
    for i in test:
        on_test[i] = 1
    dropped = set()
    for i, j, _ in store:
        if on_test[i] != on_test[j]:
            dropped.add(j if on_test[i] else i)
    return [i for i in range(len(labels)) if not on_test[i] and i not in dropped], test


def nearest_across(data, queries, references, args, label=None):
    """(nearest reference id, distance) for each query id among the reference ids (sorted), every
    pair measured as the exact road measures it, lower id first; a progress count with the time
    left under `label`. A symmetric kernel compares the lists in one call; another one goes pair
    by pair, each pair in its orientation."""
    shown = label is not None and not args.quiet
    if data.symmetric:
        rows = exact_nearest_neighbors(data.variant, [data.items[i] for i in queries],
                                       [data.items[j] for j in references], 1, args.threads, shown)
        return [(references[row[0][0]], row[0][1]) for row in rows]
    items = numpy.empty(len(data.items), dtype=object)
    for i, item in enumerate(data.items):  # element by element: a NumPy array would take an item apart
        items[i] = item
    queries, references = numpy.asarray(queries, dtype=numpy.int64), numpy.asarray(references, dtype=numpy.int64)
    nearest, start, per_call = [], 0, 1
    progress = Progress(label or "", len(queries) * len(references), not shown)
    while start < len(queries):
        part = queries[start:start + per_call]
        began = time.perf_counter()
        first, second = numpy.minimum.outer(part, references).ravel(), numpy.maximum.outer(part, references).ravel()
        distances = numpy.array(zip_kernel(data.variant, items[first].tolist(), items[second].tolist(), args.threads,
                                           False), dtype=numpy.float32).reshape(len(part), len(references))
        at = distances.argmin(axis=1)  # the first of equal distances: the lowest reference id
        nearest += zip(references[at].tolist(), distances[numpy.arange(len(part)), at].tolist())
        start += len(part)
        progress.update(start * len(references))
        # Calls of about a second (the progress count moves), of at most PAIR_BATCH pairs.
        per_call = max(1, min(PAIR_BATCH // len(references),
                              int(len(part) / max(time.perf_counter() - began, 1e-3)), 2 * len(part)))
    progress.finish(len(queries) * len(references))
    return nearest


def close_the_split(data, threshold, train, test, args):
    """Approximate road, after the draw: the training items closer than the threshold to a test
    item (close pairs the graph lacked), from comparing every training item with every test item,
    as the exact road measures each pair. Returns them, the pairs compared and the seconds taken."""
    if not train or not test:
        return set(), 0, 0.0
    start = time.perf_counter()
    nearest = nearest_across(data, train, test, args, "Comparing every training item with every test item: pairs")
    return {i for i, (_, d) in zip(train, nearest) if d < threshold}, len(train) * len(test), \
        time.perf_counter() - start


# ---- output ---------------------------------------------------------------------------------

def write_list(f, ids, names, labels=None):
    f.write("id\tname\tcluster\n" if labels is not None else "id\tname\n")
    for i in ids:
        f.write(f"{i}\t{names[i]}" + (f"\t{labels[i]}\n" if labels is not None else "\n"))


def write_skipped(f, skipped):
    f.write("where\twhy\n")
    for where, why in skipped:
        f.write(f"{where}\t{why}\n")


def write_outputs(out, writers):
    """Each file of `writers` ({name: function writing an open text file}) written in full to a
    temporary file in `out` (made and held by folder_held), then all renamed into place: a run that
    fails or is stopped while writing (a full disk, Ctrl-C, SIGTERM) leaves the files of an earlier
    run as they were and no temporary file, never some new and some old ones. A skipped.tsv of an
    earlier run that this one does not write is removed.

    The signals that end a run are held back meanwhile: one that comes while the files are written
    is answered after the file at hand, the temporary files removed first; one that comes during
    the renames is answered once they are done, so that the folder holds this run's split whole."""
    written = []
    with stops_held() as stopped:
        try:
            for name, write in writers.items():
                temporary = out / partial_name(name)
                written.append((temporary, out / name))
                with open(temporary, "w", encoding="utf-8") as f:
                    write(f)
                    f.flush()
                    os.fsync(f.fileno())
                if stopped:
                    raise Stopped(stopped[0])
        except BaseException:
            for temporary, _ in written:
                temporary.unlink(missing_ok=True)
            raise
        for temporary, final in written:
            os.replace(temporary, final)
        if "skipped.tsv" not in writers:
            (out / "skipped.tsv").unlink(missing_ok=True)
    if stopped:
        raise Stopped(stopped[0])


def partial_name(name):
    """The temporary file of the split's file `name` while this run writes it (PARTIAL_FILE)."""
    return f".{name}.{os.getpid()}.partial"


def share(count, total):
    return f"{count:>8}  {100.0 * count / total:5.1f}%" if total else f"{count:>8}"


def crossing_edges(store, train, test):
    """Edges that join the two sides: each is a pair closer than the threshold, i.e. leakage."""
    side = {i: 0 for i in train}
    side.update((i, 1) for i in test)
    return sum(1 for i, j, _ in store if i in side and j in side and side[i] != side[j])


def sampled_leaks(data, train, test, threshold, args):
    """Exact check of a random sample of test items against every training item: the sampled
    items that have a training item closer than the threshold, with their nearest such item.
    Each pair is measured as the exact road measures it, lower id first: the local aligner can
    give the other orientation another distance. After the approximate road's closing comparison
    a leak here is a fault of this script."""
    sample = random.Random(args.seed).sample(sorted(test), min(args.check_sample, len(test)))
    if not sample or not train:
        return sample, []
    nearest = nearest_across(data, sample, train, args)
    return sample, [(i, j, d) for i, (j, d) in zip(sample, nearest) if d < threshold]


# ---- main -----------------------------------------------------------------------------------

class OneLineParser(argparse.ArgumentParser):
    """Refuses a bad option in one line (the usage takes a screen: --help shows it)."""

    def error(self, message):
        self.exit(2, f"{self.prog}: error: {message} (--help lists the options)\n")


def parse_args(argv):
    p = OneLineParser(
        description="Split a dataset into train and test sets so that no test item has a training "
                    "item closer than the threshold (whole clusters of close items go to one side).",
        epilog="The kind is guessed from the input: a folder holds PDB files (.pdb, .ent, also .gz or .bz2), "
               ".fasta/.fa/.faa holds sequences, .csv/.tsv (with a 'smiles' column) or .smi holds molecules; "
               "otherwise a file starting with '>' is FASTA.")
    p.add_argument("input", type=input_argument,
                   help="FASTA file, CSV/SMI file of SMILES, or folder of PDB files; - reads standard input")
    p.add_argument("--kind", choices=KINDS, help="override the guessed kind of input")
    p.add_argument("--threshold", type=float,
                   help="distance (0 to 1) below which two items count as close (strictly below); "
                        "default 0.7 for sequences, 0.6 for molecules, 0.5 for structures")
    p.add_argument("--test-ratio", type=float, default=0.2,
                   help="share of the items for the test side, reached by drawing whole clusters (default 0.2)")
    p.add_argument("--clustering", choices=sorted(CLUSTERINGS), default="components",
                   help="connected components (reproducible) or Leiden communities (randomised); default components")
    p.add_argument("--clusters", type=path_argument, metavar="TSV",
                   help="reuse the cluster labels of an earlier run (its clusters.tsv) instead of clustering")
    p.add_argument("--road", choices=["auto", *sorted(ROADS)], default="auto",
                   help="how the graph of close pairs is built: exact compares every pair; approx builds an "
                        "HNSW index, far fewer comparisons but its graph varies from run to run, then compares "
                        "every training item with every test item; auto (default) takes exact unless all pairs "
                        f"are estimated to take over {AUTO_EXACT_SECONDS / 60:.0f} min and approx less")
    p.add_argument("--ef-construction", type=int,
                   help="approx: beam width of the index build; larger finds more close pairs, slower "
                        "(default 200 for sequences, 64 otherwise)")
    p.add_argument("--m", type=int,
                   help="approx: neighbours linked per item and layer of the index, 2*m on the bottom layer "
                        "(default 32 for sequences, 16 otherwise)")
    p.add_argument("--query-k", type=int, metavar="K",
                   help="approx: neighbours asked of the index for every item (default 256 for sequences, "
                        "32 otherwise)")
    p.add_argument("--query-ef", type=int, metavar="EF",
                   help="approx: beam width of those queries (default four times the neighbours asked)")
    p.add_argument("--cache-capacity", type=int, metavar="N",
                   help="approx: distances the index build caches for reuse, 0 for none (default 2000000 for "
                        "structures, 0 for molecules and sequences)")
    p.add_argument("--check-sample", type=int, default=300, metavar="N",
                   help="approx: test items checked once more against every training item after the closing "
                        "comparison (default 300, 0: none)")
    p.add_argument("--smiles-column", default="smiles", metavar="NAME",
                   help="molecules: the CSV/TSV column that holds the SMILES (default 'smiles', any case)")
    p.add_argument("--limit", type=int, metavar="N", help="use only the first N readable items")
    p.add_argument("--seed", type=int, default=0, help="seed of the draw of test clusters (default 0)")
    p.add_argument("--threads", type=int, default=0, help="worker threads, 0 for all processors (default)")
    p.add_argument("--out", type=path_argument, required=True,
                   help="folder for train.tsv, test.tsv, clusters.tsv (and skipped.tsv)")
    p.add_argument("--quiet", action="store_true", help="no progress bar")
    args = p.parse_args(argv)
    if not args.input.exists():
        p.error(f"{shown(args.input)}: no such file or folder")
    if not args.input.is_dir() and (args.kind == "structures" or (
            args.kind is None and base_suffix(args.input) in STRUCTURE_SUFFIXES)):
        p.error(f"{shown(args.input)}: structures are read from a folder of PDB files, not from a single file")
    if args.kind in ("sequences", "molecules") and args.input.is_dir():
        p.error(f"{shown(args.input)}: a folder, but {args.kind} are read from a file (a folder holds structures)")
    if fault := out_fault(args.out):
        p.error(f"--out {shown(args.out)}: {fault}")
    if replaced := output_at(args.input, args.out):
        p.error(f"{shown(args.input)}: the input is {replaced} of --out {shown(args.out)}, which the split would "
                f"{'replace or remove' if replaced == 'skipped.tsv' else 'replace'}: give another --out, or move the "
                f"input")
    if args.clusters is not None and not args.clusters.is_file():
        p.error(f"--clusters {shown(args.clusters)}: " + ("a folder, not" if args.clusters.is_dir() else "no such")
                + " file")
    if not 0.0 <= args.test_ratio <= 1.0:
        p.error("--test-ratio must lie between 0 and 1")
    if args.threshold is not None and not args.threshold <= 1.0:
        p.error("--threshold must lie between 0 and 1: it is a distance (1 - similarity), not a percentage")
    if args.threshold is not None and not numpy.float32(args.threshold) > 0.0:
        p.error("--threshold must be above 0: a pair is close when its distance is strictly below the threshold, "
                "so 0 joins none, not even identical items (the smallest useful one is just above 0, such as 0.001)")
    if args.seed < 0 or args.threads < 0 or args.check_sample < 0 or (args.cache_capacity or 0) < 0:
        p.error("--seed, --threads, --check-sample and --cache-capacity must not be negative")
    counts = (args.ef_construction, args.m, args.query_k, args.query_ef, args.limit)
    if min((x for x in counts if x is not None), default=1) < 1:
        p.error("--ef-construction, --m, --query-k, --query-ef and --limit must be at least 1")
    if max(x or 0 for x in (args.threads, args.m, args.query_k, args.query_ef, args.ef_construction,
                            args.cache_capacity)) > MAX_COUNT:
        p.error(f"--threads, --m, --query-k, --query-ef, --ef-construction and --cache-capacity must be at most "
                f"{MAX_COUNT}")
    return args


def path_argument(text):
    if not text:
        raise argparse.ArgumentTypeError("an empty path (an unset variable?)")
    return pathlib.Path(text)


def input_argument(text):
    return pathlib.Path("/dev/stdin") if text == "-" else path_argument(text)


def out_fault(out):
    """What keeps the split from being written into the folder `out` (made when missing), found
    before any work: None when nothing does."""
    folder = next(p for p in (out, *out.absolute().parents) if os.path.lexists(p))
    if not folder.exists():
        return (f"{'a link' if folder == out else f'{shown(folder)} is a link'} to a missing folder "
                f"({shown(os.readlink(folder))}): make that folder, or give another --out")
    if not folder.is_dir():
        return "a file, not a folder" if folder == out else f"{folder} is a file, not a folder"
    try:
        with tempfile.TemporaryFile(dir=folder):  # no name in the folder: nothing is left there
            pass
    except OSError as e:
        return f"cannot write into {folder} ({e.strerror or e})"
    return None


def output_at(path, out):
    """The name of the split's file in `out` that is the file `path` (a link to it too), or None."""
    try:
        status = os.stat(path)
    except OSError:
        return None
    for name in OUTPUT_FILES:
        with contextlib.suppress(OSError):
            if os.path.samestat(status, os.stat(out / name)):
                return name
    return None


@contextlib.contextmanager
def folder_held(out):
    """The folder `out`, made if missing, held for this run inside the block: a second run into it
    is refused in one line meanwhile, so that the folder always holds one run's split whole. The
    hold is a lock on the folder (no file) that the system releases when the process ends however
    it ends, killed too. Holding it, the run knows that no other run writes there: temporary files
    of the split left by a run killed outright (PARTIAL_FILE) are removed. The folders made here
    that are still empty at the end (the run failed before writing) are removed; a folder that was
    there before the run never is."""
    while True:
        made = make_folders(out)
        try:
            held = os.open(out, os.O_RDONLY | os.O_DIRECTORY)
        except OSError as e:
            raise SystemExit(f"--out {shown(out)}: {e.strerror or e}") from None
        try:
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            os.close(held)
            raise SystemExit(f"--out {shown(out)}: another run is writing its split into this folder; give each run "
                             f"a folder of its own, or wait for that run to end") from None
        except OSError:
            pass  # a file system that locks no folder (some network ones): the run goes on unheld
        status = os.fstat(held)
        if (status.st_dev, status.st_ino) == folder_id(out):
            break
        os.close(held)  # the folder was removed meanwhile by a run that failed: made again
    try:
        for name in os.listdir(held):
            if PARTIAL_FILE.fullmatch(name):
                with contextlib.suppress(OSError):
                    os.unlink(name, dir_fd=held)
        yield
    finally:
        for folder in reversed(made):
            try:
                folder.rmdir()
            except OSError:
                break
        os.close(held)


def make_folders(out):
    """Makes the folder `out` and each missing one on the way to it, one at a time (nd/../here makes
    nd only where here exists); returns those made, outermost first."""
    made = []
    for depth in range(1, len(out.parts) + 1):
        folder = pathlib.Path(*out.parts[:depth])
        try:
            folder.mkdir()
        except FileExistsError:
            continue
        except OSError as e:
            raise SystemExit(f"--out {shown(out)}: {shown(folder)}: {e.strerror or e}") from None
        made.append(folder)
    return made


def threshold_of(data, threshold):
    """The threshold as the library compares it: narrowed to single precision, like the distances
    (compared with the double 0.7, a distance of 0.699999988 would be close here only)."""
    return float(numpy.float32(data.default_threshold if threshold is None else threshold))


def load(args):
    """The dataset, read once (a pipe or device through a copy); an input that cannot be read, or
    holds no readable item, ends the run with one line naming the file and what is wrong (the line,
    the faults of the first items)."""
    with contextlib.ExitStack() as copy:
        source = args.input
        try:
            if is_stream(source):
                source = fd_path(copy.enter_context(read_once(source)))
            kind = args.kind or guess_kind(source, args.input)
            data = LOADERS[kind](source, args)
        except (OSError, EOFError, UnicodeDecodeError, zlib.error) as e:
            raise SystemExit(f"{shown(args.input)}: {read_fault(source, e)}") from None
    if not data.items:
        found = [f"{where}: {why}" for where, why in data.skipped[:3]] + (["..."] if len(data.skipped) > 3 else [])
        if data.other_files:
            found.append(f"{data.other_files} other files found; structures are read from files ending in "
                         f"{STRUCTURE_FILES}")
        raise SystemExit(f"{shown(args.input)}: no readable {kind} found" + (f" ({'; '.join(found)})" if found else ""))
    return kind, data


def is_stream(path):
    """A pipe or device (/dev/stdin, <(...)): read once, as it comes."""
    return not (path.is_dir() or path.is_file())


def read_fault(path, error):
    if isinstance(error, UnicodeDecodeError) or "UTF-8" in str(error):  # read_fasta's words
        try:
            return text_fault(path)
        except (OSError, EOFError, zlib.error):
            pass
    if isinstance(error, EOFError):
        return "the compressed data ends early (a cut or damaged file)"
    if isinstance(error, zlib.error):
        return f"damaged compressed data ({error})"
    return (error.strerror if isinstance(error, OSError) else None) or str(error)


def repeat_command(args):
    """The command that draws this split again: the options that decide it (input, kind, limit,
    threshold, test share, SMILES column), the labels saved in clusters.tsv and the seed. Numbers
    are written as they read back, to the last digit (a test share rounded could draw another
    split); a path or value that starts with '-' is never read as an option (./-x.fasta)."""
    def shortest(path):
        with contextlib.suppress(ValueError):
            return path_word(pathlib.Path(path).relative_to(pathlib.Path.cwd()))
        return str(path)

    def path_word(path):
        return "./" + str(path) if str(path).startswith("-") else str(path)

    words = [shortest(sys.executable), shortest(__file__), path_word(args.input)]
    for option, value in (("--kind", args.kind), ("--limit", args.limit), ("--threshold", args.threshold),
                          ("--smiles-column", args.smiles_column if args.smiles_column != "smiles" else None)):
        if value is not None:
            words += [f"{option}={value}"] if str(value).startswith("-") else [option, str(value)]
    words += ["--test-ratio", repr(args.test_ratio), "--clusters", path_word(args.out / "clusters.tsv"),
              "--seed", str(args.seed), "--out", path_word(args.out)]
    return " ".join(map(shell_word, words))


def main(argv=None):
    args = parse_args(argv)
    args.threads = library_threads(args)
    with folder_held(args.out):
        return make_split(args)


def make_split(args):
    kind, data = load(args)
    n = len(data.items)
    labels = read_labels(args.clusters, data) if args.clusters else None
    threshold = threshold_of(data, args.threshold)

    graph = graph_of(data, threshold, args)
    store = graph.store
    if labels is not None:
        how = f"read from {shown(args.clusters)}"
    else:
        labels, how = CLUSTERINGS[args.clustering](store.graph(INWeightType.Distance)), args.clustering
    train, test = split(labels, store, args.test_ratio, args.seed)
    closed, compared, closing_seconds = set(), 0, 0.0
    if graph.road == "approx":
        closed, compared, closing_seconds = close_the_split(data, threshold, train, test, args)
        train = [i for i in train if i not in closed]
    leaks = crossing_edges(store, train, test)
    sample, sample_leaks = sampled_leaks(data, train, test, threshold, args) if graph.road == "approx" else ([], [])

    writers = {"train.tsv": lambda f: write_list(f, train, data.names),
               "test.tsv": lambda f: write_list(f, test, data.names),
               "clusters.tsv": lambda f: write_list(f, range(n), data.names, labels)}
    if data.skipped:
        writers["skipped.tsv"] = lambda f: write_skipped(f, data.skipped)
    sizes = collections.Counter(labels)
    _, largest = largest_cluster(labels)
    singletons = sum(1 for size in sizes.values() if size == 1)
    n_dropped = n - len(train) - len(test)
    try:
        write_outputs(args.out, writers)
    except OSError as e:
        raise SystemExit(f"--out {shown(args.out)}: the split could not be written ({e.strerror or e}); the files of "
                         f"an earlier run there are as they were") from None

    summary = []
    say = summary.append
    say(f"{shown(args.input)} ({kind})")
    say(f"  distance   {data.distance}")
    say(f"  items      {n:>8}" + (f"  ({len(data.skipped)} skipped, listed in {shown(args.out / 'skipped.tsv')})"
                                   if data.skipped else ""))
    for where, why in data.skipped[:3]:
        say(f"             skipped {where}: {why}")
    for note in data.notes:
        say(f"             {note}")
    if data.other_files:
        say(f"             {data.other_files} other files in the folder not read (not {STRUCTURE_FILES})")
    say(f"  road       {graph.road:>8}  ({graph.why})")
    say(f"  edges      {len(store):>8}  pairs closer than {threshold:g}"
        + (" found by the index" if graph.road == "approx" else ""))
    say(f"  clusters   {len(sizes):>8}  {how}, largest {largest} items, {singletons} single items")
    say(f"  train      {share(len(train), n)}")
    say(f"  test       {share(len(test), n)}  (asked {100.0 * args.test_ratio:g}% of the items, seed {args.seed})")
    say(f"  dropped    {share(n_dropped, n)}  (training items with a close item on the test side"
        + (f"; {len(closed)} of them found only by the closing comparison" if graph.road == "approx" else "") + ")")
    if graph.road == "approx":
        say(f"  closing    every training item compared with every test item: {compared:,} pairs in "
            f"{format_seconds(closing_seconds)}")
        if args.check_sample:
            say(f"  checked    {len(sample_leaks)} of {len(sample)} random test items have a training item closer "
                f"than {threshold:g} (exact check against all {len(train)} training items)")
        else:
            say("  checked    no test item checked once more against every training item (--check-sample 0)")
        for i, j, d in sample_leaks[:3]:
            say(f"             test {i} {data.names[i]} ~ train {j} {data.names[j]}: distance {d:.3f}")
    if leaks or sample_leaks:
        say("  leakage    " + (f"{leaks} EDGES JOIN TRAIN AND TEST" if leaks else
                               f"{len(sample_leaks)} CHECKED TEST ITEMS HAVE A TRAINING ITEM CLOSER THAN "
                               f"{threshold:g}"))
    else:
        say("  leakage    none: no edge joins train and test"
            + (", and no training item is closer than the threshold to a test item" if graph.road == "approx"
               else ""))
    say(f"  written    {shown(args.out / 'train.tsv')}, test.tsv, clusters.tsv"
        + (", skipped.tsv" if data.skipped else ""))
    warn_about_shares(say, args, n, train, test, largest)
    if not args.clusters and (graph.road == "approx" or args.clustering == "communities"):
        why = "the approximate graph varies from run to run (the index is built in parallel)" \
            if graph.road == "approx" else "communities are drawn at random"
        again = " (the input was a stream, read once: give the same data again)" if is_stream(args.input) else ""
        say(f"  repeat     {why}; this draws the same split again{again}: {repeat_command(args)}")
    print_summary(summary, args.out)
    if leaks or sample_leaks:
        print(f"{shown(args.input)}: the split leaks: "
              + (f"{leaks} close pairs join train and test" if leaks else
                 f"{len(sample_leaks)} of {len(sample)} sampled test items have a training item closer than "
                 f"{threshold:g} after every training item was compared with every test item: a fault of this "
                 f"script"), file=sys.stderr)
        return 1
    return 0


def warn_about_shares(say, args, n, train, test, largest):
    """Say when the clusters kept the test share far from the asked one (where a count of items
    closer to it was possible), or left a side empty."""
    target = args.test_ratio * n
    if abs(len(test) - target) > 0.5 and abs(len(test) / n - args.test_ratio) > 0.03:
        hint = "" if args.clusters else "; a stricter (smaller) --threshold" + (
            "" if args.clustering == "communities" else " or --clustering communities") + " gives smaller clusters"
        say(f"  note       no draw of whole clusters came closer to {100.0 * args.test_ratio:g}% of the items (the "
            f"largest cluster holds {100.0 * largest / n:.1f}%){hint}")
    if not train or not test:
        say(f"  warning    the {'training' if not train else 'test'} side is empty")


def print_summary(lines, out):
    """The summary on standard output, after the split is written. Characters that the output's
    encoding cannot show are escaped (\\xe9), as names are. A summary that cannot be printed (a full
    disk, standard output closed) ends the run in one line on standard error, the split written; a
    reader that stops early (| head) ends it quietly (command())."""
    try:
        if sys.stdout is None:
            raise OSError(errno.EBADF, "standard output is closed")
        if hasattr(sys.stdout, "reconfigure"):
            sys.stdout.reconfigure(errors="backslashreplace")
        sys.stdout.write("".join(line + "\n" for line in lines))
        sys.stdout.flush()
    except BrokenPipeError:
        raise
    except OSError as e:
        summary_lost()
        raise SystemExit(f"the summary could not be printed to standard output ({e.strerror or e}); the split is "
                         f"written in --out {shown(out)}") from None


def summary_lost():
    """Output still buffered for a standard output that failed is dropped, not written again at exit."""
    with contextlib.suppress(OSError):
        os.dup2(os.open(os.devnull, os.O_WRONLY), 1)


if __name__ == "__main__":
    sys.exit(command())
