import subprocess
import sys
import textwrap

import pytest

import morva

SUBMODULES = [
    "morva.core",
    "morva.utils",
    "morva.kernels",
    "morva.kernels.alignments",
    "morva.kernels.molecules",
    "morva.kernels.structures",
]

# Registration order of each module: every name must be there.
ORDER = {
    "morva": ["core", "utils", "kernels"],
    "morva.core": [
        "HNSWState", "HNSWConfig", "HNSWIndex",
        "exact_edges", "exact_nearest_neighbors", "CsrGraph", "LeidenObjective", "INWeightType", "find_communities", "EdgeStore",
        "EdgeStoreIter", "partition", "find_components",
    ],
    "morva.utils": ["BitFingerprint", "RealFingerprint", "PdbStructure", "read_fasta", "largest_cluster"],
    "morva.kernels": ["KernelVariant", "molecules", "alignments", "structures", "zip_kernel"],
    "morva.kernels.alignments": [
        "GlobalAligner", "LocalAligner", "ScoringMatrix", "GlobalIdentityMode",
        "VectorizationStrategy", "DatatypeWidth", "CoverageMode", "LocalIdentityMode",
    ],
    "morva.kernels.molecules": ["TanimotoBit", "TanimotoReal"],
    "morva.kernels.structures": ["USAlignKernel", "NormMode"],
}


def test_every_submodule_is_published_in_sys_modules():
    for name in SUBMODULES:
        assert name in sys.modules
    assert sys.modules["morva.kernels.alignments"] is morva.kernels.alignments
    assert sys.modules["morva.core"] is morva.core


@pytest.mark.parametrize("name", list(ORDER))
def test_all_lists_registered_names_in_order(name):
    module = sys.modules[name]
    assert module.__doc__ == ""
    expected = ORDER[name]
    assert getattr(module, "__all__", []) == expected
    for attr in expected:
        obj = getattr(module, attr)
        if isinstance(obj, type) or callable(obj):
            assert obj.__module__ == name


def test_top_module_holds_only_the_submodules():
    public = [n for n in vars(morva) if not n.startswith("__")]
    assert sorted(public) == ["core", "kernels", "utils"]


def test_dotted_imports_work_in_a_fresh_interpreter():
    code = "from morva.kernels.alignments import ScoringMatrix; import morva.kernels.structures; print('ok')"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert out.stdout.strip() == "ok", out.stderr


def test_reimport_gives_a_new_top_module_with_the_same_submodules():
    code = textwrap.dedent(
        """
        import sys, morva
        first, core = morva, morva.core
        del sys.modules["morva"]
        import morva
        assert morva is not first and morva.core is core
        assert morva.core.__all__.count("INWeightType") == 1
        print("ok")
        """
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert out.stdout.strip() == "ok", out.stderr


def run_in_subinterpreter(code):
    """Runs `code` in a new sub-interpreter (which shares the process's GIL, as legacy
    extensions need); returns the text of what it raised, or None."""
    if sys.version_info >= (3, 13):
        import _interpreters

        interp = _interpreters.create("legacy")
        try:
            failure = _interpreters.run_string(interp, code)
            return None if failure is None else f"{failure.type.__name__}: {failure.msg}"
        finally:
            _interpreters.destroy(interp)
    import _xxsubinterpreters as interpreters

    interp = interpreters.create()
    try:
        interpreters.run_string(interp, code)
        return None
    except interpreters.RunFailedError as e:
        return str(e)
    finally:
        interpreters.destroy(interp)


def test_subinterpreter_import_is_refused():
    assert run_in_subinterpreter("pass") is None
    failure = run_in_subinterpreter("import morva")
    assert failure is not None and "ImportError" in failure and "subinterpreters" in failure
