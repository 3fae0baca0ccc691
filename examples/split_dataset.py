"""Split a dataset of one's own into leakage-free train and test sets.

Takes a FASTA file of protein sequences, a CSV (or .smi) file of SMILES, or a folder of PDB
files, and runs the whole road over morva's public API:

    items -> graph of close pairs (distance strictly below --threshold), over all pairs
             (--road exact) or from an HNSW index (--road approx, for large datasets)
          -> clusters (connected components or Leiden communities)
          -> partition: whole clusters go to the test side

Writes into --out:
    train.tsv, test.tsv   one item per line: id (0-based position in the input, after
                          unreadable items were skipped) and name, tab-separated
    clusters.tsv          id, name and cluster label of every item; --clusters reads it
                          back, which makes a split with communities reproducible

and prints a summary with the leakage check: no edge of the graph may join the training
and the test side. On the exact road the graph holds every pair closer than the threshold,
so that is the whole check. The approximate graph may lack close pairs that the index build
never compared: there the script also draws test items at random (--check-sample) and looks
for a training item closer than the threshold among all of them, which estimates the share
of test items that such a missed pair joins to the training side.

    python examples/split_dataset.py proteins.fasta --out split/
    python examples/split_dataset.py molecules.csv --threshold 0.6 --out split/
    python examples/split_dataset.py pdb_folder/ --clustering communities --out split/
    python examples/split_dataset.py moses_test.csv.gz --limit 100000 --road approx --out split/
"""

import argparse
import bz2
import collections
import csv
import gzip
import io
import pathlib
import random
import sys
import tempfile
from dataclasses import dataclass, field

from morva.core import (HNSWState, INWeightType, exact_edges, exact_nearest_neighbors, find_communities,
                        find_components, partition)
from morva.kernels import KernelVariant
from morva.utils import BitFingerprint, PdbStructure, largest_cluster, read_fasta

KINDS = ("sequences", "molecules", "structures")
SEQUENCE_SUFFIXES = {".fasta", ".fa", ".faa", ".fas", ".fna", ".seq"}
MOLECULE_SUFFIXES = {".csv", ".tsv", ".smi", ".smiles"}
STRUCTURE_SUFFIXES = {".pdb", ".ent"}
COMPRESSED_SUFFIXES = {".gz": gzip.open, ".bz2": bz2.open}
NAME_COLUMNS = ("id", "name", "compound id", "compound_id", "mol_id", "title")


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
    # look-up; a Tanimoto on 2048 bits costs less, and the build runs faster without the cache.
    cache_capacity: int = 2_000_000

    def full(self):
        return self.limit is not None and len(self.items) >= self.limit

    def add(self, name, item):
        self.names.append(" ".join(str(name).split()) or f"item{len(self.names)}")
        self.items.append(item)


# ---- reading the input, one function per kind ---------------------------------------------

def base_suffix(path):
    """The suffix that tells the format, under a .gz or .bz2 one."""
    suffixes = [s.lower() for s in path.suffixes]
    if suffixes and suffixes[-1] in COMPRESSED_SUFFIXES:
        suffixes.pop()
    return suffixes[-1] if suffixes else ""


def open_text(path):
    opener = COMPRESSED_SUFFIXES.get(path.suffix.lower())
    return opener(path, "rt", encoding="utf-8") if opener else open(path, encoding="utf-8", newline="")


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


def load_sequences(path, limit=None):
    data = Dataset("sequences", KernelVariant.AlignmentLocal,
                   "1 - identity of the local alignment (Smith-Waterman, BLOSUM62)", 0.7, limit=limit)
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


def molecule_rows(path):
    """(line number, SMILES, name or None) of every data row of a CSV, TSV or SMILES file."""
    with open_text(path) as f:
        text = f.read()
    if base_suffix(path) in (".csv", ".tsv"):
        rows = list(csv.reader(io.StringIO(text), delimiter="\t" if base_suffix(path) == ".tsv" else ","))
        header = [h.strip().lower() for h in rows[0]] if rows else []
        if "smiles" not in header:
            raise SystemExit(f"{path}: the first line names no 'smiles' column: {rows[0] if rows else 'empty file'}")
        col = header.index("smiles")
        name_col = next((header.index(n) for n in NAME_COLUMNS if n in header), None)
        for number, row in enumerate(rows[1:], 2):
            if row:
                smiles = row[col].strip() if col < len(row) else ""
                yield number, smiles, row[name_col] if name_col is not None and name_col < len(row) else None
        return
    # .smi: "SMILES [name]" per line; a first line "SMILES ..." is a header.
    for number, line in enumerate(text.splitlines(), 1):
        fields = line.split(maxsplit=1)
        if not fields or (number == 1 and fields[0].lower() == "smiles"):
            continue
        yield number, fields[0], fields[1] if len(fields) > 1 else None


