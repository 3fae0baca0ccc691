"""mypy --strict and pyright against the installed stubs: a script that uses every module
passes, and each marked misuse (a wrong enumeration class, a str where a list is expected,
a missing required argument) is reported on its own line.

Slow by the standards of this suite (about 15 s: both checkers start cold); marked
`typecheck`, so `pytest -m "not typecheck"` leaves it out while iterating.
"""

import json
import subprocess
import sys
from pathlib import Path

import pytest

pytestmark = pytest.mark.typecheck

EXAMPLES = Path(__file__).resolve().parent / "typing"
GOOD = EXAMPLES / "uses_every_module.py"
BAD = EXAMPLES / "misuses.py"


def marked_lines(path):
    """Lines of the misuse script that carry a trailing comment: one expected error each."""
    return sorted(i for i, line in enumerate(path.read_text().splitlines(), 1) if "  # " in line)


def run(args, cwd):
    return subprocess.run([sys.executable, "-m", *args], cwd=cwd, capture_output=True, text=True, timeout=300)


@pytest.fixture(scope="module")
def mypy_errors(tmp_path_factory):
    """{file name: sorted lines with an error} from one mypy --strict run over both scripts."""
    work = tmp_path_factory.mktemp("mypy")
    done = run(["mypy", "--strict", "--cache-dir", str(work / "cache"), "--no-error-summary",
                "--show-error-codes", str(GOOD), str(BAD)], work)
    assert done.returncode in (0, 1), done.stdout + done.stderr
    errors = {}
    for line in done.stdout.splitlines():
        path, number, kind, *_ = line.split(":", 3)
        if kind.strip() == "error":
            errors.setdefault(Path(path).name, []).append(int(number))
    return {name: sorted(lines) for name, lines in errors.items()}, done.stdout


@pytest.fixture(scope="module")
def pyright_errors(tmp_path_factory):
    """The same from one pyright run, against the interpreter running the tests."""
    work = tmp_path_factory.mktemp("pyright")
    done = run(["pyright", "--outputjson", "--pythonpath", sys.executable, str(GOOD), str(BAD)], work)
    assert done.returncode in (0, 1), done.stdout + done.stderr
    report = json.loads(done.stdout)
    errors = {}
    for d in report["generalDiagnostics"]:
        if d["severity"] == "error":
            errors.setdefault(Path(d["file"]).name, []).append(d["range"]["start"]["line"] + 1)
    return {name: sorted(lines) for name, lines in errors.items()}, done.stdout


@pytest.mark.parametrize("checker", ["mypy_errors", "pyright_errors"])
def test_the_script_that_uses_every_module_passes(checker, request):
    errors, output = request.getfixturevalue(checker)
    assert GOOD.name not in errors, output


@pytest.mark.parametrize("checker", ["mypy_errors", "pyright_errors"])
def test_each_misuse_is_reported(checker, request):
    errors, output = request.getfixturevalue(checker)
    assert errors.get(BAD.name) == marked_lines(BAD), output
