import math
import os
import random
import subprocess
import sys
from collections import deque
from pathlib import Path

import pytest
from rdkit import Chem
from rdkit.Chem import rdFingerprintGenerator

from morva.core import EdgeStore, HNSWConfig, HNSWIndex, HNSWState, exact_edges, exact_nearest_neighbors
from morva.kernels import KernelVariant as V
from morva.utils import BitFingerprint, RealFingerprint

DATA = Path(__file__).parent / "data"

CONFIG_NAMES = [
    "m", "m_max", "m_max0", "m_l", "ef_init", "ef_construction", "extend_candidates",
    "keep_pruned_connections", "keep_all_edges", "cache_capacity", "cache_shards",
    "proximity_threshold", "n_threads", "shuffle", "use_heuristic", "strict_ef",
    "threshold_based_neighbourhood",
]
DEFAULTS = dict(m=16, m_max=16, m_max0=32, m_l=0.36, ef_init=1, ef_construction=64, extend_candidates=False,
                keep_pruned_connections=True, keep_all_edges=True, cache_capacity=2000000, cache_shards=64,
                proximity_threshold=0.5, n_threads=0, shuffle=False, use_heuristic=True, strict_ef=False,
                threshold_based_neighbourhood=False)


@pytest.fixture(scope="module")
def fps():
    gen = rdFingerprintGenerator.GetMorganGenerator(radius=2, fpSize=2048)
    smiles = [s for s in (DATA / "moses_2000.smi").read_text().split("\n") if s and not s.startswith("#")]
    return [BitFingerprint(gen.GetFingerprint(Chem.MolFromSmiles(s))) for s in smiles]


def built(data, **config):
    config.setdefault("n_threads", 4)
    s = HNSWState(V.TanimotoBit, data, **config)
    s.build(progress=False)
    return s


# ---- HNSWConfig ------------------------------------------------------------------------

def test_config_defaults_order_and_texts():
    c = HNSWConfig()
    assert list(c.dict()) == CONFIG_NAMES
    assert c.dict() == DEFAULTS
    assert all(getattr(c, k) == v for k, v in DEFAULTS.items())
    assert HNSWConfig(0.25).proximity_threshold == 0.25
    c3 = HNSWConfig(proximity_threshold=0.3)
    assert c3.proximity_threshold == 0.30000001192092896 == c3.dict()["proximity_threshold"]
    assert repr(c3) == "HNSWConfig(threshold=0.3, ef_c=64)"
    assert str(c).split("\n") == [
        "HNSWConfig(",
        "  proximity_threshold=0.5, ef_construction=64,",
        "  m=16, m_max=16, m_max0=32, m_l=0.36,",
        "  ef_init=1, extend_candidates=false, keep_pruned_connections=true,",
        "  keep_all_edges=true,",
        "  cache_capacity=2000000, cache_shards=64,",
        "  n_threads=0, shuffle=false, use_heuristic=true,",
        "  strict_ef=false, threshold_based_neighbourhood=false",
        ")",
    ]
    # The constructor's own order, all by position.
    order = ["proximity_threshold", "ef_construction", "m", "m_max", "m_max0", "m_l", "ef_init",
             "extend_candidates", "keep_pruned_connections", "keep_all_edges", "cache_capacity", "cache_shards",
             "n_threads", "shuffle", "use_heuristic", "strict_ef", "threshold_based_neighbourhood"]
    values = [0.75, 7, 3, 4, 5, 1.5, 2, True, False, False, 9, 3, 6, True, False, True, True]
    c = HNSWConfig(*values)
    assert [getattr(c, k) for k in order] == values
    assert HNSWConfig(m=0, m_max=0).m == 0
    with pytest.raises(TypeError):
        HNSWConfig(*values, 1)


