"""examples/split_dataset.py on small files of each kind: the lists it writes, the summary, the refusals."""

import contextlib
import errno
import gzip
import importlib.util
import io
import os
import pathlib
import random
import resource
import shlex
import shutil
import signal
import subprocess
import sys
import time

import pytest

from morva.core import exact_edges
from morva.kernels import KernelVariant
from morva.utils import read_fasta

ROOT = pathlib.Path(__file__).resolve().parent.parent
EXAMPLE = ROOT / "examples" / "split_dataset.py"
DATA = pathlib.Path(__file__).resolve().parent / "data"
# Molecules are read by worker processes only where the run may use two processors or more.
needs_two_processors = pytest.mark.skipif(len(os.sched_getaffinity(0)) < 2, reason="one processor: no worker processes")

MOLECULES_CSV = """Compound ID,measured,smiles
benzene,1.0,c1ccccc1
toluene,2.0,Cc1ccccc1
phenol,3.0,Oc1ccccc1
broken,4.0,C1CC(
hexane,5.0,CCCCCC
heptane,6.0,CCCCCCC
"""


def load_example():
    # Imported by name from its folder, as the worker processes that read molecules import it.
    sys.path.insert(0, str(EXAMPLE.parent))
    spec = importlib.util.spec_from_file_location("split_dataset", EXAMPLE)
    module = importlib.util.module_from_spec(spec)
    sys.modules["split_dataset"] = module
    spec.loader.exec_module(module)
    return module


split_dataset = load_example()


def run(*args):
    """The script's main in this process (as the command would run it, without a new interpreter)."""
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            code = split_dataset.main([str(a) for a in args])
        except SystemExit as e:
            code = e.code if isinstance(e.code, int) else 1
            if not isinstance(e.code, int) and e.code is not None:
                print(e.code, file=sys.stderr)
    return subprocess.CompletedProcess(args, code, out.getvalue(), err.getvalue())


def run_command(*args, input=None):
    return subprocess.run([sys.executable, str(EXAMPLE), *map(str, args)], capture_output=True, text=True, timeout=300,
                          input=input)


def read_list(path):
    lines = path.read_text().splitlines()
    return lines[0], [line.split("\t") for line in lines[1:]]


@pytest.fixture
def structure_folder(tmp_path):
    folder = tmp_path / "pdb"
    (folder / "more").mkdir(parents=True)
    for name in ("1ubi.pdb.gz", "1e79h.pdb.gz", "1fs0e.pdb.gz"):
        shutil.copy(DATA / "pdb" / name, folder / name)
    shutil.copy(DATA / "pdb" / "d1asha_.pdb.gz", folder / "more" / "d1asha_.pdb.gz")
    shutil.copy(DATA / "pdb" / "two_ca.pdb", folder / "two_ca.pdb")  # too short to load: skipped
    shutil.copy(DATA / "pdb" / "1ubi.pdb.gz", folder / "1ubi.ent.gz")  # its name without suffixes is taken
    (folder / "notes.txt").write_text("not a structure\n")
    (tmp_path / "elsewhere").mkdir()
    shutil.copy(DATA / "pdb" / "1c56A.pdb.gz", tmp_path / "elsewhere" / "1c56A.pdb.gz")
    (folder / "linked").symlink_to(tmp_path / "elsewhere")  # a linked folder is read
    (folder / "more" / "up").symlink_to(folder)  # a loop is not followed
    return folder


@pytest.fixture
def many_molecules(tmp_path):
    """6,000 molecules: enough for the reader's worker processes."""
    lines = (DATA / "moses_2000.smi").read_text().splitlines() * 3
    return write(tmp_path / "m.smi", "\n".join(lines) + "\n")


@pytest.fixture
def molecules_csv(tmp_path):
    path = tmp_path / "molecules.csv"
    path.write_text(MOLECULES_CSV)
    return path


def check_split(out, expected_names, summary):
    """The written lists partition the items (less the dropped ones) and agree with the summary."""
    header, train = read_list(out / "train.tsv")
    assert header == "id\tname"
    _, test = read_list(out / "test.tsv")
    _, clusters = read_list(out / "clusters.tsv")
    assert [name for _, name, _ in clusters] == expected_names
    assert [int(i) for i, _, _ in clusters] == list(range(len(expected_names)))
    for i, name in train + test:
        assert expected_names[int(i)] == name
    train_ids, test_ids = {int(i) for i, _ in train}, {int(i) for i, _ in test}
    assert not train_ids & test_ids
    # Whole clusters go to the test side.
    label = {int(i): c for i, _, c in clusters}
    test_labels = {label[i] for i in test_ids}
    assert test_ids == {i for i, c in label.items() if c in test_labels}
    assert f"items      {len(expected_names):>8}" in summary
    assert f"train      {len(train):>8}" in summary
    assert f"test       {len(test):>8}" in summary
    assert "leakage    none: no edge joins train and test" in summary
    return train_ids, test_ids


def test_fasta_split_writes_both_lists_without_leakage(tmp_path):
    fasta = DATA / "small_3families_181.fasta"
    done = run_command(fasta, "--out", tmp_path / "out", "--threshold", 0.7, "--seed", 3)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "(sequences)" in done.stdout
    seqs = [s for _, s in read_fasta(str(fasta))]
    names = [h.split()[0] for h, _ in read_fasta(str(fasta))]
    train, test = check_split(tmp_path / "out", names, done.stdout)
    assert train and test
    # Checked here independently of the script: no pair closer than the threshold joins the sides.
    store = exact_edges(KernelVariant.AlignmentLocal, seqs, 0.7, 0, False)
    assert not [(i, j) for i, j, _ in store.edges() if (i in train and j in test) or (i in test and j in train)]
    assert f"edges      {len(store):>8}" in done.stdout


def test_aligned_fasta_gives_the_split_of_its_sequences(tmp_path):
    # Rows of a multiple alignment: gaps '-' and '.' inside and at the ends, and a row of gaps only.
    records = read_fasta(str(DATA / "small_3families_181.fasta"))
    width = max(len(seq) for _, seq in records) + 4
    rng = random.Random(2)
    aligned = tmp_path / "aligned.fasta"
    with open(aligned, "w") as f:
        for header, seq in records:
            at = sorted(rng.sample(range(len(seq)), 3))
            gapped = seq[:at[0]] + "--" + seq[at[0]:at[1]] + "." + seq[at[1]:at[2]] + "-." + seq[at[2]:]
            f.write(f">{header}\n.{gapped}{'-' * (width - len(gapped))}\n")
        f.write(">only_gaps\n" + "-" * width + "\n")
    plain = run(DATA / "small_3families_181.fasta", "--out", tmp_path / "plain")
    done = run(aligned, "--out", tmp_path / "aligned")
    assert plain.returncode == done.returncode == 0, done.stdout + done.stderr
    assert "181 sequences held alignment gaps ('-' or '.'), removed before comparing" in done.stdout
    assert "skipped record 182 (only_gaps): only alignment gaps" in done.stdout
    for name in ("train.tsv", "test.tsv", "clusters.tsv"):
        assert (tmp_path / "aligned" / name).read_bytes() == (tmp_path / "plain" / name).read_bytes()
    # DNA is named as such: the distance is meant for proteins.
    dna = write(tmp_path / "dna.fasta", "".join(f">n{i}\n{''.join(rng.choices('ACGT', k=99))}\n" for i in range(5)))
    done = run(dna, "--out", tmp_path / "dna")
    assert "the sequences look like nucleotides (100% of the letters are A, C, G, T, U or N)" in done.stdout
    assert "nucleotides" not in plain.stdout


