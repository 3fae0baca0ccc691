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
so that is the whole check. On the approximate road the index is also asked for the close
items of every item before clustering and of every test item after the draw, and a random
sample of test items (--check-sample) is compared exactly with every training item; a
sampled test item with a training item closer than the threshold makes the script exit
with status 1.

    python examples/split_dataset.py proteins.fasta --out split/
    python examples/split_dataset.py molecules.csv --threshold 0.6 --out split/
    python examples/split_dataset.py pdb_folder/ --clustering communities --out split/
    python examples/split_dataset.py moses_test.csv.gz --limit 100000 --out split/
"""

import argparse
import bz2
import collections
import collections.abc
import csv
import gzip
import itertools
import multiprocessing
import os
import pathlib
import random
import sys
import tempfile
import time
from dataclasses import dataclass, field

import numpy

from morva.core import (EdgeStore, HNSWState, INWeightType, exact_edges, exact_nearest_neighbors, find_communities,
                        find_components)
from morva.kernels import KernelVariant, zip_kernel
from morva.utils import BitFingerprint, PdbStructure, largest_cluster, read_fasta

KINDS = ("sequences", "molecules", "structures")
SEQUENCE_SUFFIXES = {".fasta", ".fa", ".faa", ".fas", ".fna", ".seq"}
MOLECULE_SUFFIXES = {".csv", ".tsv", ".smi", ".smiles"}
STRUCTURE_SUFFIXES = {".pdb", ".ent"}
COMPRESSED_SUFFIXES = {".gz": gzip.open, ".bz2": bz2.open}
NAME_COLUMNS = ("id", "name", "compound id", "compound_id", "mol_id", "title")

# --road auto takes the exact road unless comparing all pairs is estimated to take longer.
AUTO_EXACT_SECONDS = 600.0
# Molecules are parsed and fingerprinted in worker processes from this many rows on.
PARALLEL_ROWS = 5000
MOLECULE_CHUNK = 1000
# The approximate road asks the index for this many times more neighbours of each test item than
# it did of each item for the graph: a close pair the graph lacks is found before the split is
# written, at the cost of a fifth of the items.
TEST_QUERY_FACTOR = 8
TEST_QUERY_SHARE = 1 / 8
# Where comparing every training item with every test item is estimated to take at most this
# long, the approximate road does that instead (for a kernel that is symmetric).
EXACT_DROP_SECONDS = 60.0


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

    def add(self, name, item):
        self.names.append(" ".join(str(name).split()) or f"item{len(self.names)}")
        self.items.append(item)


class Progress:
    """A one-line count on standard error while a long read runs (only on a terminal)."""

    def __init__(self, label, total, quiet):
        self.label, self.total = label, total
        self.shown = not quiet and sys.stderr.isatty()
        self.last = 0.0

    def update(self, done, force=False):
        if self.shown and (force or time.monotonic() - self.last > 0.1):
            self.last = time.monotonic()
            total = f"/{self.total}" if self.total else ""
            print(f"\r{self.label} {done}{total}", end="", file=sys.stderr, flush=True)

    def finish(self, done):
        if self.shown:
            self.update(done, force=True)
            print(file=sys.stderr)


# ---- reading the input, one function per kind ---------------------------------------------

def base_suffix(path):
    """The suffix that tells the format, under a .gz or .bz2 one."""
    suffixes = [s.lower() for s in path.suffixes]
    if suffixes and suffixes[-1] in COMPRESSED_SUFFIXES:
        suffixes.pop()
    return suffixes[-1] if suffixes else ""


def open_text(path):
    """The file as text; a leading byte-order mark (as spreadsheet programs write) is skipped."""
    opener = COMPRESSED_SUFFIXES.get(path.suffix.lower())
    return opener(path, "rt", encoding="utf-8-sig") if opener else open(path, encoding="utf-8-sig", newline="")


def guess_kind(path):
    if path.is_dir():
        return "structures"
    suffix = base_suffix(path)
    if suffix in SEQUENCE_SUFFIXES:
        return "sequences"
    if suffix in MOLECULE_SUFFIXES:
        return "molecules"
    with open_text(path) as f:
        first = next((line.strip() for line in f if line.strip()), "")
    return "sequences" if first.startswith(">") else "molecules"


def load_sequences(path, args):
    data = Dataset("sequences", KernelVariant.AlignmentLocal,
                   "1 - identity of the local alignment (Smith-Waterman, BLOSUM62)", 0.7, limit=args.limit,
                   cache_capacity=0, index_kernel=IndexKernel(KernelVariant.TanimotoBit, kmer_fingerprints),
                   ef_construction=200, m=32, query_k=256)
    if path.suffix.lower() in COMPRESSED_SUFFIXES and path.suffix not in COMPRESSED_SUFFIXES:
        # read_fasta decompresses a name ending in .gz or .bz2 itself; another spelling (.GZ)
        # gets a decompressed copy.
        with open_text(path) as f, tempfile.NamedTemporaryFile("w", suffix=".fasta", encoding="utf-8") as tmp:
            tmp.write(f.read())
            tmp.flush()
            records = read_fasta(tmp.name)
    else:
        records = read_fasta(str(path))
    for number, (header, seq) in enumerate(records, 1):
        if data.full():
            break
        name = header.split()[0] if header.split() else f"record{number}"
        if not seq:
            data.skipped.append((f"record {number} ({name})", "empty sequence"))
            continue
        data.add(name, seq)
    return data


def find_column(header, wanted, path):
    """The position of column `wanted` (any case) in a header row, or exit naming the columns."""
    names = [h.strip().lower() for h in header]
    if wanted.lower() not in names:
        raise SystemExit(f"{path}: the first line names no {wanted!r} column (--smiles-column names another): "
                         f"{header if header else 'empty file'}")
    return names.index(wanted.lower())


def molecule_rows(path, smiles_column="smiles"):
    """(line number, SMILES, name or None) of every data row of a CSV, TSV or SMILES file."""
    with open_text(path) as f:
        if base_suffix(path) in (".csv", ".tsv"):
            rows = csv.reader(f, delimiter="\t" if base_suffix(path) == ".tsv" else ",")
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
        # .smi: "SMILES [name]" per line; a first line "SMILES ..." is a header.
        for number, line in enumerate(f, 1):
            fields = line.split(maxsplit=1)
            if not fields or (number == 1 and fields[0].lower() == "smiles"):
                continue
            yield number, fields[0], fields[1].strip() if len(fields) > 1 else None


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
        mol = Chem.MolFromSmiles(row[1]) if row[1] else None
        out.append((row, None if mol is None else generator.GetFingerprint(mol).ToBinary()))
    return out


def batches(iterable, size):
    """Lists of `size` consecutive elements (the last one shorter)."""
    iterator = iter(iterable)
    while batch := list(itertools.islice(iterator, size)):
        yield batch


def ordered_map(pool, function, inputs, ahead):
    """function(x) for each input, in input order, computed by the pool with at most `ahead`
    inputs read ahead (the input is not read to its end when the caller stops early)."""
    pending = collections.deque()
    for x in inputs:
        pending.append(pool.apply_async(function, (x,)))
        if len(pending) >= ahead:
            yield pending.popleft().get()
    while pending:
        yield pending.popleft().get()


def load_molecules(path, args):
    try:
        from rdkit import DataStructs
    except ImportError:
        raise SystemExit("molecules need RDKit: pip install rdkit (or install morva with its 'examples' extra)")

    data = Dataset("molecules", KernelVariant.TanimotoBit,
                   "1 - Tanimoto similarity of Morgan fingerprints (radius 2, 2048 bits)", 0.6, limit=args.limit,
                   cache_capacity=0, symmetric=True)
    rows = molecule_rows(path, args.smiles_column)
    head = list(itertools.islice(rows, PARALLEL_ROWS))
    chunks = batches(itertools.chain(head, rows), MOLECULE_CHUNK)
    workers = min(args.threads or os.cpu_count() or 1, os.cpu_count() or 1)
    pool = None
    if len(head) == PARALLEL_ROWS and workers > 1 and (args.limit is None or args.limit > PARALLEL_ROWS):
        # A large input is parsed and fingerprinted in worker processes (spawned, so that no
        # thread of this process is copied into them).
        pool = multiprocessing.get_context("spawn").Pool(workers)
    progress = Progress("Reading molecules", None, args.quiet)
    try:
        results = map(fingerprint_rows, chunks) if pool is None else ordered_map(pool, fingerprint_rows, chunks,
                                                                                  4 * workers)
        for chunk in results:
            for (number, smiles, name), binary in chunk:
                if data.full():
                    break
                if binary is None:
                    data.skipped.append((f"line {number}", f"unreadable SMILES {smiles!r}"))
                    continue
                data.add(name or smiles, BitFingerprint(DataStructs.ExplicitBitVect(binary)))
            progress.update(len(data.items))
            if data.full():
                break
    finally:
        if pool is not None:
            pool.terminate()
    progress.finish(len(data.items))
    return data


def structure_name(folder, path):
    name = str(path.relative_to(folder))
    while pathlib.PurePath(name).suffix.lower() in COMPRESSED_SUFFIXES or pathlib.PurePath(name).suffix.lower() in STRUCTURE_SUFFIXES:
        name = name[: -len(pathlib.PurePath(name).suffix)]
    return name


def load_structures(folder, args):
    data = Dataset("structures", KernelVariant.Structure, "1 - TM-score (TM-align, first chain of each file)", 0.5,
                   limit=args.limit)
    if not folder.is_dir():
        raise SystemExit(f"{folder}: structures are read from a folder of PDB files")
    paths = sorted(p for p in folder.rglob("*") if p.is_file() and base_suffix(p) in STRUCTURE_SUFFIXES)
    progress = Progress("Reading structures", len(paths), args.quiet)
    for number, path in enumerate(paths, 1):
        if data.full():
            break
        try:
            item = PdbStructure(str(path))
        except RuntimeError as e:  # missing chain, fewer than 3 residues, damaged file
            data.skipped.append((str(path.relative_to(folder)), str(e)))
            continue
        data.add(structure_name(folder, path), item)
        progress.update(number)
    progress.finish(len(paths))
    return data


LOADERS = {"sequences": load_sequences, "molecules": load_molecules, "structures": load_structures}


# ---- the graph of close pairs, one function per road ----------------------------------------

@dataclass
class Graph:
    """The close pairs of a road, and what the approximate road keeps to check the split."""

    store: EdgeStore
    road: str
    why: str  # why this road was taken
    pair_seconds: float = None  # approximate road: what one comparison costs, from a timed sample
    index: object = None  # the approximate road's HNSWState
    indexed: list = None  # the items it indexes
    measured: object = None  # PairDistances: the pairs measured with the dataset's kernel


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

    def below(self, keys, threshold):
        """The measured keys among `keys` whose distance is below the threshold."""
        at, found = self.find(keys)
        keys, at = keys[found], at[found]
        return keys[self.distances[at] < threshold]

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


def approx_graph(data, threshold, args, why="asked for", pair_seconds=None):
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
    if pair_seconds is None:
        pair_seconds = seconds_per_pair(data, threshold, args)
    return Graph(EdgeStore(n, measured.edges(threshold)), "approx", why, pair_seconds, state, indexed, measured)


def query_k(data, args):
    return args.query_k or data.query_k


ROADS = {"exact": exact_graph, "approx": approx_graph}


def seconds_per_pair(data, threshold, args):
    """Seconds that comparing a pair takes here, from timing all pairs of a random sample of
    items (grown until the sample takes a measurable time)."""
    n = len(data.items)
    rng = random.Random(args.seed)
    size = min(n, 64)
    while True:
        sample = [data.items[i] for i in rng.sample(range(n), size)]
        start = time.perf_counter()
        exact_edges(data.variant, sample, threshold, args.threads, False)
        seconds = time.perf_counter() - start
        pairs = size * (size - 1) // 2
        if size == n or seconds >= 0.5:
            return seconds / max(pairs, 1)
        size = min(n, size * 2)


def auto_graph(data, threshold, args):
    pair_seconds = seconds_per_pair(data, threshold, args)
    estimate = pair_seconds * (len(data.items) * (len(data.items) - 1) // 2)
    text = f"all pairs estimated at {format_seconds(estimate)} from a timed sample"
    if estimate <= AUTO_EXACT_SECONDS:
        return exact_graph(data, threshold, args, f"auto: {text}")
    return approx_graph(data, threshold, args, f"auto: {text}, over {format_seconds(AUTO_EXACT_SECONDS)}",
                        pair_seconds)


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


def read_labels(path, data):
    """Labels saved by an earlier run (clusters.tsv), checked against the items."""
    labels = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            fields = line.rstrip("\n").split("\t")
            if number == 1 and fields[0] == "id":
                continue
            if len(fields) != 3:
                raise SystemExit(f"{path}:{number}: expected 'id<TAB>name<TAB>cluster'")
            item, name, label = fields
            if int(item) != len(labels) or len(labels) >= len(data.names) or name != data.names[len(labels)]:
                raise SystemExit(f"{path}:{number}: item {item} {name!r} does not match the input")
            labels.append(int(label))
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


def drop_close_to_test(graph, data, threshold, train, test, args):
    """Approximate road: the training items closer than the threshold to a test item (close pairs
    the graph lacked), and how they were found. Where the kernel is symmetric and comparing every
    training item with every test item is estimated to take at most EXACT_DROP_SECONDS (molecules:
    a Tanimoto costs about a nanosecond), that comparison finds all of them; else the index does."""
    if not train or not test:
        return set(), "none to look for"
    if data.symmetric and graph.pair_seconds * len(train) * len(test) <= EXACT_DROP_SECONDS:
        nearest = exact_nearest_neighbors(data.variant, [data.items[i] for i in train],
                                          [data.items[i] for i in test], 1, args.threads, not args.quiet)
        return {i for i, row in zip(train, nearest) if row and row[0][1] < threshold}, \
            "found by comparing every training item with every test item"
    return drop_found_by_index(graph, data, threshold, train, test, args), "found by querying the index"


def drop_found_by_index(graph, data, threshold, train, test, args):
    """Approximate road: the training items that the index finds closer than the threshold to a
    test item (a close pair the graph lacked). The index is asked for TEST_QUERY_FACTOR times as
    many neighbours of each test item as it was for the graph (with the k-mer index of sequences,
    at least TEST_QUERY_SHARE of the items)."""
    n, own = len(data.items), data.index_kernel is None
    on_train = numpy.zeros(n, dtype=bool)
    on_train[train] = True
    k = TEST_QUERY_FACTOR * query_k(data, args)
    if not own:  # the k-mers rank some close pairs far down: look deeper in larger datasets
        k = max(k, int(TEST_QUERY_SHARE * n))
    keys, distances = neighbour_pairs(graph.index, graph.indexed, test, k, args, threshold if own else None)
    crossing = on_train[keys // n] != on_train[keys % n]
    keys, distances = keys[crossing], distances[crossing]
    graph.measured.measure(data, keys, distances if own and data.symmetric else None, args)
    close = graph.measured.below(numpy.unique(keys), threshold)
    ends = numpy.where(on_train[close // n], close // n, close % n)
    return set(ends.tolist())


# ---- output ---------------------------------------------------------------------------------

def write_list(path, ids, names, labels=None):
    with open(path, "w", encoding="utf-8") as f:
        f.write("id\tname\tcluster\n" if labels is not None else "id\tname\n")
        for i in ids:
            f.write(f"{i}\t{names[i]}" + (f"\t{labels[i]}\n" if labels is not None else "\n"))


def write_skipped(path, skipped):
    with open(path, "w", encoding="utf-8") as f:
        f.write("where\twhy\n")
        for where, why in skipped:
            f.write(f"{where}\t{' '.join(why.split())}\n")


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
    give the other orientation another distance."""
    sample = random.Random(args.seed).sample(sorted(test), min(args.check_sample, len(test)))
    if not sample or not train:
        return sample, []
    if data.symmetric:
        rows = exact_nearest_neighbors(data.variant, [data.items[i] for i in sample],
                                       [data.items[i] for i in train], 1, args.threads, False)
        nearest = [(train[row[0][0]], row[0][1]) for row in rows]
    else:
        nearest = []
        for i in sample:
            pairs = [(i, j) if i < j else (j, i) for j in train]
            distances = zip_kernel(data.variant, [data.items[a] for a, _ in pairs], [data.items[b] for _, b in pairs],
                                   args.threads, False)
            at = min(range(len(train)), key=distances.__getitem__)
            nearest.append((train[at], distances[at]))
    return sample, [(i, j, d) for i, (j, d) in zip(sample, nearest) if d < threshold]