@pytest.mark.parametrize("kwargs, exc, name", [
    ({"m": -1}, OverflowError, None),
    ({"cache_capacity": 2**64}, OverflowError, None),
    ({"m": "3"}, TypeError, "m"),
    ({"shuffle": 1}, TypeError, "shuffle"),
    ({"proximity_threshold": "x"}, TypeError, "proximity_threshold"),
])
def test_config_conversion_errors(kwargs, exc, name):
    with pytest.raises(exc) as e:
        HNSWConfig(**kwargs)
    if name:
        assert str(e.value).startswith(f"argument '{name}': ")


def test_config_objects_are_read_only_copies():
    s = HNSWState(V.TanimotoBit, [], n_threads=3)
    a, b = s.config, s.config
    assert a is not b and a.dict() == b.dict() and a.n_threads == 3
    with pytest.raises(AttributeError):
        a.m = 3


# ---- HNSWState: construction and the frame ----------------------------------------------

def test_state_argument_errors():
    with pytest.raises(TypeError, match="len"):
        HNSWState(V.TanimotoBit, 5)
    with pytest.raises(TypeError):
        HNSWState(V.AlignmentGlobal, "ACGT")
    with pytest.raises(TypeError, match="argument 'variant'"):
        HNSWState(2, [])
    with pytest.raises(TypeError):
        HNSWState(V.TanimotoBit, [], 3)  # TanimotoBit takes no arguments
    with pytest.raises(OverflowError):
        HNSWState(V.TanimotoBit, [], m=-1)
    with pytest.raises(TypeError):
        HNSWState(V.TanimotoBit, [], bogus=1)  # goes to the kernel class, which refuses it
    # Aligner arguments pass through, configuration keywords never do.
    s = HNSWState(V.AlignmentGlobal, ["ACGT", "ACGA"], 11, 1, m=4)
    assert s.config.m == 4


@pytest.mark.parametrize("n, m_l", [(0, -1.0), (100, 1e300), (10, 1e12), (60, 1e6)])
def test_impossible_layer_counts_are_refused(n, m_l):
    data = [BitFingerprint.from_list([True])] * n
    with pytest.raises(ValueError, match=r"^m_l = .* cannot be used for"):
        HNSWState(V.TanimotoBit, data, m_l=m_l)


def run_child(code, *args):
    """Runs `code` in a fresh interpreter (a crash there fails the test, not the suite) and
    returns its output lines."""
    child = subprocess.run([sys.executable, "-c", code, *map(str, args)], capture_output=True, text=True)
    assert child.returncode == 0, child.stderr
    return child.stdout.splitlines()


SHARDS_CHILD = """
import sys
from morva.core import HNSWState
from morva.kernels import KernelVariant as V
from morva.utils import BitFingerprint
data = [BitFingerprint.from_list([i % 2 == 0, True]) for i in range(5)]
for shards in map(int, sys.argv[1:]):
    try:
        HNSWState(V.TanimotoBit, data, cache_shards=shards)
        print("made")
    except BaseException as e:
        print(f"{type(e).__name__}: {e}")
"""


def test_shard_counts_beyond_the_limit_are_refused(tmp_path):
    refused = [2**20 + 1, 2**21, 2**56, 2**63, 2**63 + 1, 2**64 - 1]
    assert run_child(SHARDS_CHILD, *refused) == [
        f"ValueError: cache_shards={v} gives more than 1048576 shards" for v in refused]
    # The largest count is accepted by the constructor and by the loader alike.
    data = [BitFingerprint.from_list([i % 2 == 0, True]) for i in range(5)]
    s = built(data, cache_shards=2**20)
    s.save(str(tmp_path / "s.hnsw"))
    assert HNSWState.load(V.TanimotoBit, str(tmp_path / "s.hnsw"), data).config.cache_shards == 2**20


