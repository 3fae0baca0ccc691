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

# Registration order of each module; names of features this build does not carry are
# simply absent, so the expected list is filtered by what the module has.
ORDER = {
    "morva": ["core", "utils", "kernels"],
    "morva.core": [
        "HNSWState", "HNSWConfig", "HNSWIndex", "exact_edges", "exact_nearest_neighbors",
        "CsrGraph", "LeidenObjective", "INWeightType", "find_communities", "EdgeStore",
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
    expected = [n for n in ORDER[name] if hasattr(module, n)]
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


def test_subinterpreter_import_is_refused():
    interpreters = pytest.importorskip("_xxsubinterpreters")
    interp = interpreters.create()
    try:
        with pytest.raises(interpreters.RunFailedError, match="ImportError"):
            interpreters.run_string(interp, "import morva")
    finally:
        interpreters.destroy(interp)
