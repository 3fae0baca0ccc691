"""The main job (examples/split_dataset.py) at scale on real data, each figure against a reference
measured in the same run. Every leak figure comes from an exact check made here, independently of
the script: sampled test items compared with every training item.

Usage: split_roads.py [proteins [N]] [proteins-default [N]] [cath] [exact-proteins [N]] [molecules [N]] [shares]
       (default: proteins, cath, molecules, shares)
  proteins N    the first N (12,000) bacterial proteins through the approximate road: its wall
                time against the exact all-pairs time estimated from a timed random sample of the
                same proteins (goal <= 0.6), the exit status (goal 0), and 300 random test items
                checked exactly (goal: none with a training item closer than the threshold); the
                dropped share before and after the closing comparison of the sides
  proteins-default N   the same with the default invocation (--road auto) on the first N (all
                34,837) proteins, where auto takes the approximate road
  cath          the 4,919 CATH domains, --road approx --clustering communities: exit status and
                300 random test items checked exactly
  molecules N   the first N (100,000) MOSES molecules at threshold 0.6: the approximate road with
                300 random test items checked exactly (goal: none), and the default road's wall
                time against a serial RDKit loop that only parses and fingerprints them (goal <= 0.5);
                with SPLIT_REFERENCE=path/to/an/earlier/split_dataset.py also that script's
                approximate road, timed in the same run
  exact-proteins N   the exact road on the same proteins, checked the same way (about ten minutes)
  shares        the test share asked (0.2) and achieved, for seeds 0-4, on the 4,919 CATH domains
                and on 20,000 molecules (goal: within 3 points where the clusters allow it); beside
                it, the best of 40 seeds of partition(), which draws a share of the cluster ids
"""

import importlib.util
import os
import random
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy
from _common import DATA, ROOT, load_average

from morva.core import exact_edges, partition
from morva.kernels import KernelVariant, zip_kernel
from morva.utils import read_fasta

SCRIPT = ROOT / "examples" / "split_dataset.py"
PROTEINS = DATA / "fasta" / "large_bacteria8_34837.fasta.gz"
CATH = DATA / "fasta" / "medium_cath_funfams5_4919.fasta"
MOLECULES = DATA / "smiles" / "moses_test.csv.gz"


def load_script():
    sys.path.insert(0, str(SCRIPT.parent))  # the script's worker processes import it by name
    spec = importlib.util.spec_from_file_location("split_dataset", SCRIPT)
    module = importlib.util.module_from_spec(spec)
    sys.modules["split_dataset"] = module
    spec.loader.exec_module(module)
    return module


def run_script(*args, script=SCRIPT):
    """Wall time, exit status and summary of one run of the script, as a user runs it."""
    start = time.perf_counter()
    done = subprocess.run([sys.executable, str(script), *map(str, args), "--quiet"], capture_output=True, text=True)
    seconds = time.perf_counter() - start
    if done.returncode not in (0, 1):
        sys.exit(f"the script failed:\n{done.stdout}{done.stderr}")
    return seconds, done.returncode, done.stdout + done.stderr


def read_ids(path):
    return [int(line.split("\t")[0]) for line in path.read_text().splitlines()[1:]]


def exact_leaks(variant, items, out, threshold, sample_size, seed=1):
    """(leaking, sampled): random test items with a training item closer than the threshold,
    each pair measured as exact_edges measures it (lower id first)."""
    train, test = read_ids(out / "train.tsv"), read_ids(out / "test.tsv")
    sample = random.Random(seed).sample(test, min(sample_size, len(test)))
    threshold = float(numpy.float32(threshold))  # as the library compares it
    leaking = 0
    for t in sample:
        pairs = [(t, j) if t < j else (j, t) for j in train]
        distances = zip_kernel(variant, [items[a] for a, _ in pairs], [items[b] for _, b in pairs], 0, False)
        leaking += min(distances, default=1.0) < threshold
    return leaking, len(sample)


