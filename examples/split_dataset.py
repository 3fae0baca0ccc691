"""Leakage-free train/test splits of real data, from raw items to index lists.

For three kinds of items shipped in examples/data (protein sequences, molecules and protein
structures) this runs the whole road:

    items -> exact_edges -> CsrGraph -> find_components / find_communities
          -> partition(post_filtering=True)

and prints the cluster counts, the split sizes and a leakage check: no test item may have a
training item closer than the proximity threshold. The check is made twice, on the edges
of the exact graph and by an independent nearest-neighbour search from the test items to
the training items.

    python examples/split_dataset.py
"""

import pathlib
import sys

import numpy as np

from morva.core import (
    INWeightType,
    LeidenObjective,
    exact_edges,
    exact_nearest_neighbors,
    find_communities,
    find_components,
    partition,
)
from morva.kernels import KernelVariant
from morva.utils import BitFingerprint, PdbStructure, largest_cluster, read_fasta

DATA = pathlib.Path(__file__).resolve().parent / "data"
SEED = 2024
TEST_RATIO = 0.2


def sequences():
    records = read_fasta(str(DATA / "proteins_3families.fasta")) + read_fasta(str(DATA / "proteins_cath_sample.fasta"))
    families = [header.split("family=")[1].split()[0] for header, _ in records]
    return [seq for _, seq in records], families


def molecules():
    from rdkit import Chem, RDLogger
    from rdkit.Chem import rdFingerprintGenerator

    RDLogger.DisableLog("rdApp.*")
    gen = rdFingerprintGenerator.GetMorganGenerator(radius=2, fpSize=2048)
    smiles = (DATA / "molecules_moses.smi").read_text().split()
    return [BitFingerprint(gen.GetFingerprint(Chem.MolFromSmiles(s))) for s in smiles]


def structures():
    paths = sorted((DATA / "pdb").glob("*.pdb"))
    return [PdbStructure(str(p)) for p in paths], [p.stem for p in paths]


def describe(name, labels):
    k = max(labels) + 1 if labels else 0
    label, size = largest_cluster(labels)
    singletons = sum(1 for c in range(k) if labels.count(c) == 1) if k < 5000 else "-"
    print(f"  {name:<12} {k:5d} clusters, largest {size} items (label {label}), {singletons} singletons")


def split_and_check(variant, items, store, graph, threshold, labels, name, kernel_args):
    train, test = partition(labels, graph, test_ratio=TEST_RATIO, seed=SEED, post_filtering=True)
    dropped = len(items) - len(train) - len(test)
    test_set, train_set = set(test), set(train)

    # Every pair below the threshold is an edge of the exact graph, so none may join the sides.
    crossing = sum(1 for i, j, _ in store.edges() if (i in test_set and j in train_set) or (j in test_set and i in train_set))

    # The same question asked of the kernel directly.
    nearest = float("inf")
    if train and test:
        rows = exact_nearest_neighbors(variant, [items[i] for i in test], [items[i] for i in train], 1, 0, False,
                                       **kernel_args)
        nearest = min(row[0][1] for row in rows)

    # Distances and the threshold are compared in single precision, as exact_edges does.
    ok = crossing == 0 and np.float32(nearest) >= np.float32(threshold)
    print(f"  split by {name:<11} train {len(train):5d}  test {len(test):5d}  dropped {dropped:4d}  "
          f"crossing edges {crossing}  nearest train-test distance {nearest:.3f}  "
          f"{'no leakage' if ok else 'LEAKAGE'}")
    return ok


def run(title, variant, items, threshold, kernel_args=None, families=None):
    kernel_args = kernel_args or {}
    print(f"{title}: {len(items)} items, distance threshold {threshold}")
    store = exact_edges(variant, items, threshold, 0, False, **kernel_args)
    graph = store.graph(INWeightType.Distance)
    print(f"  graph        {graph.n} nodes, {len(store)} edges below the threshold")

    components = find_components(graph)
    communities = find_communities(graph, gamma=1.0, n_iterations=0, objective=LeidenObjective.Modularity)
    describe("components", components)
    describe("communities", communities)
    if families is not None:
        mixed = sum(1 for c in set(components) if len({f for f, l in zip(families, components) if l == c}) > 1)
        print(f"  components mixing families: {mixed}")

    ok = split_and_check(variant, items, store, graph, threshold, components, "components", kernel_args)
    ok &= split_and_check(variant, items, store, graph, threshold, communities, "communities", kernel_args)
    print()
    return ok


def main():
    ok = True
    seqs, families = sequences()
    ok &= run("Protein sequences (local alignment, 1 - identity)", KernelVariant.AlignmentLocal, seqs, 0.7,
              families=families)
    ok &= run("Molecules (Morgan fingerprints, Tanimoto distance)", KernelVariant.TanimotoBit, molecules(), 0.6)
    structs, names = structures()
    ok &= run(f"Protein structures ({', '.join(names)}; 1 - TM-score)", KernelVariant.Structure, structs, 0.5)
    print("all splits leakage-free" if ok else "leakage found")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
