"""exact_edges with the local aligner against a plain C++ loop over the same parasail
function (bench/parasail_loop.cpp, compiled here with the system compiler).

Prints the one-thread ratio (morva time / loop time; goal <= 1.10) and the parallel
efficiency on T threads (time(1) / (T * time(T)); goal: near 1).
"""

import os
import subprocess
import sys
import tempfile
from pathlib import Path

from _common import best_time, parasail_library_dir, read_fasta_sequences, thread_counts

from morva.core import exact_edges
from morva.kernels import KernelVariant

HERE = Path(__file__).resolve().parent
N = int(sys.argv[1]) if len(sys.argv) > 1 else 181
THRESHOLD = 0.5


def build_reference(workdir):
    exe = Path(workdir) / "parasail_loop"
    cxx = os.environ.get("CXX", "c++")
    # The same library file as the aligners. Its file name is not its soname (libparasail.so.8),
    # so links under both names let the linker and the loader find it.
    lib = parasail_library_dir()
    links = Path(workdir) / "lib"
    links.mkdir()
    for name in ("libparasail.so", "libparasail.so.8"):
        (links / name).symlink_to(lib / "libparasail.so")
    subprocess.run([cxx, "-O3", "-std=c++17", f"-I{lib / 'include'}", str(HERE / "parasail_loop.cpp"), f"-L{links}",
                    "-lparasail", f"-Wl,-rpath,{links}", "-o", str(exe)], check=True)
    return exe


def main():
    seqs = read_fasta_sequences("small_3families_181.fasta", N)
    pairs = len(seqs) * (len(seqs) - 1) // 2
    with tempfile.TemporaryDirectory() as workdir:
        exe = build_reference(workdir)
        seq_file = Path(workdir) / "seqs.txt"
        seq_file.write_text("\n".join(seqs) + "\n")
        runs = []
        for _ in range(3):
            out = subprocess.run([str(exe), str(seq_file), str(THRESHOLD)], check=True, capture_output=True, text=True)
            seconds, kept = out.stdout.split()
            runs.append(float(seconds))
        t_loop, kept = min(runs), int(kept)

    def morva(threads):
        return lambda: exact_edges(KernelVariant.AlignmentLocal, seqs, THRESHOLD, threads, False)

    t_one, store = best_time(morva(1))
    assert len(store) == kept, (len(store), kept)
    print(f"local aligner exact_edges: {len(seqs)} sequences, {pairs} pairs, {kept} edges")
    print(f"  plain parasail loop: {t_loop:.3f} s; morva 1 thread: {t_one:.3f} s")
    print(f"  one-thread ratio morva / loop: {t_one / t_loop:.3f} (goal <= 1.10)")
    for t in thread_counts():
        t_many, _ = best_time(morva(t))
        print(f"  {t} threads: {t_many:.3f} s, speed-up {t_one / t_many:.2f}, efficiency {t_one / (t * t_many):.2f}")


if __name__ == "__main__":
    main()