# Each in a fresh process: the first user of a thread's scratch sizes it.
WIDTH_CHILD = """
import sys
from morva.core import HNSWState, exact_nearest_neighbors
from morva.kernels import KernelVariant as V
from morva.utils import BitFingerprint
data = [BitFingerprint.from_list([(i * j) % 7 < 3 for j in range(40)]) for i in range(60)]
name, big = sys.argv[1], 2**62
s = HNSWState(V.TanimotoBit, data, n_threads=2, **({} if name == "ef" else {name: big}))
s.build(progress=False)
rows = s.search(data[:4], k=5, ef=big if name == "ef" else 64, threads=2, progress=False)
exact = exact_nearest_neighbors(V.TanimotoBit, data[:4], data, 5, progress=False)
print([[d for _, d in row] for row in rows] == [[d for _, d in row] for row in exact] if name == "ef" else
      [len(row) for row in rows])
"""


@pytest.mark.parametrize("name, outcome", [
    ("ef", "True"),  # a beam wider than the items finds the exact neighbours
    ("m_max", "[5, 5, 5, 5]"),
    ("m_max0", "[5, 5, 5, 5]"),
    ("ef_construction", "[5, 5, 5, 5]"),
])
def test_huge_widths_and_degrees_work_in_a_fresh_process(name, outcome):
    assert run_child(WIDTH_CHILD, name) == [outcome]


def test_unbuilt_state():
    data = [BitFingerprint.from_list([i % 2 == 0, True]) for i in range(5)]
    s = HNSWState(V.TanimotoBit, data)
    assert not s.is_built
    store = s.edges()
    assert isinstance(store, EdgeStore) and store.node_count() == 5 and len(store) == 0
    assert HNSWState(V.TanimotoBit, data, keep_all_edges=False).edges() is None
    assert s.get_layer(0) == [[]] * 5
    with pytest.raises(IndexError, match=r"^layer index 3 out of range: index has 3 layers \(0\.\.2\)$"):
        s.get_layer(3)
    with pytest.raises(TypeError):
        s.search(["x"])  # bad queries fail before the build check
    with pytest.raises(RuntimeError, match=r"^Index has not been built yet\. Call build\(\) before search\(\)\.$"):
        s.search(data, progress=False)
    text = str(s.index)
    assert "has_been_built=false" in text and "entry_point=None" in text and "layers=[]" in text
    assert "n_edges=0" in text
    assert repr(s.index) == "HNSWIndex(dataset_size=5, non_empty_layers=0, n_edges=0)"
    with pytest.raises(TypeError):
        HNSWIndex()


def test_build_once_and_search(fps):
    data = fps[:300]
    s = HNSWState(V.TanimotoBit, data, n_threads=2)
    before = s.index
    s.build(progress=False)
    assert s.is_built
    with pytest.raises(RuntimeError, match=r"^Index has already been built\. Construct a new HNSWState to build again\.$"):
        s.build()
    assert s.is_built
    assert before.entry_point is None and s.index.entry_point is not None
    node, level = s.index.entry_point
    assert 0 <= node < 300 and 0 <= level < s.index.max_layers
    assert s.search([], progress=False) == []
    rows = s.search(data[:20], k=5, ef=32, threads=3, progress=False)
    assert len(rows) == 20 and all(len(r) == 5 for r in rows)
    for i, row in enumerate(rows):
        assert row[0][1] == 0.0
        assert all(isinstance(j, int) and isinstance(d, float) for j, d in row)
        assert [d for _, d in row] == sorted(d for _, d in row)
    assert s.search(data[:3], k=0, progress=False) == [[], [], []]


def test_edges_match_exact_distances(fps):
    data = fps[:400]
    s = built(data, proximity_threshold=0.6)
    store = s.edges()
    assert store.node_count() == 400
    exact = {(i, j): d for i, j, d in exact_edges(V.TanimotoBit, data, 0.6, progress=False).edges()}
    got = store.edges()
    assert got and len({(i, j) for i, j, _ in got}) == len(got)
    for i, j, d in got:
        assert i < j and exact[(i, j)] == d