def load_molecules(path, limit=None):
    from rdkit import Chem, RDLogger
    from rdkit.Chem import rdFingerprintGenerator

    RDLogger.DisableLog("rdApp.*")
    data = Dataset("molecules", KernelVariant.TanimotoBit,
                   "1 - Tanimoto similarity of Morgan fingerprints (radius 2, 2048 bits)", 0.6, limit=limit,
                   cache_capacity=0)
    generator = rdFingerprintGenerator.GetMorganGenerator(radius=2, fpSize=2048)
    for number, smiles, name in molecule_rows(path):
        if data.full():
            break
        mol = Chem.MolFromSmiles(smiles) if smiles else None
        if mol is None:
            data.skipped.append((f"line {number}", f"unreadable SMILES {smiles!r}"))
            continue
        data.add(name or smiles, BitFingerprint(generator.GetFingerprint(mol)))
    return data


def structure_name(folder, path):
    name = str(path.relative_to(folder))
    while pathlib.PurePath(name).suffix.lower() in COMPRESSED_SUFFIXES or pathlib.PurePath(name).suffix.lower() in STRUCTURE_SUFFIXES:
        name = name[: -len(pathlib.PurePath(name).suffix)]
    return name


def load_structures(folder, limit=None):
    data = Dataset("structures", KernelVariant.Structure, "1 - TM-score (TM-align, first chain of each file)", 0.5,
                   limit=limit)
    if not folder.is_dir():
        raise SystemExit(f"{folder}: structures are read from a folder of PDB files")
    paths = sorted(p for p in folder.rglob("*") if p.is_file() and base_suffix(p) in STRUCTURE_SUFFIXES)
    for path in paths:
        if data.full():
            break
        try:
            item = PdbStructure(str(path))
        except RuntimeError as e:  # missing chain, fewer than 3 residues, damaged file
            data.skipped.append((str(path.relative_to(folder)), str(e)))
            continue
        data.add(structure_name(folder, path), item)
    return data


LOADERS = {"sequences": load_sequences, "molecules": load_molecules, "structures": load_structures}


# ---- the graph of close pairs, one function per road ----------------------------------------

def exact_graph(data, threshold, args):
    """Every pair compared: an edge for each distance strictly below the threshold."""
    return exact_edges(data.variant, data.items, threshold, args.threads, not args.quiet)


def approx_graph(data, threshold, args):
    """An HNSW index built over the items: an edge for each distance below the threshold that the
    build computes. A close pair the build never compares is missing from the graph."""
    state = HNSWState(data.variant, data.items, proximity_threshold=threshold,
                      ef_construction=args.ef_construction, m=args.m, m_max=args.m, m_max0=2 * args.m,
                      n_threads=args.threads,
                      cache_capacity=data.cache_capacity if args.cache_capacity is None else args.cache_capacity)
    state.build(progress=not args.quiet)
    return state.edges()


ROADS = {"exact": exact_graph, "approx": approx_graph}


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


# ---- output ---------------------------------------------------------------------------------

def write_list(path, ids, names, labels=None):
    with open(path, "w", encoding="utf-8") as f:
        f.write("id\tname\tcluster\n" if labels is not None else "id\tname\n")
        for i in ids:
            f.write(f"{i}\t{names[i]}" + (f"\t{labels[i]}\n" if labels is not None else "\n"))


def share(count, total):
    return f"{count:>8}  {100.0 * count / total:5.1f}%" if total else f"{count:>8}"


def crossing_edges(store, train, test):
    """Edges that join the two sides: each is a pair closer than the threshold, i.e. leakage."""
    train, test = set(train), set(test)
    return sum(1 for i, j, _ in store.edges() if (i in train and j in test) or (i in test and j in train))


