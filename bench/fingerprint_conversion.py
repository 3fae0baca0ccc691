"""Conversion of 2048-bit fingerprints into items: RDKit bit vectors, NumPy bool and float32
rows, both through the class makers and as elements of a data list (zip_kernel on converted
items against unconverted ones, in the same run). Goal: under 3 us per fingerprint.

References measured in the same run: RDKit's own exact routes called alone (the floor of
any conversion through them) and the general route through GetNumBits/GetOnBits (taken by
a subclass of ExplicitBitVect); for the float32 rows, NumPy copying the same rows, which
shows what holding 8 KB of fresh memory per item costs by itself. A data-list figure
subtracts item copies that cost the same memory, so it compares with the maker whose
results are dropped at once.
Usage: fingerprint_conversion.py [N]
"""

import os
import sys

import numpy as np
from rdkit import DataStructs

from _common import median_time, morgan_fingerprints

from morva.kernels import KernelVariant, zip_kernel
from morva.utils import BitFingerprint, RealFingerprint

N = int(sys.argv[1]) if len(sys.argv) > 1 else 5000


class GeneralRoute(DataStructs.ExplicitBitVect):
    """Not the exact RDKit class: converted through GetNumBits and GetOnBits."""


def main():
    rd_fps = morgan_fingerprints(N)
    general = [GeneralRoute(fp.ToBinary()) for fp in rd_fps]
    bools = np.array([BitFingerprint(fp).to_np() for fp in rd_fps])
    floats = bools.astype(np.float32)
    items = [BitFingerprint(fp) for fp in rd_fps]
    real_items = [RealFingerprint.from_np(row) for row in floats]
    float_rows = list(floats)

    def per_item(fn):
        return median_time(fn)[0] / N * 1e6

    def each_dropped(make, sources):
        def run():
            for s in sources:
                make(s)

        return per_item(run)

    def in_data_list(variant, raw, converted):
        # Two lists of N elements converted per call; the pair loop costs the same both times.
        raw_time = median_time(lambda: zip_kernel(variant, raw, raw, 1, False))[0]
        converted_time = median_time(lambda: zip_kernel(variant, converted, converted, 1, False))[0]
        return (raw_time - converted_time) / (2 * N) * 1e6

    rd_class = type(rd_fps[0])
    to_binary = per_item(lambda: list(map(rd_class.ToBinary, rd_fps)))
    bit_maker = per_item(lambda: [BitFingerprint(fp) for fp in rd_fps])
    print(f"fingerprint conversion, {N} Morgan fingerprints of 2048 bits, us per item (goal < 3)")
    print(f"  (load average {' '.join(f'{x:.2f}' for x in os.getloadavg())})")
    print(f"  BitFingerprint(ExplicitBitVect):   {bit_maker:.2f}")
    print(f"    RDKit ToBinary alone:            {to_binary:.2f}  (ratio {bit_maker / to_binary:.2f})")
    print(f"    RDKit GetOnBits alone:           {per_item(lambda: list(map(rd_class.GetOnBits, rd_fps))):.2f}")
    print(f"    general route (GetOnBits):       {per_item(lambda: [BitFingerprint(fp) for fp in general]):.2f}")
    print(f"  BitFingerprint.from_np(bool row):  {per_item(lambda: [BitFingerprint.from_np(r) for r in bools]):.2f}")
    print(f"  RealFingerprint.from_np(f32 row):  {per_item(lambda: [RealFingerprint.from_np(r) for r in floats]):.2f}")
    print(f"    NumPy copies of the rows, kept:  {per_item(lambda: [r.copy() for r in floats]):.2f}")
    print(f"    each result dropped at once:     {each_dropped(RealFingerprint.from_np, float_rows):.2f}")
    print(f"  data list, ExplicitBitVect:        {in_data_list(KernelVariant.TanimotoBit, rd_fps, items):.2f}")
    print(f"  data list, NumPy bool rows:        {in_data_list(KernelVariant.TanimotoBit, list(bools), items):.2f}")
    real_list = in_data_list(KernelVariant.TanimotoReal, float_rows, real_items)
    print(f"  data list, NumPy float32 rows:     {real_list:.2f}")


if __name__ == "__main__":
    main()