def test_ctrl_c_inside_a_library_call_ends_the_run_at_once(tmp_path):
    # All pairs of 2,534 sequences on one thread: a call of the aligner that takes minutes. The
    # input comes through a pipe, so a copy of it lies in the temporary folder meanwhile.
    fasta = (DATA / "small_3families_181.fasta").read_bytes() * 14
    out = folder(tmp_path / "out", {name: f"an earlier {name}\n" for name in ("train.tsv", "test.tsv", "clusters.tsv")})
    earlier = files_in(out)
    temporary = folder(tmp_path / "tmp", {})
    child = subprocess.Popen([sys.executable, str(EXAMPLE), "/dev/stdin", "--road", "exact", "--threads", "1",
                              "--out", out], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env={**os.environ, "TMPDIR": str(temporary)}, process_group=0)
    child.stdin.write(fasta)
    child.stdin.close()
    time.sleep(4)
    assert child.poll() is None
    os.killpg(child.pid, signal.SIGINT)  # as Ctrl-C on a terminal: the whole job
    signalled = time.monotonic()
    try:
        child.wait(timeout=20)
    finally:
        child.kill()
    assert time.monotonic() - signalled < 10
    assert child.returncode in (-signal.SIGINT, 130) and child.stderr.read() == b""
    assert files_in(out) == earlier
    assert not list(temporary.iterdir())


