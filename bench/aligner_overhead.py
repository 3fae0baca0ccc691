"""Cost of an aligner call against a raw parasail call on the same real protein pairs.

Both sides cross from Python into native code once per pair: ours through the aligner
object, the reference through ctypes straight into the library function that the aligner
resolves (same matrix, gaps and function). Prints ratio = ours / raw; the target is < 1.05.
Run with PYTHONPATH pointing at the build.
"""
import ctypes
import sys
from pathlib import Path

from _common import best_time, parasail_library_dir

from morva.kernels.alignments import GlobalAligner, LocalAligner
from morva.utils import read_fasta

ROOT = Path(__file__).resolve().parent.parent
FASTA = ROOT / "tests" / "data" / "small_3families_181.fasta"

ALIGN = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_int,
                         ctypes.c_int, ctypes.c_int, ctypes.c_void_p)


def library():
    lib = ctypes.CDLL(str(parasail_library_dir() / "libparasail.so"))  # the file the aligners load
    lib.parasail_lookup_function.restype = ctypes.c_void_p
    lib.parasail_lookup_function.argtypes = [ctypes.c_char_p]
    lib.parasail_matrix_lookup.restype = ctypes.c_void_p
    lib.parasail_matrix_lookup.argtypes = [ctypes.c_char_p]
    for name in ("parasail_result_get_matches", "parasail_result_get_length"):
        getattr(lib, name).restype = ctypes.c_int
        getattr(lib, name).argtypes = [ctypes.c_void_p]
    lib.parasail_result_free.argtypes = [ctypes.c_void_p]
    return lib


def raw_runner(lib, name, pairs):
    fn = ALIGN(lib.parasail_lookup_function(name.encode()))
    matrix = lib.parasail_matrix_lookup(b"blosum62")
    matches, length, free = lib.parasail_result_get_matches, lib.parasail_result_get_length, lib.parasail_result_free
    encoded = [(a.encode(), len(a), b.encode(), len(b)) for a, b in pairs]

    def run():
        for a, la, b, lb in encoded:
            r = fn(b, lb, a, la, 11, 1, matrix)
            matches(r)
            length(r)
            free(r)
    return run


def ours_runner(aligner, pairs):
    def run():
        for a, b in pairs:
            aligner(a, b)
    return run


def main():
    seqs = [s for _, s in read_fasta(str(FASTA))][::6]
    pairs = [(a, b) for i, a in enumerate(seqs) for b in seqs[i + 1:]]
    lib = library()
    worst = 0.0
    for label, aligner, fname in [
        ("LocalAligner (sw_stats_striped_sat)", LocalAligner(), "sw_stats_striped_sat"),
        ("GlobalAligner (nw_stats_scan_sat)", GlobalAligner(), "nw_stats_scan_sat"),
    ]:
        ours, raw = ours_runner(aligner, pairs), raw_runner(lib, fname, pairs)
        ours(), raw()  # warm up the library's dispatch and caches
        t_ours, t_raw = best_time(ours, 7)[0], best_time(raw, 7)[0]
        ratio = t_ours / t_raw
        worst = max(worst, ratio)
        print(f"{label}: {len(pairs)} pairs, ours {t_ours / len(pairs) * 1e6:.2f} us/pair, "
              f"raw {t_raw / len(pairs) * 1e6:.2f} us/pair, ratio {ratio:.3f}")
    print(f"aligner call overhead ratio (worst): {worst:.3f} (target < 1.05)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
