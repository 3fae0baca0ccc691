"""The type stubs: generated from the extension, checked in up to date, installed with it,
and in agreement with the live modules (names, parameters with kinds, defaults and order,
properties, static methods, enumeration members and values)."""

import ast
import importlib.util
import inspect
import struct
import sys
import types
from pathlib import Path

import pytest

import morva

ROOT = Path(__file__).resolve().parent.parent
STUBS = ROOT / "py" / "morva-stubs"
MODULES = [
    "morva", "morva.core", "morva.utils", "morva.kernels",
    "morva.kernels.alignments", "morva.kernels.molecules", "morva.kernels.structures",
]


def load_generator():
    spec = importlib.util.spec_from_file_location("generate_stubs", ROOT / "py" / "generate_stubs.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def stub_path(root, module):
    return root / load_generator().MODULE_FILES[module]


def installed_stubs():
    site = Path(morva.__file__).resolve().parent
    return site / "morva-stubs"


# ---- comparison of one stub module with one live module ------------------------------------


def stub_parameters(fn: ast.FunctionDef):
    """[(name, kind, default text or None)] of a stub function, `self`/`cls` dropped."""
    a = fn.args
    positional = a.posonlyargs + a.args
    defaults = [None] * (len(positional) - len(a.defaults)) + [ast.unparse(d) for d in a.defaults]
    out = [(p.arg, "POSITIONAL_OR_KEYWORD", d) for p, d in zip(positional, defaults)]
    if out and out[0][0] in ("self", "cls"):
        out = out[1:]
    if a.vararg:
        out.append((a.vararg.arg, "VAR_POSITIONAL", None))
    for p, d in zip(a.kwonlyargs, a.kw_defaults):
        out.append((p.arg, "KEYWORD_ONLY", None if d is None else ast.unparse(d)))
    if a.kwarg:
        out.append((a.kwarg.arg, "VAR_KEYWORD", None))
    return out


def live_parameters(obj):
    """[(name, kind, default or inspect.Parameter.empty)] of a live callable, `self` dropped."""
    params = list(inspect.signature(obj).parameters.values())
    if params and params[0].name == "self":
        params = params[1:]
    return [(p.name, p.kind.name, p.default) for p in params]


def single(value):
    return struct.unpack("f", struct.pack("f", value))[0]


def default_problem(where, name, live, stub_text, namespace):
    if live is inspect.Parameter.empty or stub_text is None:
        if (live is inspect.Parameter.empty) != (stub_text is None):
            return f"{where}: parameter '{name}' default: live {live!r}, stub {stub_text!r}"
        return None
    stub = eval(stub_text, dict(namespace))
    if live is Ellipsis:  # an enumeration member: the text signature shows "..."
        if not is_enumeration(type(stub)):
            return f"{where}: parameter '{name}' default {stub_text} is not an enumeration member"
        return None
    if isinstance(live, float) and isinstance(stub, float):
        if live == stub or single(live) == single(stub):  # widened single precision
            return None
    elif type(live) is type(stub) and live == stub:
        return None
    return f"{where}: parameter '{name}' default: live {live!r}, stub {stub_text}"


def signature_problems(where, live_obj, stub_fn, namespace):
    live = live_parameters(live_obj)
    stub = stub_parameters(stub_fn)
    live_shape = [(n, k) for n, k, _ in live]
    stub_shape = [(n, k) for n, k, _ in stub]
    if live_shape != stub_shape:
        return [f"{where}: parameters live {live_shape} != stub {stub_shape}"]
    problems = []
    for (name, _, live_default), (_, _, stub_default) in zip(live, stub):
        problem = default_problem(where, name, live_default, stub_default, namespace)
        if problem:
            problems.append(problem)
    return problems


def is_enumeration(cls):
    return any(type(v) is cls for v in vars(cls).values())


def class_problems(where, cls, node: ast.ClassDef, namespace):
    problems = []
    stub_members = {}
    enum_values = {}
    body = node.body
    for i, item in enumerate(body):
        if isinstance(item, ast.FunctionDef):
            stub_members[item.name] = item
        elif isinstance(item, ast.AnnAssign) and isinstance(item.target, ast.Name):
            stub_members[item.target.id] = item
            following = body[i + 1] if i + 1 < len(body) else None
            if isinstance(following, ast.Expr) and isinstance(following.value, ast.Constant):
                text = following.value.value
                if isinstance(text, str) and text.startswith("Value "):
                    enum_values[item.target.id] = int(text[len("Value "):-1])
    live_public = {n for n in vars(cls) if not n.startswith("_")}
    stub_public = {n for n in stub_members if not n.startswith("_")}
    if live_public != stub_public:
        problems.append(f"{where}: public members live {sorted(live_public)} != stub {sorted(stub_public)}")
    if is_enumeration(cls):
        live_values = {n: int(v) for n, v in vars(cls).items() if type(v) is cls}
        if live_values != enum_values:
            problems.append(f"{where}: members live {live_values} != stub {enum_values}")
        return problems
    for name in sorted(live_public & stub_public):
        live = inspect.getattr_static(cls, name)
        stub = stub_members[name]
        decorators = {ast.unparse(d) for d in getattr(stub, "decorator_list", [])}
        if isinstance(live, types.GetSetDescriptorType):
            if decorators != {"property"}:
                problems.append(f"{where}.{name}: a property, not one in the stub")
            continue
        if isinstance(live, staticmethod) != ("staticmethod" in decorators):
            problems.append(f"{where}.{name}: static in one and not in the other")
        problems += signature_problems(f"{where}.{name}", getattr(cls, name), stub, namespace)
    constructible = cls.__text_signature__ is not None
    if constructible != ("__new__" in stub_members):
        problems.append(f"{where}: constructor live {constructible}, stub {'__new__' in stub_members}")
    elif constructible:
        problems += signature_problems(f"{where}.__new__", cls, stub_members["__new__"], namespace)
    for name in stub_members:
        if name.startswith("__") and name not in ("__new__", "__hash__") and name not in vars(cls):
            problems.append(f"{where}: stub has {name}, the class does not")
    return problems


def module_problems(module, tree: ast.Module):
    """Every disagreement between a live module and its stub, as texts."""
    namespace = {}
    for m in MODULES:
        namespace.update({n: getattr(sys.modules[m], n) for n in sys.modules[m].__all__})
    problems = []
    stub_all = None
    defined = {}
    for node in tree.body:
        if isinstance(node, ast.Assign) and [ast.unparse(t) for t in node.targets] == ["__all__"]:
            stub_all = ast.literal_eval(node.value)
        elif isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            defined[node.name] = node
        elif isinstance(node, ast.ImportFrom) and node.module is None:
            for alias in node.names:  # `from . import core as core`: a submodule
                defined[alias.asname] = alias
    if stub_all != list(module.__all__):
        problems.append(f"{module.__name__}: __all__ live {module.__all__} != stub {stub_all}")
    public = {n for n in defined if not n.startswith("_")}
    if public != set(module.__all__):
        problems.append(f"{module.__name__}: names live {sorted(module.__all__)} != stub {sorted(public)}")
    for name in sorted(public & set(module.__all__)):
        live = getattr(module, name)
        where = f"{module.__name__}.{name}"
        node = defined[name]
        if isinstance(node, ast.FunctionDef):
            problems += signature_problems(where, live, node, namespace)
        elif isinstance(node, ast.ClassDef):
            problems += class_problems(where, live, node, namespace)
        elif not isinstance(live, types.ModuleType):
            problems.append(f"{where}: a submodule in the stub only")
    return problems


# ---- tests ------------------------------------------------------------------------------------


def test_checked_in_stubs_are_what_the_extension_describes():
    generator = load_generator()
    files = generator.render_stubs(generator.api_description())
    for path, text in files.items():
        assert (STUBS / path).read_text() == text, f"{path} is out of date: run `make stubs`"
    on_disk = {str(p.relative_to(STUBS)) for p in STUBS.rglob("*") if p.is_file()}
    assert on_disk == set(files)


def test_the_installed_stub_package_is_the_checked_in_one():
    installed = installed_stubs()
    for path in STUBS.rglob("*"):
        if path.is_file():
            assert (installed / path.relative_to(STUBS)).read_text() == path.read_text()


@pytest.mark.parametrize("name", MODULES)
def test_stub_agrees_with_the_live_module(name):
    tree = ast.parse(stub_path(STUBS, name).read_text())
    assert module_problems(sys.modules[name], tree) == []


def test_stub_shows_single_precision_defaults_widened_and_enumeration_defaults_by_member():
    text = stub_path(STUBS, "morva.kernels.alignments").read_text()
    assert "min_coverage: float = 0.800000011920929," in text
    assert "cov_mode: CoverageMode = CoverageMode.BothQueryTarget," in text
    core = stub_path(STUBS, "morva.core").read_text()
    assert "test_ratio: float = 0.2, seed: typing.Optional[int] = None" in core
    assert "@typing.final\nclass EdgeStoreIter:\n    ...\n" in core


def fake_module(fn):
    """A stand-in for morva.utils whose read_fasta is `fn`."""
    module = types.ModuleType("morva.utils")
    module.__all__ = list(morva.utils.__all__)
    for name in module.__all__:
        setattr(module, name, getattr(morva.utils, name))
    module.read_fasta = fn
    return module


@pytest.mark.parametrize(
    "text_signature, problem",
    [
        ("(path, strict=True)", "parameters live [('path', 'POSITIONAL_OR_KEYWORD'), ('strict'"),
        ("(path, *, strict=True)", "('strict', 'KEYWORD_ONLY')"),
        ("(path, *args)", "('args', 'VAR_POSITIONAL')"),
        ("(source)", "parameters live [('source', 'POSITIONAL_OR_KEYWORD')]"),
        ("(path='x')", "parameter 'path' default: live 'x', stub None"),
    ],
)
def test_a_live_function_that_differs_from_its_stub_is_reported(text_signature, problem):
    changed = eval(f"lambda {text_signature[1:-1]}: None")
    tree = ast.parse(stub_path(STUBS, "morva.utils").read_text())
    assert module_problems(morva.utils, tree) == []
    problems = module_problems(fake_module(changed), tree)
    assert len(problems) == 1 and problem in problems[0], problems


def test_a_changed_default_or_enumeration_value_is_reported():
    tree = ast.parse(stub_path(STUBS, "morva.kernels.alignments").read_text())
    for node in ast.walk(tree):
        if isinstance(node, ast.FunctionDef) and node.name == "__new__":
            for d in node.args.defaults:
                if isinstance(d, ast.Constant) and d.value == 11:
                    d.value = 12
        if isinstance(node, ast.Constant) and node.value == "Value 65.":
            node.value = "Value 66."
    problems = module_problems(morva.kernels.alignments, tree)
    assert any("parameter 'gap_open' default: live 11, stub 12" in p for p in problems), problems
    assert any("DatatypeWidth: members live" in p for p in problems), problems
