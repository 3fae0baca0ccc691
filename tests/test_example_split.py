import pathlib
import subprocess
import sys

import pytest

import morva.core
import morva.utils

EXAMPLE = pathlib.Path(__file__).resolve().parent.parent / "examples" / "split_dataset.py"


@pytest.mark.skipif(not (hasattr(morva.utils, "PdbStructure") and hasattr(morva.core.EdgeStore, "graph")),
                    reason="needs PdbStructure and EdgeStore.graph in this build")
def test_example_splits_real_data_without_leakage():
    done = subprocess.run([sys.executable, str(EXAMPLE)], capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.count("no leakage") == 6
    assert done.stdout.rstrip().endswith("all splits leakage-free")