def test_search_recall_against_exact(fps):
    data, queries = fps[:1500], fps[1500:1700]
    s = built(data, proximity_threshold=0.3)
    rows = s.search(queries, k=10, ef=64, progress=False)
    truth = exact_nearest_neighbors(V.TanimotoBit, queries, data, 10, progress=False)
    hits = 0
    for row, true_row in zip(rows, truth):
        cutoff = true_row[-1][1]
        hits += sum(1 for _, d in row if d <= cutoff)
    assert hits / (10 * len(queries)) > 0.9


def test_save_and_load_answer_alike(fps, tmp_path):
    data = fps[:500]
    s = built(data)
    path = str(tmp_path / "a.hnsw")
    s.save(path)
    t = HNSWState.load(V.TanimotoBit, path, data)
    assert t.is_built and t.config.dict() == s.config.dict()
    q = fps[500:560]
    assert t.search(q, k=8, progress=False) == s.search(q, k=8, progress=False)
    assert sorted(t.edges().edges()) == sorted(s.edges().edges())
    x = HNSWIndex.load(path)
    assert x.layers == s.index.layers and x.entry_point == s.index.entry_point
    assert sorted(x.proximity_edges) == sorted(s.index.proximity_edges)
    assert str(x) == str(s.index) and repr(x) == repr(s.index)
    x.save(str(tmp_path / "b.hnsw"))
    assert HNSWIndex.load(str(tmp_path / "b.hnsw")).layers == x.layers
    # Another variant with items of its own type loads the same file.
    reals = [RealFingerprint.from_list([1.0, float(i)]) for i in range(500)]
    assert HNSWState.load(V.TanimotoReal, path, reals).is_built
    with pytest.raises(RuntimeError, match=r"^dataset size mismatch: index was built on 500 points, got 501\."):
        HNSWState.load(V.TanimotoBit, path, data + data[:1])
    with pytest.raises(TypeError, match="argument 'path'"):
        HNSWState.load(V.TanimotoBit, tmp_path / "a.hnsw", data)
    with pytest.raises(TypeError, match="argument 'path'"):
        s.save(tmp_path / "c.hnsw")
    with pytest.raises(RuntimeError, match=r"\(os error 2\)$"):
        HNSWIndex.load(str(tmp_path / "missing.hnsw"))


def test_version_mismatch(tmp_path):
    s = HNSWState(V.TanimotoBit, [])
    path = tmp_path / "v.hnsw"
    s.save(str(path))
    raw = path.read_bytes()
    assert len(raw) == 42 and raw[:3] == b"\x00\x00\x02"
    path.write_bytes(b"\x00\x00\x03" + raw[3:])
    assert HNSWIndex.load(str(path)).dataset_size == 0
    with pytest.raises(RuntimeError) as e:
        HNSWState.load(V.TanimotoBit, str(path), [])
    assert str(e.value) == ("index format mismatch: saved with morva v0.0.3, running v0.0.2 \u2014 one of them "
                            "predates the stable index format. Rebuild the index.")


def test_failed_save_keeps_the_existing_file(fps, tmp_path):
    import resource
    import signal

    path = tmp_path / "keep.hnsw"
    HNSWState(V.TanimotoBit, fps[:5]).save(str(path))
    good = path.read_bytes()
    big = built(fps[:200])
    # Writes beyond the size limit fail (as on a full disk) part-way through the new file.
    old_handler = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    resource.setrlimit(resource.RLIMIT_FSIZE, (len(good) + 10, hard))
    try:
        with pytest.raises(RuntimeError, match=r"\(os error 27\)$"):
            big.save(str(path))
        with pytest.raises(RuntimeError, match=r"\(os error 27\)$"):
            big.index.save(str(path))
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
        signal.signal(signal.SIGXFSZ, old_handler)
    assert path.read_bytes() == good
    assert [p.name for p in tmp_path.iterdir()] == ["keep.hnsw"]


# ---- damaged files ---------------------------------------------------------------------

