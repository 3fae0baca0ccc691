"""Uses every module of the package as a program would; the type checkers must accept it
against the installed stubs (checked by tests/test_type_checkers.py, never run)."""

import morva
from morva.core import (
    CsrGraph,
    EdgeStore,
    HNSWConfig,
    HNSWIndex,
    HNSWState,
    INWeightType,
    LeidenObjective,
    exact_edges,
    exact_nearest_neighbors,
    find_communities,
    find_components,
    partition,
)
from morva.kernels import KernelVariant, zip_kernel
from morva.kernels.alignments import (
    CoverageMode,
    DatatypeWidth,
    GlobalAligner,
    GlobalIdentityMode,
    LocalAligner,
    LocalIdentityMode,
    ScoringMatrix,
    VectorizationStrategy,
)
from morva.kernels.molecules import TanimotoBit, TanimotoReal
from morva.kernels.structures import NormMode, USAlignKernel
from morva.utils import BitFingerprint, PdbStructure, RealFingerprint, largest_cluster, read_fasta

sequences = [sequence for _, sequence in read_fasta("proteins.fasta")]
store: EdgeStore = exact_edges(KernelVariant.AlignmentLocal, sequences, 0.7, progress=False, min_coverage=0.5)
for src, dst, weight in store:
    print(src + dst, weight * 2.0)
first: tuple[int, int, float] = store[0]
graph: CsrGraph = store.graph(INWeightType.Similarity)
neighbours: list[tuple[int, float]] = graph.neighbors(0)
sub, ids = graph.subgraph([0, 1])
labels: list[int] = find_communities(graph, gamma=0.5, objective=LeidenObjective.CPM)
train, test = partition(find_components(sub), graph, test_ratio=0.3, seed=None, post_filtering=True)
label, size = largest_cluster(labels)
print(len(train) + len(test) + label + size + graph.n + ids[0], graph.m)

local = LocalAligner(gap_open=10, min_coverage=0.9, cov_mode=CoverageMode.Query, matrix=ScoringMatrix.Blosum80,
                     identity_mode=LocalIdentityMode.MinSeqLength, width=DatatypeWidth.Half)
global_aligner = GlobalAligner(identity_mode=GlobalIdentityMode.MaxSeqLength,
                               vectorization=VectorizationStrategy.Diag)
distance: float = local("ACDE", "ACDF") + global_aligner.call("ACDE", "ACD")

bits = BitFingerprint.from_list([True, False, True])
reals = RealFingerprint.from_np(RealFingerprint.from_list([1.0, 2.0]).to_np())
tanimoto: float = TanimotoBit()(bits, BitFingerprint.random(3, 1)) + TanimotoReal().call(reals, reals)
print(bits.to_np().sum(), bits.count(), reals.norm_sq(), len(bits), bits.to_list(), reals.to_rdkit())

structure = PdbStructure("protein.pdb")
tm: float = USAlignKernel(norm_mode=NormMode.Target, fast=False)(structure, structure)
paired: list[float] = zip_kernel(KernelVariant.Structure, [structure], [structure], progress=False)
knn: list[list[tuple[int, float]]] = exact_nearest_neighbors(KernelVariant.TanimotoBit, [bits], [bits], 1)
print(distance, tanimoto, tm, paired, knn, int(KernelVariant.TanimotoReal) == 3, morva.kernels.molecules.TanimotoBit)
EdgeStore(2, [(0, 1, 0.5)]).save("graph.edgelist")
print(EdgeStore.load("graph.edgelist").node_count(), morva.core.EdgeStore.load("graph.edgelist").edges())

index = HNSWState(KernelVariant.TanimotoBit, [bits, bits], m=8, m_l=0.5, keep_all_edges=True)
index.build(progress=False)
hits: list[list[tuple[int, float]]] = index.search([bits], k=1, ef=16)
proximity: EdgeStore | None = index.edges()
config: HNSWConfig = index.config
snapshot: HNSWIndex = HNSWIndex.load("index.bin") if index.is_built else index.index
entry: tuple[int, int] | None = snapshot.entry_point
print(hits, proximity, config.dict(), HNSWConfig(ef_construction=32).m_max0, entry, index.get_layer(0))