# ---- main -----------------------------------------------------------------------------------

def parse_args(argv):
    p = argparse.ArgumentParser(
        description="Split a dataset into train and test sets so that no test item has a training "
                    "item closer than the threshold (whole clusters of close items go to one side).",
        epilog="The kind is guessed from the input: a folder holds PDB files (.pdb, .ent, also .gz or .bz2), "
               ".fasta/.fa/.faa holds sequences, .csv/.tsv (with a 'smiles' column) or .smi holds molecules; "
               "otherwise a file starting with '>' is FASTA.")
    p.add_argument("input", type=pathlib.Path, help="FASTA file, CSV/SMI file of SMILES, or folder of PDB files")
    p.add_argument("--kind", choices=KINDS, help="override the guessed kind of input")
    p.add_argument("--threshold", type=float,
                   help="distance (0 to 1) below which two items count as close (strictly below); "
                        "default 0.7 for sequences, 0.6 for molecules, 0.5 for structures")
    p.add_argument("--test-ratio", type=float, default=0.2,
                   help="share of the items for the test side, reached by drawing whole clusters (default 0.2)")
    p.add_argument("--clustering", choices=sorted(CLUSTERINGS), default="components",
                   help="connected components (reproducible) or Leiden communities (randomised); default components")
    p.add_argument("--clusters", type=pathlib.Path, metavar="TSV",
                   help="reuse the cluster labels of an earlier run (its clusters.tsv) instead of clustering")
    p.add_argument("--road", choices=["auto", *sorted(ROADS)], default="auto",
                   help="how the graph of close pairs is built: exact compares every pair; approx builds an "
                        "HNSW index, far fewer comparisons but its graph varies from run to run; auto (default) "
                        f"takes exact unless all pairs are estimated to take over {AUTO_EXACT_SECONDS / 60:.0f} min")
    p.add_argument("--ef-construction", type=int,
                   help="approx: beam width of the index build; larger finds more close pairs, slower "
                        "(default 200 for sequences, 64 otherwise)")
    p.add_argument("--m", type=int,
                   help="approx: neighbours linked per item and layer of the index, 2*m on the bottom layer "
                        "(default 32 for sequences, 16 otherwise)")
    p.add_argument("--query-k", type=int, metavar="K",
                   help="approx: neighbours asked of the index for every item, and eight times as many for every "
                        "test item, for sequences at least an eighth of the items (default 256 for sequences, "
                        "32 otherwise)")
    p.add_argument("--query-ef", type=int, metavar="EF",
                   help="approx: beam width of those queries (default four times the neighbours asked)")
    p.add_argument("--cache-capacity", type=int, metavar="N",
                   help="approx: distances the index build caches for reuse, 0 for none (default 2000000 for "
                        "structures, 0 for molecules and sequences)")
    p.add_argument("--check-sample", type=int, default=300, metavar="N",
                   help="approx: test items checked exactly against every training item (default 300, 0: none)")
    p.add_argument("--smiles-column", default="smiles", metavar="NAME",
                   help="molecules: the CSV/TSV column that holds the SMILES (default 'smiles', any case)")
    p.add_argument("--limit", type=int, metavar="N", help="use only the first N readable items")
    p.add_argument("--seed", type=int, default=0, help="seed of the draw of test clusters (default 0)")
    p.add_argument("--threads", type=int, default=0, help="worker threads, 0 for all processors (default)")
    p.add_argument("--out", type=pathlib.Path, required=True,
                   help="folder for train.tsv, test.tsv, clusters.tsv (and skipped.tsv)")
    p.add_argument("--quiet", action="store_true", help="no progress bar")
    args = p.parse_args(argv)
    if not args.input.exists():
        p.error(f"{args.input}: no such file or folder")
    if not 0.0 <= args.test_ratio <= 1.0:
        p.error("--test-ratio must lie between 0 and 1")
    if args.threshold is not None and not 0.0 <= args.threshold <= 1.0:
        p.error("--threshold must lie between 0 and 1: it is a distance (1 - similarity), not a percentage")
    if args.seed < 0 or args.threads < 0 or args.check_sample < 0 or (args.cache_capacity or 0) < 0:
        p.error("--seed, --threads, --check-sample and --cache-capacity must not be negative")
    counts = (args.ef_construction, args.m, args.query_k, args.query_ef, args.limit)
    if min((x for x in counts if x is not None), default=1) < 1:
        p.error("--ef-construction, --m, --query-k, --query-ef and --limit must be at least 1")
    return args