def sampled_leaks(data, train, test, threshold, args):
    """Exact check of a random sample of test items against every training item: the sampled
    items that have a training item closer than the threshold, with their nearest such item."""
    sample = random.Random(args.seed).sample(sorted(test), min(args.check_sample, len(test)))
    if not sample or not train:
        return sample, []
    nearest = exact_nearest_neighbors(data.variant, [data.items[i] for i in sample],
                                      [data.items[i] for i in train], 1, args.threads, False)
    return sample, [(i, train[row[0][0]], row[0][1]) for i, row in zip(sample, nearest) if row[0][1] < threshold]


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
                   help="distance below which two items count as close (strictly below); "
                        "default 0.7 for sequences, 0.6 for molecules, 0.5 for structures")
    p.add_argument("--test-ratio", type=float, default=0.2,
                   help="fraction of the cluster ids drawn for the test side, not of the items (default 0.2)")
    p.add_argument("--clustering", choices=sorted(CLUSTERINGS), default="components",
                   help="connected components (reproducible) or Leiden communities (randomised); default components")
    p.add_argument("--clusters", type=pathlib.Path, metavar="TSV",
                   help="reuse the cluster labels of an earlier run (its clusters.tsv) instead of clustering")
    p.add_argument("--road", choices=sorted(ROADS), default="exact",
                   help="how the graph of close pairs is built: exact compares every pair; approx builds an "
                        "HNSW index and keeps the close pairs its build compares, far fewer comparisons but "
                        "some close pairs may be missed (default exact)")
    p.add_argument("--ef-construction", type=int, default=64,
                   help="approx: beam width of the index build; larger finds more close pairs, slower (default 64)")
    p.add_argument("--m", type=int, default=16,
                   help="approx: neighbours linked per item and layer of the index (2*m on the bottom layer; default 16)")
    p.add_argument("--cache-capacity", type=int, metavar="N",
                   help="approx: distances the index build caches for reuse, 0 for none (default 2000000, "
                        "0 for molecules)")
    p.add_argument("--check-sample", type=int, default=200, metavar="N",
                   help="approx: test items checked exactly against every training item (default 200, 0: none)")
    p.add_argument("--limit", type=int, metavar="N", help="use only the first N readable items")
    p.add_argument("--seed", type=int, default=0, help="seed of the draw of test clusters (default 0)")
    p.add_argument("--threads", type=int, default=0, help="worker threads, 0 for all processors (default)")
    p.add_argument("--out", type=pathlib.Path, required=True, help="folder for train.tsv, test.tsv and clusters.tsv")
    p.add_argument("--quiet", action="store_true", help="no progress bar")
    args = p.parse_args(argv)
    if not args.input.exists():
        p.error(f"{args.input}: no such file or folder")
    if not 0.0 <= args.test_ratio <= 1.0:
        p.error("--test-ratio must lie between 0 and 1")
    if args.seed < 0 or args.threads < 0 or args.check_sample < 0 or (args.cache_capacity or 0) < 0:
        p.error("--seed, --threads, --check-sample and --cache-capacity must not be negative")
    if args.ef_construction < 1 or args.m < 1 or (args.limit is not None and args.limit < 1):
        p.error("--ef-construction, --m and --limit must be at least 1")
    return args


def main(argv=None):
    args = parse_args(argv)
    kind = args.kind or guess_kind(args.input)
    data = LOADERS[kind](args.input, args.limit)
    n = len(data.items)
    if n == 0:
        raise SystemExit(f"{args.input}: no readable {kind} found")
    threshold = data.default_threshold if args.threshold is None else args.threshold

    store = ROADS[args.road](data, threshold, args)
    graph = store.graph(INWeightType.Distance)
    if args.clusters:
        labels, how = read_labels(args.clusters, data), f"read from {args.clusters}"
    else:
        labels, how = CLUSTERINGS[args.clustering](graph), args.clustering
    # post_filtering drops training items with a close item in a test cluster (only communities have those).
    train, test = partition(labels, graph, test_ratio=args.test_ratio, seed=args.seed, post_filtering=True)
    dropped = n - len(train) - len(test)
    leaks = crossing_edges(store, train, test)
    sample, sample_leaks = sampled_leaks(data, train, test, threshold, args) if args.road == "approx" else ([], [])

    args.out.mkdir(parents=True, exist_ok=True)
    write_list(args.out / "train.tsv", train, data.names)
    write_list(args.out / "test.tsv", sorted(test), data.names)
    write_list(args.out / "clusters.tsv", range(n), data.names, labels)

    sizes = collections.Counter(labels)
    _, largest = largest_cluster(labels)
    singletons = sum(1 for size in sizes.values() if size == 1)
    print(f"{args.input} ({kind})")
    print(f"  distance   {data.distance}")
    print(f"  items      {n:>8}" + (f"  ({len(data.skipped)} skipped, first: {data.skipped[0][0]}: {data.skipped[0][1]})"
                                     if data.skipped else ""))
    print(f"  edges      {len(store):>8}  pairs closer than {threshold:g} ({args.road} search)")
    print(f"  clusters   {len(sizes):>8}  {how}, largest {largest} items, {singletons} single items")
    print(f"  train      {share(len(train), n)}")
    print(f"  test       {share(len(test), n)}  (test ratio {args.test_ratio:g} of the cluster ids, seed {args.seed})")
    print(f"  dropped    {share(dropped, n)}  (training items with a close item in a test cluster)")
    print(f"  leakage    {'none: no edge joins train and test' if leaks == 0 else f'{leaks} EDGES JOIN TRAIN AND TEST'}"
          + ("" if args.road == "exact" else " (edges of the approximate graph only)"))
    if args.road == "approx":
        print(f"  sampled    {len(sample_leaks)} of {len(sample)} random test items have a training item closer "
              f"than {threshold:g} (exact check against all {len(train)} training items)")
        for i, j, d in sample_leaks[:3]:
            print(f"             test {i} {data.names[i]} ~ train {j} {data.names[j]}: distance {d:.3f}")
    print(f"  written    {args.out / 'train.tsv'}, test.tsv, clusters.tsv")
    if args.clustering == "communities" and not args.clusters:
        print(f"  repeat     communities are drawn at random; add --clusters {args.out / 'clusters.tsv'} "
              f"--seed {args.seed} to get this split again")
    return 0 if leaks == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
