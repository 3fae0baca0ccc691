"""inspect.signature of every public callable of the package: the text signatures that the
declarations in the binding produce (enumeration defaults show as Ellipsis, single-precision
defaults as written)."""

import inspect
import sys

import pytest

import morva

HNSW_CONFIG = (
    "proximity_threshold=0.5, ef_construction=64, m=16, m_max=16, m_max0=32, m_l=0.36, ef_init=1, "
    "extend_candidates=False, keep_pruned_connections=True, keep_all_edges=True, cache_capacity=2000000, "
    "cache_shards=64, n_threads=0, shuffle=False, use_heuristic=True, strict_ef=False, "
    "threshold_based_neighbourhood=False")

SIGNATURES = [
    ("morva.core.HNSWState", "(variant, data, *args, " + HNSW_CONFIG + ", **kwargs)"),
    ("morva.core.HNSWState.build", "(self, /, progress=True)"),
    ("morva.core.HNSWState.search", "(self, /, queries, k=1, ef=64, threads=0, progress=True)"),
    ("morva.core.HNSWState.edges", "(self, /)"),
    ("morva.core.HNSWState.get_layer", "(self, /, layer_idx)"),
    ("morva.core.HNSWState.save", "(self, /, path)"),
    ("morva.core.HNSWState.load", "(variant, path, data, *args, **kwargs)"),
    ("morva.core.HNSWConfig", "(" + HNSW_CONFIG + ")"),
    ("morva.core.HNSWConfig.dict", "(self, /)"),
    ("morva.core.HNSWIndex.save", "(self, /, path)"),
    ("morva.core.HNSWIndex.load", "(path)"),
    ("morva.core.exact_edges",
     "(variant, data, proximity_threshold=0.5, n_threads=0, progress=True, *args, **kwargs)"),
    ("morva.core.exact_nearest_neighbors",
     "(variant, queries, references, k, threads=0, progress=True, *args, **kwargs)"),
    ("morva.core.CsrGraph", "(edges, inweight_type=Ellipsis)"),
    ("morva.core.CsrGraph.neighbors", "(self, /, v)"),
    ("morva.core.CsrGraph.strength", "(self, /, v)"),
    ("morva.core.CsrGraph.subgraph", "(self, /, nodes)"),
    ("morva.core.find_communities", "(graph, gamma=1.0, beta=0.01, n_iterations=2, objective=Ellipsis)"),
    ("morva.core.EdgeStore", "(node_count, edges)"),
    ("morva.core.EdgeStore.edges", "(self, /)"),
    ("morva.core.EdgeStore.node_count", "(self, /)"),
    ("morva.core.EdgeStore.graph", "(self, /, inweight_type=Ellipsis)"),
    ("morva.core.EdgeStore.save", "(self, /, path)"),
    ("morva.core.EdgeStore.load", "(path)"),
    ("morva.core.partition", "(clusters, graph, test_ratio=0.2, seed=None, post_filtering=False)"),
    ("morva.core.find_components", "(graph)"),
    ("morva.utils.BitFingerprint", "(fp)"),
    ("morva.utils.BitFingerprint.from_list", "(values)"),
    ("morva.utils.BitFingerprint.from_np", "(arr)"),
    ("morva.utils.BitFingerprint.random", "(len, count)"),
    ("morva.utils.BitFingerprint.to_rdkit", "(self, /)"),
    ("morva.utils.BitFingerprint.to_list", "(self, /)"),
    ("morva.utils.BitFingerprint.to_np", "(self, /)"),
    ("morva.utils.BitFingerprint.count", "(self, /)"),
    ("morva.utils.RealFingerprint", "(fp)"),
    ("morva.utils.RealFingerprint.from_list", "(values)"),
    ("morva.utils.RealFingerprint.from_np", "(arr)"),
    ("morva.utils.RealFingerprint.to_rdkit", "(self, /)"),
    ("morva.utils.RealFingerprint.to_list", "(self, /)"),
    ("morva.utils.RealFingerprint.to_np", "(self, /)"),
    ("morva.utils.RealFingerprint.norm_sq", "(self, /)"),
    ("morva.utils.PdbStructure", "(path)"),
    ("morva.utils.read_fasta", "(path)"),
    ("morva.utils.largest_cluster", "(clusters)"),
    ("morva.kernels.zip_kernel", "(variant, data1, data2, n_threads=0, progress=True, *args, **kwargs)"),
    ("morva.kernels.alignments.GlobalAligner",
     "(gap_open=11, gap_extend=1, matrix=Ellipsis, identity_mode=Ellipsis, vectorization=Ellipsis, width=Ellipsis)"),
    ("morva.kernels.alignments.GlobalAligner.call", "(self, /, ref_sample, query)"),
    ("morva.kernels.alignments.LocalAligner",
     "(gap_open=11, gap_extend=1, min_coverage=0.8, cov_mode=Ellipsis, matrix=Ellipsis, identity_mode=Ellipsis, vectorization=Ellipsis, width=Ellipsis)"),
    ("morva.kernels.alignments.LocalAligner.call", "(self, /, ref_sample, query)"),
    ("morva.kernels.molecules.TanimotoBit", "()"),
    ("morva.kernels.molecules.TanimotoBit.call", "(self, /, a, b)"),
    ("morva.kernels.molecules.TanimotoReal", "()"),
    ("morva.kernels.molecules.TanimotoReal.call", "(self, /, a, b)"),
    ("morva.kernels.structures.USAlignKernel", "(norm_mode=Ellipsis, fast=True)"),
    ("morva.kernels.structures.USAlignKernel.call", "(self, /, a, b)"),
]




def public_callables():
    """Every public function, constructible class and class callable of the package."""
    names = []
    for module_name in sorted(m for m in sys.modules if m == "morva" or m.startswith("morva.")):
        module = sys.modules[module_name]
        for name in module.__all__:
            obj = getattr(module, name)
            if isinstance(obj, type(morva)):
                continue
            if not isinstance(obj, type):
                names.append(f"{module_name}.{name}")
                continue
            if obj.__text_signature__ is not None:
                names.append(f"{module_name}.{name}")
            for attr, value in vars(obj).items():
                if not attr.startswith("_") and type(value) is not obj and callable(getattr(obj, attr)):
                    names.append(f"{module_name}.{name}.{attr}")
    return names


def resolve(dotted):
    """The object named by a dotted path: the longest module prefix, then attributes."""
    parts = dotted.split(".")
    for split in range(len(parts) - 1, 0, -1):
        module = ".".join(parts[:split])
        if module in sys.modules:
            obj = sys.modules[module]
            for part in parts[split:]:
                obj = getattr(obj, part)
            return obj
    raise LookupError(dotted)


@pytest.mark.parametrize("dotted, expected", SIGNATURES)
def test_signature(dotted, expected):
    assert str(inspect.signature(resolve(dotted))) == expected


def test_every_public_callable_has_an_expected_signature():
    assert sorted(public_callables()) == sorted(d for d, _ in SIGNATURES)
