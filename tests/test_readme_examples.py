"""The worked examples of README.md run and print what the README shows under them."""

import pathlib
import re
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
VARYING = "(the numbers vary from run to run)"


def examples():
    """(code, expected output lines) of every python block; the output is its trailing '# ' lines."""
    blocks = re.findall(r"```python\n(.*?)```", (ROOT / "README.md").read_text(), re.S)
    found = []
    for block in blocks:
        lines = block.rstrip("\n").split("\n")
        expected = []
        while lines and lines[-1].startswith("# "):
            expected.insert(0, lines.pop()[2:])
        found.append(pytest.param("\n".join(lines), expected, id=lines[-1][:40]))
    return found


def expected_pattern(line):
    """A line of output; numbers may differ where the README says they vary."""
    if VARYING not in line:
        return re.escape(line)
    return re.sub(r"\\d\+", r"\\d+", re.sub(r"\d+", r"\\d+", re.escape(line.replace(VARYING, "").rstrip())))


@pytest.mark.parametrize("code, expected", examples())
def test_readme_example_prints_what_the_readme_shows(code, expected):
    assert expected, "each example shows its output"
    done = subprocess.run([sys.executable, "-c", code], cwd=ROOT, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    printed = done.stdout.rstrip("\n").split("\n")
    assert len(printed) == len(expected), done.stdout
    for line, want in zip(printed, expected):
        assert re.fullmatch(expected_pattern(want), line), (line, want)