def summary_line(text, key):
    return next((line.strip() for line in text.splitlines() if line.strip().startswith(key)), f"{key}: -")


def dropped_shares(text, n):
    """The dropped share of the items before the closing comparison (by the graph's edges alone)
    and after it, from the summary."""
    line = summary_line(text, "dropped").split()
    dropped = int(line[1])
    late = int(line[line.index("them") - 2]) if "them" in line else 0
    return f"dropped {100 * (dropped - late) / n:.2f}% of the items before the closing comparison, " \
           f"{100 * dropped / n:.2f}% after it ({late} more)"


def protein_road(path, n, road_args, label):
    """The script on the first n proteins of `path` with `road_args`: its wall time against the
    exact all-pairs estimate, its exit status, the dropped shares and an exact check."""
    seqs = [s for _, s in read_fasta(str(path))][:n]
    threshold = 0.7
    print(f"{label}: the first {len(seqs)} of {path.name}, threshold {threshold}, {load_average()}", flush=True)
    rng = random.Random(7)
    sample = [seqs[i] for i in rng.sample(range(len(seqs)), min(1500, len(seqs)))]
    start = time.perf_counter()
    exact_edges(KernelVariant.AlignmentLocal, sample, threshold, 0, False)
    per_pair = (time.perf_counter() - start) / (len(sample) * (len(sample) - 1) / 2)
    estimate = per_pair * len(seqs) * (len(seqs) - 1) / 2
    print(f"  exact all pairs: {estimate:.0f} s estimated from {len(sample)} random proteins "
          f"({per_pair * 1e6:.2f} us per pair)", flush=True)
    with tempfile.TemporaryDirectory() as tmp:
        seconds, status, text = run_script(path, *(["--limit", n] if n else []), *road_args, "--out", tmp)
        leaking, sampled = exact_leaks(KernelVariant.AlignmentLocal, seqs, Path(tmp), threshold, 300)
    print(f"  {' '.join(road_args) or 'default invocation'}: {seconds:.0f} s = {seconds / estimate:.3f} of the "
          f"exact estimate (approximate road: goal <= 0.6), exit status {status} (goal 0)")
    print(f"  {summary_line(text, 'road')}")
    print(f"  {summary_line(text, 'edges')}; {summary_line(text, 'closing')}")
    print(f"  {dropped_shares(text, len(seqs))}")
    print(f"  exact check: {leaking} of {sampled} random test items have a training item closer than {threshold} "
          f"(goal 0); {load_average()}", flush=True)


def proteins(n):
    protein_road(PROTEINS, n, ["--road", "approx"], "proteins, approximate road")


def proteins_default(n):
    protein_road(PROTEINS, n, [], "proteins, default invocation")


def cath():
    protein_road(CATH, None, ["--road", "approx", "--clustering", "communities"], "CATH domains")


def exact_proteins(n):
    protein_road(PROTEINS, n, ["--road", "exact"], "proteins, exact road")


def serial_fingerprints(smiles):
    """The serial RDKit loop a user would write: parse and fingerprint, nothing else."""
    from rdkit import Chem, RDLogger
    from rdkit.Chem import rdFingerprintGenerator

    RDLogger.DisableLog("rdApp.*")
    generator = rdFingerprintGenerator.GetMorganGenerator(radius=2, fpSize=2048)
    return [generator.GetFingerprint(Chem.MolFromSmiles(s)) for s in smiles]


