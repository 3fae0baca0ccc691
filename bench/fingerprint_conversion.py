"""Conversion of 2048-bit fingerprints into items: RDKit bit vectors, NumPy bool and float32
rows, both through the class makers and as elements of a data list (zip_kernel on converted
items against unconverted ones, in the same run). Goal: under 3 us per fingerprint.
Usage: fingerprint_conversion.py [N]
"""

import sys

import numpy as np

from _common import median_time, morgan_fingerprints

from morva.kernels import KernelVariant, zip_kernel
from morva.utils import BitFingerprint, RealFingerprint

N = int(sys.argv[1]) if len(sys.argv) > 1 else 5000


def main():
    rd_fps = morgan_fingerprints(N)
    bools = np.array([BitFingerprint(fp).to_np() for fp in rd_fps])
    floats = bools.astype(np.float32)
    items = [BitFingerprint(fp) for fp in rd_fps]
    real_items = [RealFingerprint.from_np(row) for row in floats]

    def per_item(fn):
        return median_time(fn)[0] / N * 1e6

    def in_data_list(variant, raw, converted):
        # Two lists of N elements converted per call; the pair loop costs the same both times.
        raw_time = median_time(lambda: zip_kernel(variant, raw, raw, 1, False))[0]
        converted_time = median_time(lambda: zip_kernel(variant, converted, converted, 1, False))[0]
        return (raw_time - converted_time) / (2 * N) * 1e6

    print(f"fingerprint conversion, {N} Morgan fingerprints of 2048 bits, us per item (goal < 3)")
    print(f"  BitFingerprint(ExplicitBitVect):   {per_item(lambda: [BitFingerprint(fp) for fp in rd_fps]):.2f}")
    print(f"  BitFingerprint.from_np(bool row):  {per_item(lambda: [BitFingerprint.from_np(r) for r in bools]):.2f}")
    print(f"  RealFingerprint.from_np(f32 row):  {per_item(lambda: [RealFingerprint.from_np(r) for r in floats]):.2f}")
    print(f"  data list, ExplicitBitVect:        {in_data_list(KernelVariant.TanimotoBit, rd_fps, items):.2f}")
    print(f"  data list, NumPy bool rows:        {in_data_list(KernelVariant.TanimotoBit, list(bools), items):.2f}")
    print(f"  data list, NumPy float32 rows:     {in_data_list(KernelVariant.TanimotoReal, list(floats), real_items):.2f}")


if __name__ == "__main__":
    main()