def test_damaged_files_give_clean_errors(fps, tmp_path):
    data = fps[:30]
    s = built(data, proximity_threshold=0.7)
    good = tmp_path / "good.hnsw"
    s.save(str(good))
    raw = good.read_bytes()
    bad = tmp_path / "bad.hnsw"
    for n in range(len(raw)):
        bad.write_bytes(raw[:n])
        with pytest.raises(RuntimeError, match=r"^UnexpectedEnd \{ additional: \d+ \}$"):
            HNSWIndex.load(str(bad))
        with pytest.raises(RuntimeError):
            HNSWState.load(V.TanimotoBit, str(bad), data)
    rng = random.Random(3)
    for _ in range(300):
        b = bytearray(raw)
        for _ in range(rng.randint(1, 4)):
            b[rng.randrange(len(b))] = rng.randrange(256)
        bad.write_bytes(bytes(b))
        try:
            t = HNSWState.load(V.TanimotoBit, str(bad), data)
        except RuntimeError:
            continue
        if t.is_built:
            t.search(data[:3], k=3, progress=False)
        else:
            t.build(progress=False)
    # Huge counts: the layer count, then the first layer's entry count.
    for at in (4, 5):
        bad.write_bytes(raw[:at] + b"\xfd" + b"\xff" * 7 + b"\x7f" + raw[at + 1:])
        with pytest.raises(RuntimeError):
            HNSWState.load(V.TanimotoBit, str(bad), data)


# ---- concurrency -----------------------------------------------------------------------

def reachable_on_layer0(state):
    layer0 = state.get_layer(0)
    start, _ = state.index.entry_point
    seen, todo = {start}, deque([start])
    while todo:
        for j in layer0[todo.popleft()]:
            if j not in seen:
                seen.add(j)
                todo.append(j)
    return seen


# With m = 0 insertion chooses no neighbours, so nothing links the items afterwards either;
# the threshold rule still links, on layer 0, the candidates within the threshold.
@pytest.mark.parametrize("config, linked", [
    (dict(m=0), False),
    (dict(m=0, m_max=0, m_max0=0, extend_candidates=True), False),
    (dict(m=0, threshold_based_neighbourhood=True, proximity_threshold=-1.0), False),
    (dict(m=0, threshold_based_neighbourhood=True, proximity_threshold=1.5), True),
])
def test_no_links_where_insertion_makes_none(fps, config, linked):
    data = fps[:300]
    s = built(data, **config)
    layers = [s.get_layer(i) for i in range(len(s.index.layers))]
    assert all(row == [] for layer in layers[1:] for row in layer)
    if linked:
        assert len(reachable_on_layer0(s)) == len(data)
    else:
        assert all(row == [] for row in layers[0])
        entry = s.index.entry_point[0]
        assert [[i for i, _ in row] for row in s.search(data[:3], k=4, progress=False)] == [[entry]] * 3


@pytest.mark.parametrize("config", [
    dict(),
    dict(cache_capacity=0, shuffle=True),
    dict(cache_capacity=100, threshold_based_neighbourhood=True, extend_candidates=True, m=4, m_max=4, m_max0=6),
])
def test_parallel_builds_lose_nothing(fps, config):
    data = fps[:2000]
    for _ in range(3):
        s = HNSWState(V.TanimotoBit, data, n_threads=8, proximity_threshold=0.6, ef_construction=24, **config)
        s.build(progress=False)
        assert len(reachable_on_layer0(s)) == len(data)
        assert all(len(row) > 0 for row in s.get_layer(0))


def test_small_builds_on_many_threads_find_every_close_pair(fps):
    # Insertions running at the same moment do not see each other. A small index is built one
    # item at a time on any thread count, so every build finds each close pair, as a serial
    # build does; inserted in parallel on 8 threads, about one build in six missed some.
    data = fps[:64]
    exact = {(i, j) for i, j, _ in exact_edges(V.TanimotoBit, data, 0.6, progress=False)}
    assert len(exact) == 11
    for _ in range(30):
        assert {(i, j) for i, j, _ in built(data, proximity_threshold=0.6, n_threads=8).edges()} == exact