def threshold_of(data, threshold):
    """The threshold as the library compares it: narrowed to single precision, like the distances
    (compared with the double 0.7, a distance of 0.699999988 would be close here only)."""
    return float(numpy.float32(data.default_threshold if threshold is None else threshold))


def main(argv=None):
    args = parse_args(argv)
    kind = args.kind or guess_kind(args.input)
    data = LOADERS[kind](args.input, args)
    n = len(data.items)
    if n == 0:
        raise SystemExit(f"{args.input}: no readable {kind} found")
    threshold = threshold_of(data, args.threshold)

    graph = auto_graph(data, threshold, args) if args.road == "auto" else ROADS[args.road](data, threshold, args)
    store = graph.store
    if args.clusters:
        labels, how = read_labels(args.clusters, data), f"read from {args.clusters}"
    else:
        labels, how = CLUSTERINGS[args.clustering](store.graph(INWeightType.Distance)), args.clustering
    train, test = split(labels, store, args.test_ratio, args.seed)
    found_late, how_found = set(), ""
    if graph.road == "approx":
        found_late, how_found = drop_close_to_test(graph, data, threshold, train, test, args)
        train = [i for i in train if i not in found_late]
    leaks = crossing_edges(store, train, test)
    sample, sample_leaks = sampled_leaks(data, train, test, threshold, args) if graph.road == "approx" else ([], [])

    args.out.mkdir(parents=True, exist_ok=True)
    write_list(args.out / "train.tsv", train, data.names)
    write_list(args.out / "test.tsv", test, data.names)
    write_list(args.out / "clusters.tsv", range(n), data.names, labels)
    if data.skipped:
        write_skipped(args.out / "skipped.tsv", data.skipped)

    sizes = collections.Counter(labels)
    _, largest = largest_cluster(labels)
    singletons = sum(1 for size in sizes.values() if size == 1)
    n_dropped = n - len(train) - len(test)
    print(f"{args.input} ({kind})")
    print(f"  distance   {data.distance}")
    print(f"  items      {n:>8}" + (f"  ({len(data.skipped)} skipped, listed in {args.out / 'skipped.tsv'})"
                                     if data.skipped else ""))
    for where, why in data.skipped[:3]:
        print(f"             skipped {where}: {why}")
    print(f"  road       {graph.road:>8}  ({graph.why})")
    print(f"  edges      {len(store):>8}  pairs closer than {threshold:g}"
          + (" found by the index" if graph.road == "approx" else ""))
    print(f"  clusters   {len(sizes):>8}  {how}, largest {largest} items, {singletons} single items")
    print(f"  train      {share(len(train), n)}")
    print(f"  test       {share(len(test), n)}  (asked {100.0 * args.test_ratio:g}% of the items, seed {args.seed})")
    print(f"  dropped    {share(n_dropped, n)}  (training items with a close item on the test side"
          + (f"; {len(found_late)} of them {how_found}" if graph.road == "approx" else "") + ")")
    print(f"  leakage    {'none: no edge joins train and test' if leaks == 0 else f'{leaks} EDGES JOIN TRAIN AND TEST'}")
    if graph.road == "approx":
        print(f"  checked    {len(sample_leaks)} of {len(sample)} random test items have a training item closer "
              f"than {threshold:g} (exact check against all {len(train)} training items)")
        for i, j, d in sample_leaks[:3]:
            print(f"             test {i} {data.names[i]} ~ train {j} {data.names[j]}: distance {d:.3f}")
    print(f"  written    {args.out / 'train.tsv'}, test.tsv, clusters.tsv")
    warn_about_shares(args, n, train, test, largest)
    if graph.road == "approx" and not args.clusters:
        print(f"  repeat     the approximate graph varies from run to run (the index is built in parallel): "
              f"add --clusters {args.out / 'clusters.tsv'} --seed {args.seed} to draw the same test side again "
              f"(the dropped training items are looked for anew)")
    elif args.clustering == "communities" and not args.clusters:
        print(f"  repeat     communities are drawn at random; add --clusters {args.out / 'clusters.tsv'} "
              f"--seed {args.seed} to get this split again")
    if leaks or sample_leaks:
        print(f"{args.input}: the split leaks: "
              + (f"{leaks} close pairs join train and test" if leaks else
                 f"{len(sample_leaks)} of {len(sample)} sampled test items have a training item closer than "
                 f"{threshold:g}; raise --query-k, --query-ef or --ef-construction, or use --road exact"),
              file=sys.stderr)
        return 1
    return 0


def warn_about_shares(args, n, train, test, largest):
    """Say when the clusters kept the test share far from the asked one, or left a side empty."""
    achieved = len(test) / n
    if abs(achieved - args.test_ratio) > 0.03:
        print(f"  note       no draw of whole clusters came closer to {100.0 * args.test_ratio:g}% of the items (the "
              f"largest cluster holds {100.0 * largest / n:.1f}%); a stricter (smaller) --threshold or "
              f"--clustering communities gives smaller clusters")
    if not train or not test:
        print(f"  warning    the {'training' if not train else 'test'} side is empty")


if __name__ == "__main__":
    sys.exit(main())
