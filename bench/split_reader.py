"""The main job's molecule reader (examples/split_dataset.py) ended early, many times over: by
--limit while chunks are in flight in its worker processes, and by Ctrl-C while the workers
start and read. Every read runs in a child process of its own; one that does not end in time
counts as hung (and is killed with its workers).

Usage: split_reader.py [runs [N]] [interrupts [N]]   (default: both)
  runs N        N (300) reads of the first 6,000 to 30,000 MOSES molecules (a random limit each,
                over all processors): goal none hung (each is given 120 s)
  interrupts N  N (20) runs of the script on the whole MOSES test set, each sent SIGINT to its
                process group (as Ctrl-C in a terminal) 0.3 to 4 s in, while the worker processes
                start or read: the seconds until it ended (goal: every one within 2 s), and the
                runs that wrote to standard error (a traceback of a worker or of the script) or
                ended otherwise than by the signal (goal: none)
With SPLIT_REFERENCE=path/to/an/earlier/split_dataset.py the same runs are made against it too.
"""

import os
import random
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from _common import DATA, ROOT, load_average

SCRIPT = ROOT / "examples" / "split_dataset.py"
MOLECULES = DATA / "smiles" / "moses_test.csv.gz"
READ = """
import pathlib, sys
sys.path.insert(0, sys.argv[1])  # the worker processes import the script by name
import split_dataset
argv = [sys.argv[2], "--out", "unused", "--quiet"] + (["--limit", sys.argv[3]] if len(sys.argv) > 3 else [])
print(len(split_dataset.load_molecules(pathlib.Path(sys.argv[2]), split_dataset.parse_args(argv)).items))
"""


def start_read(folder, limit=None):
    return subprocess.Popen([sys.executable, "-c", READ, str(folder), str(MOLECULES), *([str(limit)] if limit else [])],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)


def end(child, seconds):
    """Whether the child ended within `seconds`; if not, it and its workers are killed."""
    try:
        child.communicate(timeout=seconds)
        return True
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        child.communicate()
        return False


def runs(folder, count):
    rng = random.Random(11)
    hung, start = [], time.perf_counter()
    for _ in range(count):
        limit = rng.randint(6000, 30000)
        child = start_read(folder, limit)
        if not end(child, 120):
            hung.append(limit)
        elif child.returncode != 0:
            sys.exit(f"a read of {limit} molecules failed:\n{child.stderr.read() if child.stderr else ''}")
    print(f"  {count} reads with --limit 6,000-30,000: {len(hung)} hung{f' (limits {hung})' if hung else ''}; "
          f"{time.perf_counter() - start:.0f} s in all; {load_average()}", flush=True)


def interrupts(folder, count):
    rng = random.Random(12)
    waits, hung, faults = [], 0, []
    for _ in range(count):
        child = subprocess.Popen([sys.executable, str(folder / "split_dataset.py"), str(MOLECULES), "--out",
                                  str(folder / "out"), "--quiet"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 text=True, start_new_session=True)
        delay = rng.uniform(0.3, 4.0)
        time.sleep(delay)
        os.killpg(child.pid, signal.SIGINT)
        sent = time.perf_counter()
        try:
            said = child.communicate(timeout=30)[1]
        except subprocess.TimeoutExpired:
            end(child, 0)
            hung += 1
            continue
        waits.append(time.perf_counter() - sent)
        if said or child.returncode not in (-signal.SIGINT, 130):
            faults.append(f"at {delay:.1f} s: status {child.returncode}, {said.count('Traceback')} tracebacks, "
                          f"{len(said.splitlines())} lines on standard error")
    print(f"  {count} runs interrupted: {hung} hung (not ended in 30 s); the others ended in "
          f"{min(waits, default=0):.2f} to {max(waits, default=0):.2f} s (goal: within 2 s); "
          f"{len(faults)} wrote to standard error or ended otherwise than by the signal{': ' if faults else ''}"
          f"{'; '.join(faults)}; {load_average()}", flush=True)


def main():
    argv = sys.argv[1:] or ["runs", "interrupts"]
    jobs = {"runs": (runs, 300), "interrupts": (interrupts, 20)}
    print(f"{os.cpu_count()} processors")
    scripts = [("this script", SCRIPT)]
    if os.environ.get("SPLIT_REFERENCE"):
        scripts.append(("reference", Path(os.environ["SPLIT_REFERENCE"])))
    with tempfile.TemporaryDirectory() as tmp:
        for label, script in scripts:
            folder = Path(tmp, label.replace(" ", "_"))
            folder.mkdir()
            (folder / "split_dataset.py").write_bytes(script.read_bytes())
            print(f"{label} ({script}):", flush=True)
            i = 0
            while i < len(argv):
                job, default = jobs[argv[i]]
                count = int(argv[i + 1]) if i + 1 < len(argv) and argv[i + 1].isdigit() else default
                i += 2 if i + 1 < len(argv) and argv[i + 1].isdigit() else 1
                job(folder, count)


if __name__ == "__main__":
    main()