def molecules(n):
    from morva.utils import BitFingerprint

    script = load_script()
    threshold = 0.6
    print(f"molecules: the first {n} of {MOLECULES.name}, threshold {threshold}, {load_average()}", flush=True)
    smiles = [row[1] for _, row in zip(range(n), script.molecule_rows(MOLECULES))]
    start = time.perf_counter()
    fps = serial_fingerprints(smiles)
    serial = time.perf_counter() - start
    print(f"  serial RDKit loop (parse and fingerprint only): {serial:.1f} s", flush=True)
    items = [BitFingerprint(fp) for fp in fps]
    with tempfile.TemporaryDirectory() as tmp:
        seconds, _, text = run_script(MOLECULES, "--limit", n, "--threshold", threshold, "--out", tmp)
        leaking, sampled = exact_leaks(KernelVariant.TanimotoBit, items, Path(tmp), threshold, 300)
    print(f"  default road, whole job: {seconds:.1f} s = {seconds / serial:.2f} of the serial loop (goal <= 0.5); "
          f"{summary_line(text, 'road')}", flush=True)
    print(f"  exact check: {leaking} of {sampled} random test items have a training item closer than {threshold}",
          flush=True)
    reference = os.environ.get("SPLIT_REFERENCE")
    for script in [SCRIPT] + ([Path(reference)] if reference else []):
        with tempfile.TemporaryDirectory() as tmp:
            seconds, status, text = run_script(MOLECULES, "--limit", n, "--threshold", threshold, "--road", "approx",
                                               "--check-sample", 0, "--out", tmp, script=script)
            leaking, sampled = exact_leaks(KernelVariant.TanimotoBit, items, Path(tmp), threshold, 300)
        print(f"  approximate road{'' if script == SCRIPT else f' of {script}'}: {seconds:.1f} s = "
              f"{seconds / serial:.2f} of the serial loop, exit status {status}; {summary_line(text, 'edges')}")
        print(f"  {dropped_shares(text, n)}")
        print(f"  exact check: {leaking} of {sampled} random test items have a training item closer than "
              f"{threshold} (goal 0); {load_average()}", flush=True)


def shares():
    script = load_script()
    for name, path, limit, threshold in (("CATH domains", CATH, None, 0.7), ("molecules", MOLECULES, 20000, 0.6)):
        argv = [str(path), "--out", tempfile.gettempdir(), "--quiet", "--road", "exact"]
        args = script.parse_args(argv + (["--limit", str(limit)] if limit else []))
        data = script.LOADERS[script.guess_kind(path)](path, args)
        graph = script.exact_graph(data, threshold, args)
        csr = graph.store.graph()
        for clustering in ("components", "communities"):
            labels = script.CLUSTERINGS[clustering](csr)
            n = len(labels)
            print(f"{name} ({n} items, threshold {threshold}, {clustering}): asked 20% test", flush=True)
            cells = []
            for seed in range(5):
                train, test = script.split(labels, graph.store, 0.2, seed)
                dropped = n - len(train) - len(test)
                cells.append(f"seed {seed}: {100 * len(test) / n:.1f}% test, {100 * dropped / n:.1f}% dropped")
            print("  whole clusters drawn until the share is reached: " + "; ".join(cells))
            best = min(range(40), key=lambda s: abs(len(partition(labels, csr, 0.2, s, True)[1]) / n - 0.2))
            train, test = partition(labels, csr, 0.2, best, True)
            print(f"  best of 40 seeds of partition(): seed {best}: {100 * len(test) / n:.1f}% test, "
                  f"{100 * (n - len(train) - len(test)) / n:.1f}% dropped", flush=True)


def main():
    argv = sys.argv[1:] or ["proteins", "cath", "molecules", "shares"]
    jobs = {"proteins": (proteins, 12000), "proteins-default": (proteins_default, 34837), "cath": (cath, None),
            "exact-proteins": (exact_proteins, 12000), "molecules": (molecules, 100000), "shares": (shares, None)}
    print(f"{os.cpu_count()} processors")
    i = 0
    while i < len(argv):
        job, default = jobs[argv[i]]
        size = int(argv[i + 1]) if i + 1 < len(argv) and argv[i + 1].isdigit() else default
        i += 2 if i + 1 < len(argv) and argv[i + 1].isdigit() else 1
        job(size) if default is not None else job()


if __name__ == "__main__":
    main()
