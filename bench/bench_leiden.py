"""Leiden communities: modularity and run time of morva's find_communities against leidenalg.

Both run on the same weighted graphs with the same settings (modularity, resolution 1,
two iterations, beta 0.01). Modularity is scored for both with igraph on the same weights.
Prints, per graph, the mean and worst modularity of each side over a few runs, the
difference of the means and the ratio of median run times (leidenalg / morva).

    python bench/bench_leiden.py [--runs N] [--smiles FILE --limit N]
"""

import argparse
import gzip
import pathlib
import statistics
import time

import igraph as ig
import leidenalg as la
import numpy as np

from morva.core import CsrGraph, EdgeStore, INWeightType, LeidenObjective, find_communities

DATA = pathlib.Path(__file__).resolve().parent.parent / "examples" / "data"


def read_smiles(path, limit):
    """SMILES from a .smi file or a one-column .csv(.gz) with a header line."""
    opener = gzip.open if path.suffix == ".gz" else open
    with opener(path, "rt") as f:
        lines = [line.split(",")[0].strip() for line in f]
    if lines and lines[0].upper() == "SMILES":
        lines = lines[1:]
    return [s for s in lines if s][:limit]


def molecule_graph(path, limit, threshold=0.6):
    """Tanimoto distances of Morgan fingerprints of real molecules, pairs below the threshold."""
    from rdkit import Chem, RDLogger
    from rdkit.Chem import rdFingerprintGenerator

    RDLogger.DisableLog("rdApp.*")
    smiles = read_smiles(path, limit)
    gen = rdFingerprintGenerator.GetMorganGenerator(radius=2, fpSize=2048)
    fps = np.array([gen.GetFingerprintAsNumPy(Chem.MolFromSmiles(s)) for s in smiles], dtype=np.float32)
    counts = fps.sum(axis=1)
    src, dst, dist = [], [], []
    for start in range(0, len(fps), 2000):  # row blocks keep the distance matrix small
        inter = fps[start : start + 2000] @ fps.T
        d = 1.0 - inter / (counts[start : start + 2000, None] + counts[None, :] - inter)
        i, j = np.nonzero(d < threshold)
        keep = i + start < j
        src.append(i[keep] + start)
        dst.append(j[keep])
        dist.append(d[i[keep], j[keep]])
    name = f"molecules: {len(smiles)} from {path.name}, Morgan/Tanimoto < {threshold}"
    return name, len(smiles), np.concatenate(src), np.concatenate(dst), np.concatenate(dist)


def planted_graph(rng, groups=40, size=500, p_in=0.03, p_out=0.0005):
    """Stochastic block model with random distances on the edges."""
    n = groups * size
    g = ig.Graph.SBM([[p_in if a == b else p_out for b in range(groups)] for a in range(groups)], [size] * groups)
    e = np.array(g.get_edgelist(), dtype=np.int64)
    return f"planted: {groups} blocks of {size}", n, e[:, 0], e[:, 1], rng.random(len(e))


def geometric_graph(n=20000, radius=0.02):
    """Random geometric graph in the unit square with the scaled distance as weight."""
    g = ig.Graph.GRG(n, radius)
    e = np.array(g.get_edgelist(), dtype=np.int64)
    x, y = np.array(g.vs["x"]), np.array(g.vs["y"])
    d = np.hypot(x[e[:, 0]] - x[e[:, 1]], y[e[:, 0]] - y[e[:, 1]]) / radius
    return f"geometric: {n} points, radius {radius}", n, e[:, 0], e[:, 1], d


def run(name, n, src, dst, distance, runs):
    distance = np.asarray(distance, dtype=np.float32)
    store = EdgeStore(n, list(zip(src.tolist(), dst.tolist(), distance.tolist())))
    graph = CsrGraph(store, INWeightType.Distance)
    weights = (np.float32(1.0) / (distance + np.float32(1.0))).astype(np.float64)
    ig_graph = ig.Graph(n=n, edges=np.stack([src, dst], axis=1).tolist())
    ig_graph.es["weight"] = weights.tolist()

    q_morva, q_la, t_morva, t_la = [], [], [], []
    for _ in range(runs):
        t = time.perf_counter()
        labels = find_communities(graph, gamma=1.0, beta=0.01, n_iterations=2, objective=LeidenObjective.Modularity)
        t_morva.append(time.perf_counter() - t)
        q_morva.append(ig_graph.modularity(labels, weights="weight"))

        t = time.perf_counter()
        part = la.find_partition(ig_graph, la.ModularityVertexPartition, weights="weight", n_iterations=2)
        t_la.append(time.perf_counter() - t)
        q_la.append(ig_graph.modularity(part.membership, weights="weight"))

    diff = statistics.mean(q_morva) - statistics.mean(q_la)
    ratio = statistics.median(t_la) / statistics.median(t_morva)
    print(f"{name}: {n} nodes, {len(src)} edges")
    print(f"  modularity  morva mean {statistics.mean(q_morva):.4f} worst {min(q_morva):.4f}"
          f" | leidenalg mean {statistics.mean(q_la):.4f} worst {min(q_la):.4f}"
          f" | difference {diff:+.4f} (target >= -0.005: {'met' if diff >= -0.005 else 'MISSED'})")
    print(f"  time        morva {statistics.median(t_morva) * 1e3:.1f} ms | leidenalg "
          f"{statistics.median(t_la) * 1e3:.1f} ms | leidenalg/morva ratio {ratio:.1f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--smiles", type=pathlib.Path, default=DATA / "molecules_moses.smi",
                        help="molecules for the real similarity graph (.smi, or .csv(.gz) with a SMILES column first)")
    parser.add_argument("--limit", type=int, default=20000, help="at most this many molecules")
    args = parser.parse_args()
    rng = np.random.default_rng(7)
    ig.set_random_number_generator(__import__("random").Random(7))
    for graph in (molecule_graph(args.smiles, args.limit), planted_graph(rng), geometric_graph()):
        run(*graph, runs=args.runs)


if __name__ == "__main__":
    main()