STOPPED_WHILE_WRITING = """
import os, pathlib, sys, time
sys.path.insert(0, sys.argv[1])
import split_dataset
step, marker = sys.argv[2], pathlib.Path(sys.argv[3])
real = getattr(os, step)

def slow(*args):
    real(*args)
    if not marker.exists():  # the first file written (fsync) or renamed (replace): the signal comes now
        marker.touch()
        time.sleep(2)

setattr(os, step, slow)
sys.exit(split_dataset.command(sys.argv[4:]))
"""


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGHUP])
@pytest.mark.parametrize("step", ["fsync", "replace"])
def test_a_signal_while_the_split_is_written(tmp_path, signum, step):
    # kill, timeout, a batch scheduler (SIGTERM) or a closed terminal (SIGHUP) while the first file
    # is written leaves the earlier split as it was; during the renames, the new split whole. Either
    # way the run ends by the signal, with no temporary file left, a killed run's one included.
    source = DATA / "small_3families_181.fasta"
    assert run(source, "--seed", 3, "--out", tmp_path / "new").returncode == 0
    out = tmp_path / "out"
    assert run(source, "--seed", 1, "--out", out).returncode == 0
    expected = files_in(tmp_path / ("out" if step == "fsync" else "new"))
    write(out / ".train.tsv.99999.partial", "left by a run killed outright\n")
    marker = tmp_path / "marker"
    child = subprocess.Popen([sys.executable, "-c", STOPPED_WHILE_WRITING, str(EXAMPLE.parent), step, str(marker),
                              str(source), "--seed", "3", "--out", str(out), "--quiet"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 60
        while not marker.exists() and child.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)
        child.send_signal(signum)
        stdout, stderr = child.communicate(timeout=60)
    finally:
        child.kill()
    assert child.returncode == -signum and stderr == b"" and stdout == b""
    assert files_in(out) == expected


def test_gzipped_fasta_and_empty_sequences(tmp_path):
    fasta = tmp_path / "seqs.faa.gz"
    with gzip.open(fasta, "wt") as f:
        f.write(">a one\nMKTAYIAKQRQISFVKSHFSRQ\n>empty\n>b\nMKTAYIAKQRQISFVKSHFSRE\n>c\nGGGGPPPPWWWWHHHH\n")
    done = run(fasta, "--out", tmp_path / "out", "--test-ratio", 0.5)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "(1 skipped, listed in" in done.stdout and "skipped record 2 (empty): empty sequence" in done.stdout
    assert (tmp_path / "out" / "skipped.tsv").read_text() == "where\twhy\nrecord 2 (empty)\tempty sequence\n"
    check_split(tmp_path / "out", ["a", "b", "c"], done.stdout)
    # The same data under a plain name is read by what it holds; a second run into the same folder
    # that skips nothing leaves no skipped.tsv of the first.
    plain = tmp_path / "seqs.fasta"
    plain.write_bytes(gzip.compress(gzip.decompress(fasta.read_bytes()).replace(b">empty\n", b"")))
    done = run(plain, "--out", tmp_path / "out", "--test-ratio", 0.5)
    assert done.returncode == 0, done.stdout + done.stderr
    check_split(tmp_path / "out", ["a", "b", "c"], done.stdout)
    assert not (tmp_path / "out" / "skipped.tsv").exists() and "skipped" not in done.stdout


@pytest.mark.parametrize("text, count, source", [
    ((DATA / "small_3families_181.fasta").read_text(), 181, "/dev/stdin"),
    (MOLECULES_CSV, 5, "-"),
])
def test_piped_input_is_read_whole(tmp_path, text, count, source):
    # The kind is guessed from the head of the stream, then the whole stream is read (a CSV by its
    # header line, as a pipe has no name to go by).
    done = run_command(source, "--out", tmp_path, "--quiet", input=text)
    assert done.returncode == 0, done.stdout + done.stderr
    assert f"items      {count:>8}" in done.stdout


def test_repeat_hint_draws_the_same_split_into_the_same_folder(tmp_path, monkeypatch):
    # 0.20165746 of 181 items is 36.50000026: the share rounded to six digits draws 36, not 37. The
    # input and --out start with '-': the command keeps them from being read as options.
    monkeypatch.chdir(tmp_path)
    shutil.copy(DATA / "small_3families_181.fasta", "-x.fasta")
    first = run("./-x.fasta", "--clustering", "communities", "--test-ratio", "0.20165746", "--seed", 5, "--out", "./-o")
    assert first.returncode == 0, first.stdout + first.stderr
    written = files_in(tmp_path / "-o")
    hint = next(line for line in first.stdout.splitlines() if line.startswith("  repeat"))
    command = shlex.split(hint.split(": ", 1)[1])
    assert pathlib.Path(command[1]).resolve() == EXAMPLE
    assert command[command.index("--test-ratio") + 1] == "0.20165746"
    assert "./-x.fasta" in command and "./-o/clusters.tsv" in command
    again = run(*command[2:])
    assert again.returncode == 0, again.stdout + again.stderr
    assert files_in(tmp_path / "-o") == written


def test_a_failed_write_leaves_the_earlier_split_as_it_was(molecules_csv, tmp_path, monkeypatch):
    assert run(molecules_csv, "--out", tmp_path / "out", "--test-ratio", 0.5).returncode == 0
    earlier = files_in(tmp_path / "out")
    real = split_dataset.write_list

    def disk_fills(f, ids, names, labels=None):
        if labels is not None:  # clusters.tsv, after train.tsv and test.tsv
            raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
        real(f, ids, names, labels)

    monkeypatch.setattr(split_dataset, "write_list", disk_fills)
    done = run(molecules_csv, "--out", tmp_path / "out", "--test-ratio", 0.5, "--seed", 3)
    assert done.returncode == 1
    assert done.stderr.strip() == f"--out {tmp_path / 'out'}: the split could not be written (No space left on " \
                                  f"device); the files of an earlier run there are as they were"
    assert files_in(tmp_path / "out") == earlier


def test_a_folder_in_use_by_another_run_is_refused(molecules_csv, tmp_path):
    out = tmp_path / "out"
    assert run(molecules_csv, "--out", out, "--test-ratio", 0.5).returncode == 0
    earlier = files_in(out)
    with split_dataset.folder_held(out):  # as a run holds it from its start to its end
        done = run_command(molecules_csv, "--seed", 3, "--out", out)
    assert done.returncode == 1 and done.stdout == ""
    assert done.stderr == f"--out {out}: another run is writing its split into this folder; give each run a folder " \
                          f"of its own, or wait for that run to end\n"
    assert files_in(out) == earlier
    assert run_command(molecules_csv, "--seed", 3, "--out", out).returncode == 0  # released with its holder


def test_molecules_csv_skips_unreadable_smiles_and_names_items(molecules_csv, tmp_path):
    done = run(molecules_csv, "--out", tmp_path / "out", "--test-ratio", 0.5)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "(molecules)" in done.stdout
    assert "skipped line 5: unreadable SMILES 'C1CC('" in done.stdout
    check_split(tmp_path / "out", ["benzene", "toluene", "phenol", "hexane", "heptane"], done.stdout)


SPACE = "a SMILES holds no spaces or line breaks (but one before a CXSMILES extension |...|)"


@pytest.mark.parametrize("name, text, skipped, names", [
    ("m.csv", 'smiles,name\n"CCO CCN",a\nCCC,b\n"CC\nO",c\n,d\nc1ccccc1,e\n',
     [f"line 2\t{SPACE}: 'CCO CCN'", f"line 5\t{SPACE}: 'CC\\nO'", "line 6\tempty SMILES field"], ["b", "e"]),
    ("m.smi", "\tCO\nCCC b\n\tC1CC(\nc1ccccc1 e\n", ["line 1\tempty SMILES field", "line 3\tempty SMILES field"],
     ["b", "e"]),
    # CXSMILES, as enumerated libraries ship them: each in the cluster of its plain SMILES.
    ("cx.csv", 'smiles,name\n"C[C@H](N)C(=O)O |&1:1|",a\nC[C@H](N)C(=O)O,a plain\n"c1ccccc1O |$;;;;;;;$|",b\n'
               'c1ccccc1O,b plain\n"CCO |x| y",c\n"CCO |x|y",d\n',
     [f"line 6\t{SPACE}: 'CCO |x| y'", f"line 7\t{SPACE}: 'CCO |x|y'"], ["a", "a plain", "b", "b plain"]),
    ("cx.smi", "C[C@H](N)C(=O)O |&1:1| a\nC[C@H](N)C(=O)O a plain\nc1ccccc1O |$;;;;;;;$|\tb\nc1ccccc1O b plain\n",
     [], ["a", "a plain", "b", "b plain"]),
])
def test_fields_that_hold_no_smiles_are_skipped(tmp_path, name, text, skipped, names):
    # RDKit reads the first word of "CCO CCN" as the SMILES; a .smi line that starts with a tab has
    # no SMILES, only a name.
    done = run(write(tmp_path / name, text), "--out", tmp_path / "out")
    assert done.returncode == 0, done.stdout + done.stderr
    assert files_in(tmp_path / "out").get("skipped.tsv", b"where\twhy\n").decode().splitlines() == [
        "where\twhy", *skipped]
    _, clusters = read_list(tmp_path / "out" / "clusters.tsv")
    assert [name for _, name, _ in clusters] == names
    label = {name: c for _, name, c in clusters}
    assert all(label[name] == label[f"{name} plain"] for name in names if f"{name} plain" in label)


def test_sequence_lines_with_position_numbers_and_spaces(tmp_path):
    # Each sequence beside a copy laid out as GenBank prints it ("      61 LKKHGNTVLT ALGGILKKKG ...")
    # and one pasted from a web page or a PDF, with a no-break space, a thin space, a zero-width
    # space or a soft hyphen every ten residues: at a threshold of 0.05 each shares a cluster
    # with its copies. Text before the first header, and a sequence holding a character that is
    # no residue, are skipped with their reasons.
    pasted = "\u00a0\u2009\u200b\u00ad"
    fasta = tmp_path / "laid_out.fasta"
    with open(fasta, "w", encoding="utf-8") as f:
        f.write("MKVLAAGIVG\nLLLAQ\n\n")
        for n, (header, seq) in enumerate(read_fasta(str(DATA / "small_3families_181.fasta"))[:10]):
            name = header.split()[0]
            lines = (f"{at + 1:>9} " + " ".join(seq[b:b + 10] for b in range(at, min(at + 60, len(seq)), 10))
                     for at in range(0, len(seq), 60))
            web = pasted[n % 4].join(seq[b:b + 10] for b in range(0, len(seq), 10))
            f.write(f">{name}\n{seq}\n>{name}_copy\n" + "\n".join(lines) + f"\n>{name}_web\n{web}\n")
        f.write(">numbers_only\n        1\n>hash\nMKV#LLA\n>accent\nMKV\u00e9LL\n")
    done = run(fasta, "--threshold", 0.05, "--out", tmp_path / "out")
    assert done.returncode == 0, done.stdout + done.stderr
    assert "20 sequences held position numbers or spaces (laid out as GenBank" in done.stdout
    assert (tmp_path / "out" / "skipped.tsv").read_text(encoding="utf-8").splitlines()[1:] == [
        "lines 1-2\ta sequence before the first header line ('>name'), which would name it",
        "record 31 (numbers_only)\tonly position numbers and spaces",
        "record 32 (hash)\tholds '#', which is neither the letter of a residue nor '*' (a stop)",
        "record 33 (accent)\tholds '\\xe9', which is neither the letter of a residue nor '*' (a stop)"]
    _, clusters = read_list(tmp_path / "out" / "clusters.tsv")
    label = {name: c for _, name, c in clusters}
    originals = [name for name in label if f"{name}_copy" in label]
    assert len(label) == 30 and len(originals) == 10
    assert all(label[name] == label[f"{name}_copy"] == label[f"{name}_web"] for name in originals)


def test_any_file_name_is_read_and_named_on_one_line(tmp_path):
    # Names that are not UTF-8, that hold a tab, a line break or two spaces, and a file 1,100
    # folders down: each item keeps a name of its own, and every line written is whole.
    pdb = tmp_path / "pdb"
    ubiquitin = gzip.decompress((DATA / "pdb" / "1ubi.pdb.gz").read_bytes())
    deep = folder(pdb, {})
    try:
        for name in ["deep"] + ["d"] * 1100:  # one folder at a time (mkdir(parents=True) recurses as deep)
            deep = folder(deep / name, {})
        files = {b"odd\xffname.pdb.gz": gzip.compress(ubiquitin), b"odd\xfename.pdb": gzip.compress(ubiquitin),
                 b"a b.pdb": ubiquitin, b"a  b.pdb": ubiquitin, b"a\tb.pdb": ubiquitin, b"a\nb.pdb": ubiquitin,
                 b"bad\t\r\xff.pdb": b"text\n", b"no\nline.pdb": b"", os.fsencode(deep / "bottom.pdb"): ubiquitin}
        for name, data in files.items():
            with open(os.path.join(os.fsencode(pdb), name), "wb") as f:
                f.write(data)
        for _ in range(2):  # the second run finds the split's own files in the folder
            done = run_command(pdb, "--out", pdb / "split")
            assert done.returncode == 0 and done.stderr == "", done.stdout + done.stderr
            assert "other files" not in done.stdout
    finally:  # removed one folder at a time: pytest's removal of old temporary folders recurses
        (deep / "bottom.pdb").unlink(missing_ok=True)
        while deep != pdb:
            deep.rmdir()
            deep = deep.parent
    assert "skipped bad\\t\\r\\xff.pdb: not PDB text" in done.stdout
    _, clusters = read_list(pdb / "split" / "clusters.tsv")
    assert sorted(name for _, name, _ in clusters) == sorted(
        ["odd\\xffname", "odd\\xfename", "a b", "a  b", "a\\tb", "a\\nb", "deep" + "/d" * 1100 + "/bottom"])
    assert (pdb / "split" / "skipped.tsv").read_text().splitlines() == [
        "where\twhy", "bad\\t\\r\\xff.pdb\tnot PDB text: no ATOM records", "no\\nline.pdb\tempty file"]
    fasta = pathlib.Path(os.fsdecode(os.path.join(os.fsencode(tmp_path), b"odd\xff.fasta")))
    shutil.copy(DATA / "small_3families_181.fasta", fasta)
    done = run_command(fasta, "--clustering", "communities", "--out", tmp_path / "out")
    assert done.returncode == 0 and done.stderr == "", done.stdout + done.stderr
    assert "odd\\xff.fasta (sequences)" in done.stdout and "$'" in done.stdout  # the repeat line, quoted for bash


def test_structure_folder_reads_subfolders_and_skips_unloadable_files(structure_folder, tmp_path):
    done = run(structure_folder, "--out", tmp_path / "out", "--test-ratio", 0.5)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "(structures)" in done.stdout
    assert "skipped two_ca.pdb" in done.stdout
    assert "1 other files in the folder not read" in done.stdout
    check_split(tmp_path / "out", ["1e79h", "1fs0e", "1ubi.ent.gz", "1ubi.pdb.gz", "linked/1c56A", "more/d1asha_"],
                done.stdout)


def test_communities_split_repeats_from_saved_labels(molecules_csv, tmp_path):
    first = run(molecules_csv, "--clustering", "communities", "--seed", 5, "--out", tmp_path / "a")
    assert first.returncode == 0, first.stdout + first.stderr
    assert "--clusters" in first.stdout
    # The labels as a spreadsheet program saves them: a byte-order mark, a blank line at the end.
    saved = (tmp_path / "a" / "clusters.tsv").read_bytes()
    labels = write_bytes(tmp_path / "labels.tsv", b"\xef\xbb\xbf" + saved + b"\n")
    again = run(molecules_csv, "--clusters", labels, "--seed", 5, "--out", tmp_path / "b")
    assert again.returncode == 0, again.stdout + again.stderr
    for name in ("train.tsv", "test.tsv", "clusters.tsv"):
        assert (tmp_path / "a" / name).read_text() == (tmp_path / "b" / name).read_text()


@pytest.mark.parametrize("name, content, kind", [
    ("x.fa", ">a\nMKV\n", "sequences"),
    ("x.smi", "CCO ethanol\nCCN\n", "molecules"),
    ("x.txt", "\n>a\nMKV\n", "sequences"),
    ("x.txt", "CCO\nCCN\n", "molecules"),
])
def test_kind_is_guessed_from_the_input(tmp_path, name, content, kind):
    path = tmp_path / name
    path.write_text(content)
    done = run(path, "--out", tmp_path / "out")
    assert done.returncode == 0, done.stdout + done.stderr
    assert f"({kind})" in done.stdout


def test_kind_can_be_overridden(tmp_path):
    path = tmp_path / "molecules.fasta"
    path.write_text("CCO\nCCCO\n")
    done = run(path, "--kind", "molecules", "--out", tmp_path / "out")
    assert done.returncode == 0, done.stdout + done.stderr
    assert "(molecules)" in done.stdout


TOO_LARGE = "--threads, --m, --query-k, --query-ef, --ef-construction and --cache-capacity must be at most 4294967295"


@pytest.mark.parametrize("make_input, extra, message", [
    # Faults of the input found while reading: one line naming the file (and line) and the fault.
    (lambda d: write_bytes(d / "m.csv", b"smiles,name\nCCO,caf\xe9\n"), [],
     "m.csv: line 2: byte 0xe9 is not UTF-8 text"),
    (lambda d: write_bytes(d / "m.csv", "smiles\nCCO\n".encode("utf-16")), [], "m.csv: UTF-16 text"),
    (lambda d: write_bytes(d / "s.fasta", b">a caf\xe9\nMKV\n"), [], "s.fasta: line 1: byte 0xe9 is not UTF-8"),
    (lambda d: write_bytes(d / "s.fasta.gz", cut(gzip.compress((DATA / "small_3families_181.fasta").read_bytes()))),
     [], "s.fasta.gz: gzip stream is truncated"),
    (lambda d: write_bytes(d / "m.csv.gz", cut(gzip.compress(MOLECULES_CSV.encode() * 50))), [],
     "m.csv.gz: the compressed data ends early"),
    (lambda d: d, ["--kind", "sequences"], "a folder, but sequences are read from a file"),
    (lambda d: write(d / "s.fasta", ">a\nMKV\n"), lambda d: ["--clusters", write(d / "c.tsv", "id\tname\tcluster\n0\ta\tx\n")],
     "c.tsv:2: expected 'id<TAB>name<TAB>cluster' with whole numbers"),
    # Options found wrong before any work.
    (lambda d: write(d / "s.fasta", ">a\nMKV\n"), lambda d: ["--out", write(d / "f.txt", "")], "a file, not a folder"),
    (lambda d: write(d / "s.fasta", ">a\nMKV\n"), lambda d: ["--clusters", d / "none.tsv"], "no such file"),
    (lambda d: write(d / "s.fasta", ">a\nMKV\n"), lambda d: ["--clusters", d], "a folder, not file"),
    (lambda d: d / "missing.fasta", [], "no such file or folder"),
    (lambda d: write(d / "m.csv", "name,value\na,1\n"), [], "names no 'smiles' column"),
    (lambda d: write(d / "m.csv", "smiles\nC1CC(\n"), [], "no readable molecules"),
    (lambda d: write(d / "s.fasta", ">a\nMKV\n"), ["--test-ratio", "1.5"], "--test-ratio"),
    (lambda d: write(d / "s.fasta", ">a\nMKV\n"), ["--threshold", "70"], "not a percentage"),
    (lambda d: write(d / "s.fasta", ">a\nMKV\n"), ["--threshold", "-0.1"], "--threshold"),
    (lambda d: write(d / "m.csv", "name,smiles\na,CCO\n"), ["--smiles-column", "structure"],
     "names no 'structure' column"),
    (lambda d: write(d / "s.fasta", ">a\nMKV\n"), ["--kind", "structures"], "folder of PDB files"),
    (lambda d: write(d / "s.fasta", ">a\nMKV\n"), ["--road", "approx", "--m", "0"], "--m"),
    (lambda d: write(d / "s.fasta", ">a\nMKV\n"), ["--limit", "0"], "--limit"),
    (lambda d: write(d / "s.fasta", ">a\nMKV\n"), ["--check-sample", "-1"], "--check-sample"),
    (lambda d: write(d / "s.fasta", ">a\nMKV\n"), ["--threads", "99999999999999999999"], TOO_LARGE),
    (lambda d: write(d / "s.fasta", ">a\nMKV\n"), ["--road", "approx", "--query-ef", str(2**32)], TOO_LARGE),
    (lambda d: write(d / "s.fasta", ">a\nMKV\n"), ["--cache-capacity", "-1"], "--cache-capacity"),
    (lambda d: write(d / "s.fasta", ">a\nMKV\n"), ["--threshold", "0"], "--threshold must be above 0"),
    (lambda d: write(d / "s.fasta", ">a\nMKV\n"), ["--out", ""], "argument --out: an empty path"),
    (lambda d: write(d / "s.fasta", ">a\nMKV\n"), ["--out", "/proc/split"], "--out /proc/split: cannot write into"),
    (lambda d: shutil.copy(DATA / "pdb" / "1ubi.pdb.gz", d), [], "structures are read from a folder of PDB files"),
    (lambda d: write(d / "s.fasta", ">a\nMKV\n"),
     lambda d: ["--clusters", write(d / "c.tsv", "id\tname\tcluster\n0\ta\t-1\n")],
     "c.tsv:2: cluster -1 is out of range"),
    (lambda d: folder(d / "pdb", {"empty.pdb": "", "text.pdb": "text\n",
                                  "two_ca.pdb": (DATA / "pdb" / "two_ca.pdb").read_text()}),
     [], "no readable structures found (empty.pdb: empty file; text.pdb: not PDB text: no ATOM records; two_ca.pdb: "
         "too few residues: 2 CA atoms in the first chain, at least 3 needed)"),
    (lambda d: folder(d / "pdb", {"ligand.pdb": "HETATM    1  C1  LIG A   1      11.104  13.207  10.000  1.00\n"}), [],
     "ligand.pdb: only HETATM records"),
    (lambda d: folder(d / "pdb", {"a.cif": "data_a\n", "b.cif": "data_b\n"}), [],
     "no readable structures found (2 other files found; structures are read from files ending in .pdb or .ent"),
    (lambda d: write_bytes(d / "s.fasta", b">a\nMKV\n>b\nMK\0V\n"), [], "s.fasta: line 4: binary data (a NUL byte)"),
    (lambda d: write(d / "m.csv", "name;smiles\na;CCO\n"), [], "the file looks separated by semicolons"),
    # An input that is one of the files the split would write, by its own path or through a link.
    (lambda d: write(folder(d / "out", {}) / "train.tsv", "name\tsmiles\na\tCCO\n"), [],
     "train.tsv: the input is train.tsv of --out"),
    (lambda d: link(d / "s.fasta", write(folder(d / "out", {}) / "clusters.tsv", ">a\nMKV\n")), ["--kind", "sequences"],
     "s.fasta: the input is clusters.tsv of --out"),
    # Paths of --out: a link to a missing folder; a folder of the user's named through one the run
    # makes, which is the only one it removes again.
    (lambda d: write(d / "s.fasta", ">a\nMKV\n"), lambda d: ["--out", link(d / "lnk", d / "gone" / "split")],
     "--out {tmp}/lnk: a link to a missing folder ({tmp}/gone/split): make that folder, or give another --out"),
    (lambda d: [folder(d / "out", {}), write(d / "m.csv", "smiles\nC1CC(\n")][1], lambda d: ["--out", d / "nd/../out"],
     "m.csv: no readable molecules found"),
    # A sequence with no header line above it has no name.
    (lambda d: write(d / "s.fasta", "MKVLAAG\nIVGL\n"), [], "s.fasta: no readable sequences found (lines 1-2: a "
                                                           "sequence before the first header line ('>name')"),
])
def test_bad_inputs_are_refused_with_a_message(tmp_path, make_input, extra, message):
    source, out = make_input(tmp_path), tmp_path / "out"
    extra = extra(tmp_path) if callable(extra) else extra
    before, around = files_in(out), set(tmp_path.iterdir())
    done = run(source, "--out", out, *extra)
    assert done.returncode != 0
    assert message.format(tmp=tmp_path) in done.stderr and len(done.stderr.splitlines()) == 1
    # Refused before anything was written: no folder made, the input as it was.
    assert files_in(out) == before and set(tmp_path.iterdir()) == around


def files_in(path):
    return {p.name: p.read_bytes() for p in path.iterdir()} if path.exists() else None


def link(path, target):
    path.symlink_to(target)
    return path


def write(path, text):
    path.write_text(text)
    return path


def folder(path, files):
    """A new folder holding `files` ({name: text}), a name with slashes in folders of its own."""
    path.mkdir()
    for name, text in files.items():
        (path / name).parent.mkdir(parents=True, exist_ok=True)
        write(path / name, text)
    return path


def cut(data):
    return data[:len(data) // 2]


def write_bytes(path, data):
    path.write_bytes(data)
    return path


@pytest.mark.parametrize("output", ["a full disk", "closed", "ascii"])
def test_a_summary_that_cannot_be_printed(tmp_path, output):
    # The split is written first. A summary that fails after it ends the run in one line; one that
    # the output's encoding cannot show is printed with escapes, as names are.
    source = write(tmp_path / "m.csv", "smiles,name\nCCO,a\nC\u00e9C,b\nCCCO,c\n")
    with open("/dev/full", "w") as full:
        done = subprocess.run([sys.executable, str(EXAMPLE), source, "--out", tmp_path / "out"], timeout=300,
                              stdout={"a full disk": full, "closed": None, "ascii": subprocess.PIPE}[output],
                              preexec_fn=(lambda: os.close(1)) if output == "closed" else None,
                              stderr=subprocess.PIPE, env={**os.environ, "PYTHONIOENCODING": "ascii"})
    assert (tmp_path / "out" / "train.tsv").exists()
    if output == "ascii":
        assert done.returncode == 0 and done.stderr == b""
        assert b"skipped line 3: unreadable SMILES 'C\\xe9C'" in done.stdout
    else:
        why = "No space left on device" if output == "a full disk" else "standard output is closed"
        assert done.returncode == 1
        assert done.stderr.decode() == f"the summary could not be printed to standard output ({why}); the split is " \
                                       f"written in --out {tmp_path / 'out'}\n"


@pytest.mark.parametrize("source, extra", [("molecules", []), ("structures", []), ("sequences", ["--road", "approx"])])
def test_a_run_with_standard_error_closed(tmp_path, molecules_csv, structure_folder, source, extra):
    # As some schedulers and daemons start a command (2>&-): the split, without progress.
    source = {"molecules": molecules_csv, "structures": structure_folder,
              "sequences": DATA / "small_3families_181.fasta"}[source]
    done = subprocess.run([sys.executable, str(EXAMPLE), source, *extra, "--out", tmp_path / "out"], timeout=300,
                          capture_output=True, text=True, preexec_fn=lambda: os.close(2))
    assert done.returncode == 0 and "leakage    none" in done.stdout, done.stdout
    assert (tmp_path / "out" / "train.tsv").exists()


def test_help_describes_the_options():
    done = run_command("--help")
    assert done.returncode == 0
    for option in ("--kind", "--threshold", "--test-ratio", "--clustering", "--seed", "--out", "--road", "--limit",
                   "--ef-construction", "--m", "--check-sample", "--cache-capacity", "--query-k", "--query-ef",
                   "--smiles-column"):
        assert option in done.stdout


def leaking_test_items(variant, items, train, test, threshold):
    """Test items with a training item closer than the threshold, from every pair."""
    store = exact_edges(variant, items, threshold, 0, False)
    return {t for i, j, _ in store.edges() for t, o in ((i, j), (j, i)) if t in test and o in train}


def blind_index(monkeypatch):
    """The approximate road's graph emptied: the index "misses" every close pair."""
    real = split_dataset.approx_graph

    def blind_graph(data, threshold, args, why="asked for"):
        graph = real(data, threshold, args, why)
        graph.store = split_dataset.EdgeStore(len(data.items), [])
        return graph

    monkeypatch.setitem(split_dataset.ROADS, "approx", blind_graph)


@pytest.mark.parametrize("source, clustering", [
    (DATA / "moses_2000.smi", "components"),              # a symmetric kernel: one comparison of the sides
    (DATA / "moses_2000.smi", "communities"),
    (DATA / "small_3families_181.fasta", "components"),  # the local aligner: each pair lower id first
])
def test_closing_comparison_drops_every_close_pair_the_index_missed(tmp_path, monkeypatch, source, clustering):
    # The index finds no close pair at all: every item is its own cluster, and every training item
    # closer than the threshold to a test item must be dropped by comparing the sides after the draw.
    blind_index(monkeypatch)
    threshold = 0.6 if source.suffix == ".smi" else 0.7
    done = run(source, "--road", "approx", "--limit", 300, "--clustering", clustering, "--threshold", threshold,
               "--check-sample", 1000, "--threads", 2, "--seed", 1, "--out", tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    _, train = read_list(tmp_path / "train.tsv")
    _, test = read_list(tmp_path / "test.tsv")
    train, test = {int(i) for i, _ in train}, {int(i) for i, _ in test}
    args = split_dataset.parse_args([str(source), "--limit", "300", "--out", "x", "--quiet"])
    data = split_dataset.LOADERS[split_dataset.guess_kind(source)](source, args)
    close = exact_edges(data.variant, data.items, split_dataset.threshold_of(data, threshold), 0, False)
    near_test = {o for i, j, _ in close for t, o in ((i, j), (j, i)) if t in test and o not in test}
    # Exactly what the exact road drops for the same test side, all of it found by the closing step.
    assert train == set(range(len(data.items))) - test - near_test
    assert near_test and f"{len(near_test)} of them found only by the closing comparison" in done.stdout
    pairs = (len(train) + len(near_test)) * len(test)
    assert f"every training item compared with every test item: {pairs:,} pairs" in done.stdout
    assert f"checked    0 of {len(test)} random test items" in done.stdout


@pytest.mark.parametrize("source, threshold", [
    (DATA / "small_3families_181.fasta", 0.7),  # indexed by k-mers, every candidate aligned again
    (DATA / "moses_2000.smi", 0.6),             # indexed with the Tanimoto kernel itself
])
def test_approximate_graph_holds_exact_distances_of_close_pairs(source, threshold):
    # The edges the approximate road finds carry the distances of the exact road, measured in its
    # orientation (lower id first; the local aligner's ties can differ in the other one), and
    # the threshold is compared in single precision, as the exact road compares it.
    args = split_dataset.parse_args([str(source), "--limit", "300", "--out", "x", "--quiet"])
    data = split_dataset.LOADERS[split_dataset.guess_kind(source)](source, args)
    threshold = split_dataset.threshold_of(data, threshold)
    exact = {(i, j): d for i, j, d in exact_edges(data.variant, data.items, threshold, 0, False)}
    approx = {(i, j): d for i, j, d in split_dataset.approx_graph(data, threshold, args).store}
    assert approx.keys() <= exact.keys()
    assert all(approx[pair] == exact[pair] for pair in approx)
    assert len(approx) >= 0.95 * len(exact)


def test_a_planted_leak_fails_the_run(tmp_path, monkeypatch):
    source = DATA / "moses_2000.smi"
    common = [source, "--limit", 300, "--check-sample", 1000, "--seed", 2]
    # Approximate road: the index "misses" every close pair and the closing comparison is left
    # out; only the exact sample check can see the leak.
    blind_index(monkeypatch)
    monkeypatch.setattr(split_dataset, "close_the_split", lambda *a: (set(), 0, 0.0))
    done = run(*common, "--road", "approx", "--out", tmp_path / "a")
    assert done.returncode == 1, done.stdout + done.stderr
    assert "the split leaks" in done.stderr and "a fault of this script" in done.stderr
    assert "leakage    none" not in done.stdout and "CHECKED TEST ITEMS HAVE A TRAINING ITEM CLOSER" in done.stdout
    # Exact road: a test item moved to the training side leaves close pairs across the sides.
    real_split = split_dataset.split

    def leaky_split(labels, store, ratio, seed):
        train, test = real_split(labels, store, ratio, seed)
        moved = next(i for i, j, _ in store if i in test and j in test)
        return sorted(train + [moved]), [i for i in test if i != moved]

    monkeypatch.setattr(split_dataset, "split", leaky_split)
    done = run(*common, "--road", "exact", "--out", tmp_path / "b")
    assert done.returncode == 1, done.stdout + done.stderr
    assert "EDGES JOIN TRAIN AND TEST" in done.stdout and "close pairs join train and test" in done.stderr


def test_auto_road_times_a_sample_and_says_which_road_it_took(tmp_path, monkeypatch):
    source = DATA / "small_3families_181.fasta"
    done = run(source, "--out", tmp_path / "a")
    assert "road          exact  (auto: all pairs estimated at" in done.stdout
    monkeypatch.setattr(split_dataset, "AUTO_EXACT_SECONDS", 0.0)
    # Over the limit, the approximate road is taken only where it costs less, its closing comparison
    # of the sides (0.16 of 181 squared) and its candidates (181 times the neighbours asked) counted.
    done = run(source, "--out", tmp_path / "b")
    assert "road          exact  (auto: all pairs estimated at" in done.stdout and "at no less)" in done.stdout
    done = run(source, "--query-k", 1, "--check-sample", 0, "--out", tmp_path / "c")
    assert done.returncode == 0, done.stdout + done.stderr
    assert "road         approx  (auto: all pairs estimated at" in done.stdout and ", over 0.0 s; " in done.stdout
    assert "checked    no test item checked once more against every training item (--check-sample 0)" in done.stdout


def test_a_threshold_whose_pairs_cannot_fit_in_memory_is_refused(tmp_path, monkeypatch):
    # A similarity taken for the threshold: nearly every pair is close, more than 10 MB can hold.
    # Refused on each road from the sample, before the road's own work, with nothing written; at
    # the default threshold the pairs fit and the run goes on.
    monkeypatch.setattr(split_dataset, "memory_available", lambda: (10_000_000, "the control group's limit"))
    done = run(DATA / "moses_2000.smi", "--out", tmp_path / "fits")
    assert done.returncode == 0, done.stdout + done.stderr
    for road in ("exact_graph", "approx_graph"):
        monkeypatch.setattr(split_dataset, road, lambda *a: pytest.fail("the road ran"))
        monkeypatch.setitem(split_dataset.ROADS, road.split("_")[0], lambda *a: pytest.fail("the road ran"))
    for road in ("auto", "exact", "approx"):
        done = run(DATA / "moses_2000.smi", "--threshold", 0.95, "--road", road, "--out", tmp_path / "out")
        assert done.returncode == 1 and not (tmp_path / "out").exists()
        assert done.stderr.startswith("--threshold 0.95: about ") and len(done.stderr.splitlines()) == 1
        assert "pairs of the 2,000 molecules are estimated closer than that (from all pairs of 1,024 of them), more " \
               "than memory can hold: about " in done.stderr
        assert "10 MB available (the control group's limit)" in done.stderr
        assert done.stderr.endswith("a smaller one joins fewer pairs (--threshold 0.05 joins those of similarity "
                                    "above 0.95)\n")
    # Below 0.5 the threshold is no similarity taken for a distance: 1 - 0.4 would join more pairs. Under
    # a megabyte, amounts are not written as 0 MB.
    monkeypatch.setattr(split_dataset, "memory_available", lambda: (2_000, "the memory the system has available"))
    done = run(DATA / "moses_2000.smi", "--threshold", 0.4, "--out", tmp_path / "out")
    assert done.returncode == 1 and done.stderr.endswith(" kB on the exact road, 2 kB available (the memory the "
                                                         "system has available). The threshold is a distance, 1 - "
                                                         "similarity: a smaller one joins fewer pairs\n")

    def out_of_memory(args):  # memory that runs out all the same ends the command in one line too
        raise MemoryError

    monkeypatch.setattr(split_dataset, "load", out_of_memory)
    with pytest.raises(SystemExit, match="^out of memory: a smaller --threshold"):
        split_dataset.command([str(DATA / "moses_2000.smi"), "--out", str(tmp_path / "out")])
    # So does a library that finds no memory left to start its threads (ulimit -v).
    def no_threads_left(args):  # as the library's InternalError, no Exception
        raise type("InternalError", (BaseException,), {"__module__": "morva"})(
            "failed to build thread pool: std::bad_alloc")

    monkeypatch.setattr(split_dataset, "load", no_threads_left)
    with pytest.raises(SystemExit, match="^out of memory: a smaller --threshold"):
        split_dataset.command([str(DATA / "moses_2000.smi"), "--out", str(tmp_path / "out")])


@pytest.mark.parametrize("sizes, ratio", [
    ([1] * 100, 0.2),
    ([50, 30, 10, 5, 5], 0.2),
    ([1000, 1000, 995, 754, 442, 399, 162, 154, 5, 2, 1, 1, 1], 0.2),
    ([5] * 20 + [1] * 7, 0.35),
    ([3, 3, 3], 0.0),
    ([3, 3, 3], 1.0),
    ([2, 2, 2, 2, 1], 0.2),  # one pair (22%) is closer than the single item (11%)
])
def test_test_clusters_are_drawn_to_the_asked_share_of_items(sizes, ratio):
    labels = [label for label, size in enumerate(sizes) for _ in range(size)]
    random.Random(5).shuffle(labels)
    for seed in range(5):
        chosen = split_dataset.draw_test_clusters(labels, ratio, seed)
        assert chosen == split_dataset.draw_test_clusters(labels, ratio, seed)  # the seed repeats it
        share = sum(sizes[c] for c in chosen) / len(labels)
        assert abs(share - ratio) <= 0.03, (seed, share)


def test_share_note_and_empty_sides_are_reported(tmp_path):
    one = write(tmp_path / "one.fasta", ">a\nMKTAYIAKQRQISFVKSHFSRQ\n")
    done = run(one, "--out", tmp_path / "a")
    assert done.returncode == 0 and "warning    the test side is empty" in done.stdout
    done = run(DATA / "small_3families_181.fasta", "--test-ratio", 1, "--out", tmp_path / "b")
    assert done.returncode == 0 and "warning    the training side is empty" in done.stdout
    # A cluster of nine items and a single one: no share near 0.2 exists.
    fasta = tmp_path / "two.fasta"
    same = "".join(f">s{i}\nMKTAYIAKQRQISFVKSHFSRQLEERLGLIEVQ\n" for i in range(9))
    fasta.write_text(same + ">t\nGGGGPPPPWWWWHHHHCCCC\n")
    done = run(fasta, "--out", tmp_path / "c")
    assert "no draw of whole clusters came closer to 20% of the items (the largest cluster holds 90.0%)" \
        in done.stdout


def test_molecules_csv_with_a_byte_order_mark_and_a_named_smiles_column(tmp_path):
    path = tmp_path / "sheet.csv"
    path.write_bytes("\ufeffName,Canonical SMILES\nethanol,CCO\npropanol,CCCO\nbenzene,c1ccccc1\n".encode())
    done = run(path, "--smiles-column", "canonical smiles", "--out", tmp_path / "out")
    assert done.returncode == 0, done.stdout + done.stderr
    _, clusters = read_list(tmp_path / "out" / "clusters.tsv")
    assert [name for _, name, _ in clusters] == ["ethanol", "propanol", "benzene"]


def test_molecules_read_in_worker_processes_match_a_serial_read(tmp_path, monkeypatch):
    lines = [line for line in (DATA / "moses_2000.smi").read_text().splitlines() if not line.startswith("#")]
    lines[130:130] = ["C1CC( broken"]  # an unreadable row inside the second chunk
    path = tmp_path / "m.smi"
    path.write_text("\n".join(lines[:400]) + "\n")
    monkeypatch.setattr(split_dataset, "PARALLEL_ROWS", 100)
    monkeypatch.setattr(split_dataset, "MOLECULE_CHUNK", 64)
    read = {}
    for threads in (1, 2):
        args = split_dataset.parse_args([str(path), "--limit", "350", "--threads", str(threads), "--out", "x"])
        read[threads] = split_dataset.load_molecules(path, args)
    serial, parallel = read[1], read[2]
    assert parallel.names == serial.names and len(serial.names) == 350
    assert parallel.skipped == serial.skipped == [("line 131", "unreadable SMILES 'C1CC('")]
    assert [fp.to_list() for fp in parallel.items] == [fp.to_list() for fp in serial.items]


@pytest.mark.parametrize("threads, variable, processors, quota, address_space, library, workers", [
    (0, None, 8, None, None, 8, 8),
    (0, None, 2, None, None, 2, 2),       # taskset -c 0,1, or a batch job given two processors
    (0, "2", 8, None, None, 2, 2),
    (3, "2", 8, None, None, 3, 3),
    (16, None, 2, None, None, 16, 2),     # the library caps its own threads; workers never outnumber processors
    (0, "two", 8, None, None, 8, 8),
    (0, None, 8, 1.5, None, 2, 2),        # a CPU quota of one and a half processors
    (4, None, 8, 1.5, None, 4, 2),        # --threads says otherwise for the library
    (0, None, 8, None, 300, 1, 1),        # ulimit -v: what is left, halved, at 72 MB a thread
    (8, None, 8, None, 500, 3, 3),
])
def test_threads_and_worker_processes_are_sized_to_the_processors_and_memory_given(
        monkeypatch, threads, variable, processors, quota, address_space, library, workers):
    monkeypatch.setattr(split_dataset.os, "sched_getaffinity", lambda pid: set(range(processors)))
    monkeypatch.setattr(split_dataset, "cgroup_processors", lambda *roots: quota)
    monkeypatch.setattr(split_dataset, "process_limits",
                        lambda: [(address_space * 2**20 - 50 * 2**20, "ulimit -v")] if address_space else [])
    if variable is None:
        monkeypatch.delenv("MORVA_NUM_THREADS", raising=False)
    else:
        monkeypatch.setenv("MORVA_NUM_THREADS", variable)
    args = split_dataset.parse_args([str(DATA / "moses_2000.smi"), "--threads", str(threads), "--out", "x"])
    assert (split_dataset.library_threads(args), split_dataset.worker_count(args)) == (library, workers)


SLURM_V1 = "11:memory:/slurm/uid_1000/job_42/step_0/task_0\n10:cpuset:/slurm/uid_1000/job_42/step_0\n" \
           "1:name=systemd:/system.slice/slurmd.service\n"
TASK_V1, JOB_V1 = "memory/slurm/uid_1000/job_42/step_0/task_0/", "memory/slurm/uid_1000/job_42/"
TASK_V2, JOB_V2 = "slurm/uid_1000/job_42/step_0/user/task_0/", "slurm/uid_1000/job_42/"
NO_LIMIT = "9223372036854771712\n"  # as v1 writes it


@pytest.mark.parametrize("cgroup, tree, memory, processors", [
    # cgroup v1 only (EL7/EL8 nodes): no limit; the job's limit on the process's own group, or on the
    # job's group only; the process sees only its own group (Docker on such a host) but the kernel
    # tells the limit above it, and a CPU quota of one and a half processors (cpu,cpuacct mounted as one).
    (SLURM_V1, {TASK_V1 + "memory.limit_in_bytes": NO_LIMIT, TASK_V1 + "memory.usage_in_bytes": "90000000\n",
                TASK_V1 + "memory.stat": f"hierarchical_memory_limit {NO_LIMIT}",
                JOB_V1 + "memory.limit_in_bytes": NO_LIMIT},
     None, 8),
    (SLURM_V1, {TASK_V1 + "memory.limit_in_bytes": "1500000000\n", TASK_V1 + "memory.usage_in_bytes": "500000000\n",
                TASK_V1 + "memory.stat": "cache 200000000\ntotal_inactive_file 100000000\n"}, 1_100_000_000, 8),
    (SLURM_V1, {TASK_V1 + "memory.limit_in_bytes": NO_LIMIT, TASK_V1 + "memory.usage_in_bytes": "200000000\n",
                JOB_V1 + "memory.limit_in_bytes": "1500000000\n", JOB_V1 + "memory.usage_in_bytes": "600000000\n"},
     900_000_000, 8),
    ("4:memory:/docker/0123abcd\n3:cpu,cpuacct:/docker/0123abcd\n0::/\n",
     {"memory/memory.limit_in_bytes": NO_LIMIT, "memory/memory.usage_in_bytes": "500000000\n",
      "memory/memory.stat": "hierarchical_memory_limit 1500000000\n", "cpu,cpuacct/cpu.cfs_quota_us": "150000\n",
      "cpu,cpuacct/cpu.cfs_period_us": "100000\n"}, 1_000_000_000, 2),
    # Hybrid (Ubuntu 20.04, RHEL 8 with SLURM, WSL2): v1's memory controller beside a v2 hierarchy.
    ("7:memory:/user.slice/job\n0::/user.slice/job\n",
     {"unified/cgroup.controllers": "", "unified/user.slice/job/cgroup.procs": "",
      "memory/user.slice/job/memory.limit_in_bytes": "1500000000\n",
      "memory/user.slice/job/memory.usage_in_bytes": "0\n"},
     1_500_000_000, 8),
    # v2: the limit and a quota of two processors on the job, above the process's group; the root of
    # a container; a group at its limit with mostly inactive page cache; a group named with a space.
    ("0::/" + TASK_V2 + "\n", {"cgroup.controllers": "cpu memory\n", TASK_V2 + "memory.max": "max\n",
                               TASK_V2 + "memory.current": "100000000\n", JOB_V2 + "memory.max": "1500000000\n",
                               JOB_V2 + "memory.current": "200000000\n", JOB_V2 + "cpu.max": "200000 100000\n"},
     1_300_000_000, 2),
    ("0::/\n", {"cgroup.controllers": "", "memory.max": "1500000000\n", "memory.current": "300000000\n",
                "cpu.max": "max 100000\n"}, 1_200_000_000, 8),
    ("0::/job\n", {"cgroup.controllers": "", "job/memory.max": "4000000000\n", "job/memory.current": "4000000000\n",
                   "job/memory.stat": "anon 400000000\ninactive_file 3500000000\nactive_file 100000000\n"},
     3_500_000_000, 8),
    ("0::/user.slice/my job: 2.scope\n",
     {"cgroup.controllers": "", "user.slice/my job: 2.scope/memory.max": "1500000000\n"},
     1_500_000_000, 8),
    # Nothing to read, or nothing expected: no limit.
    ("", {}, None, 8),
    (None, {}, None, 8),  # /proc/self/cgroup cannot be read
    ("garbage\n0::relative\n4:memory:/x\n0::/\n",
     {"memory/x/memory.limit_in_bytes": "lots\n", "cgroup.controllers": "", "memory.max": "-\n", "cpu.max": "200000\n"},
     None, 8),
])
def test_the_memory_and_processors_of_a_machine_layout(tmp_path, monkeypatch, cgroup, tree, memory, processors):
    # A fake /proc/self/cgroup and control-group tree: what the run reads of them as the kernel applies them.
    monkeypatch.setattr(split_dataset.os, "sched_getaffinity", lambda pid: set(range(8)))
    proc = tmp_path / "cgroup"
    if cgroup is None:
        proc.mkdir()
    else:
        proc.write_text(cgroup)
    root = folder(tmp_path / "sys", tree)
    assert split_dataset.cgroup_memory(proc, root) == memory
    assert split_dataset.processors(proc, root) == processors


def fake_machine(tmp_path, cgroup, tree):
    """A command's prefix that runs it with /proc/self/cgroup and /sys/fs/cgroup faked, in a mount
    namespace of its own (root); None where no such namespace can be made here."""
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return None
    proc, root = write(tmp_path / "my.cgroup", cgroup), folder(tmp_path / "my_sys", tree)
    script = f"mount --bind {shlex.quote(str(proc))} /proc/$$/cgroup && " \
             f"mount --bind {shlex.quote(str(root))} /sys/fs/cgroup && exec \"$@\""
    prefix = ["unshare", "-m", "sh", "-c", script, "sh"]
    return prefix if subprocess.run([*prefix, "true"], capture_output=True).returncode == 0 else None


def test_a_run_on_a_cgroup_v1_node(tmp_path):
    # No v2 line in /proc/self/cgroup: the run makes the split it makes here.
    prefix = fake_machine(tmp_path, SLURM_V1, {TASK_V1 + "memory.limit_in_bytes": NO_LIMIT})
    if prefix is None:
        pytest.skip("no mount namespace can be made here (root and unshare)")
    done = subprocess.run([*prefix, sys.executable, EXAMPLE, DATA / "small_3families_181.fasta", "--out",
                           tmp_path / "out"], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0 and done.stderr == "", done.stdout + done.stderr
    assert run(DATA / "small_3families_181.fasta", "--out", tmp_path / "here").returncode == 0
    assert files_in(tmp_path / "out") == files_in(tmp_path / "here")


@needs_two_processors
@pytest.mark.parametrize("case", ["few open files", "types.py in the working folder"])
def test_the_molecule_reader_where_its_workers_cannot_run(tmp_path, many_molecules, case):
    # 6,000 molecules go to worker processes. With 16 open files allowed the pool cannot start and
    # they are read in the main process; a types.py of the working folder is never imported by the
    # workers. Either way the split is the one read without workers, and nothing else is said.
    serial = run_command(many_molecules, "--threads", 1, "--out", tmp_path / "serial")
    assert serial.returncode == 0, serial.stderr
    here = folder(tmp_path / "here", {"types.py": "raise ImportError('the types.py of the working folder')\n"})
    few = case == "few open files"
    done = subprocess.run([sys.executable, str(EXAMPLE), many_molecules, "--threads", "2", "--out", tmp_path / "out"],
                          cwd=here, capture_output=True, text=True, timeout=300,
                          preexec_fn=(lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (16, 16))) if few else None)
    assert done.returncode == 0 and done.stderr == "", done.stdout + done.stderr
    note = "the worker processes could not go on (Too many open files): the molecules were read in this process"
    assert (note in done.stdout) == few
    assert files_in(tmp_path / "out") == files_in(tmp_path / "serial")


READER_STOPPED_EARLY = """
import sys
sys.path.insert(0, sys.argv[1])
import split_dataset
split_dataset.PARALLEL_ROWS, split_dataset.MOLECULE_CHUNK = 50, 40
for limit in range(51, 400, 23):
    args = split_dataset.parse_args([sys.argv[2], "--limit", str(limit), "--threads", "3", "--out", "x", "--quiet"])
    assert len(split_dataset.load_molecules(split_dataset.pathlib.Path(sys.argv[2]), args).items) == limit
print("done")
"""


def worker_processes_of(pid):
    """The process ids of the children of `pid` (Linux)."""
    children = set()
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        with contextlib.suppress(OSError):
            if int(stat.read_text().rsplit(")", 1)[1].split()[1]) == pid:
                children.add(int(stat.parent.name))
    return children


def command_line(pid):
    with contextlib.suppress(OSError):
        return pathlib.Path(f"/proc/{pid}/cmdline").read_text(errors="replace")
    return ""


def alive(pid):
    with contextlib.suppress(OSError):
        return pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] != "Z"
    return False


@needs_two_processors
@pytest.mark.parametrize("signum", [signal.SIGKILL, signal.SIGTERM, signal.SIGHUP])
def test_no_worker_outlives_a_killed_run(tmp_path, many_molecules, signum):
    # 6,000 molecules are read by worker processes; the run is killed outright (or told to end)
    # while they read: every one of them ends within seconds. SIGHUP goes to the whole job, as a
    # closed terminal sends it, helper processes included: the run ends without a word.
    child = subprocess.Popen([sys.executable, str(EXAMPLE), many_molecules, "--threads", "2", "--out",
                              tmp_path / "out"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, process_group=0)
    try:
        deadline, workers = time.monotonic() + 60, set()
        while len(workers) < 2 and child.poll() is None and time.monotonic() < deadline:
            workers = {pid for pid in worker_processes_of(child.pid) if "spawn_main" in command_line(pid)}
            time.sleep(0.02)
        assert len(workers) == 2
        if signum == signal.SIGHUP:
            os.killpg(child.pid, signum)
        else:
            child.send_signal(signum)
        assert child.wait(timeout=30) == -signum
        # Killed outright, the run leaves its semaphores to Python's resource tracker, which says so.
        assert signum == signal.SIGKILL or child.stderr.read() == b""
    finally:
        child.kill()
    deadline = time.monotonic() + 5
    while any(map(alive, workers)) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert not any(map(alive, workers))


def test_the_molecule_reader_stopped_early_ends_every_time():
    # The limit is reached with chunks still in flight in the worker processes, sixteen times
    # over: each time the reader must wait for them and end its workers, never hang.
    done = subprocess.run([sys.executable, "-c", READER_STOPPED_EARLY, str(EXAMPLE.parent), str(DATA / "moses_2000.smi")],
                          capture_output=True, text=True, timeout=240)
    assert done.returncode == 0 and done.stdout == "done\n", done.stdout + done.stderr
