"""The type stubs against what they describe: tessarine/__init__.pyi against the
package's own signatures and dataclasses, tessarine/_tessarine.pyi against the
compiled core; and both, with py.typed, where cmake --install and pip put the
package."""

import ast
import dataclasses
import inspect
import os
import pathlib
import shutil
import subprocess
import sys
import types
import typing

import pytest

import tessarine
from tessarine import _tessarine as core

PACKAGE = pathlib.Path(tessarine.__file__).parent
SOURCE = pathlib.Path(os.environ["TESSARINE_SOURCE_DIR"])
SHIPPED = ["__init__.py", "__init__.pyi", "_tessarine.pyi", "py.typed"]  # besides the compiled core


def stub(name):
    return ast.parse((PACKAGE / name).read_text(), filename=name)


def public(name):
    return not name.startswith("_")


def definitions(body):
    """The public names a stub's module or class body declares, each with its nodes (overloads: several)."""
    found = {}
    for node in body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            found.setdefault(node.name, []).append(node)
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            found.setdefault(node.target.id, []).append(node)
        elif isinstance(node, ast.Assign):
            for target in node.targets:
                if isinstance(target, ast.Name):
                    found.setdefault(target.id, []).append(node)
    return {name: nodes for name, nodes in found.items() if public(name)}


NO_DEFAULT = object()
STUB_DEFAULT = object()  # "= ..." in a stub: there is a default, whichever it is


def stub_default(node):
    if node is None:
        return NO_DEFAULT
    if isinstance(node, ast.Constant) and node.value is Ellipsis:
        return STUB_DEFAULT
    return ast.literal_eval(node)


def stub_parameters(function, method):
    """(name, kind, default) for each parameter of a stub's def, as inspect.signature lists them."""
    a = function.args
    positional = a.posonlyargs + a.args
    defaults = [None] * (len(positional) - len(a.defaults)) + list(a.defaults)
    listed = []
    for n, arg in enumerate(positional):
        kind = inspect.Parameter.POSITIONAL_ONLY if n < len(a.posonlyargs) else inspect.Parameter.POSITIONAL_OR_KEYWORD
        listed.append((arg.arg, kind, stub_default(defaults[n])))
    if a.vararg:
        listed.append((a.vararg.arg, inspect.Parameter.VAR_POSITIONAL, NO_DEFAULT))
    for arg, default in zip(a.kwonlyargs, a.kw_defaults):
        listed.append((arg.arg, inspect.Parameter.KEYWORD_ONLY, stub_default(default)))
    if a.kwarg:
        listed.append((a.kwarg.arg, inspect.Parameter.VAR_KEYWORD, NO_DEFAULT))
    return listed[1:] if method else listed


def assert_same_parameters(function, nodes, method=False):
    real = [(p.name, p.kind, NO_DEFAULT if p.default is inspect.Parameter.empty else p.default)
            for p in inspect.signature(function).parameters.values()]
    for node in nodes:  # every overload takes the function's own parameters
        stated = stub_parameters(node, method)
        assert [(n, k) for n, k, _ in stated] == [(n, k) for n, k, _ in real], ast.unparse(node)
        for (name, _, said), (_, _, default) in zip(stated, real):
            if said is STUB_DEFAULT:
                assert default is not NO_DEFAULT, f"{node.name}: {name} has no default"
            else:
                assert said == default and type(said) is type(default), f"{node.name}: {name} = {said!r}"


# ---------------------------------------------------------------------------
# tessarine/__init__.pyi

PACKAGE_STUB = definitions(stub("__init__.pyi").body)


def test_the_package_stub_declares_every_public_name():
    assert set(tessarine.__all__) <= set(PACKAGE_STUB)
    for name in PACKAGE_STUB:
        assert hasattr(tessarine, name), name
    functions = {name for name in tessarine.__all__ if inspect.isfunction(getattr(tessarine, name))}
    classes = {name for name in tessarine.__all__ if inspect.isclass(getattr(tessarine, name))}
    assert functions == {n for n, nodes in PACKAGE_STUB.items() if isinstance(nodes[0], ast.FunctionDef)}
    assert classes == {n for n, nodes in PACKAGE_STUB.items() if isinstance(nodes[0], ast.ClassDef)}


@pytest.mark.parametrize("name", [n for n in tessarine.__all__ if inspect.isfunction(getattr(tessarine, n))])
def test_the_package_stub_gives_each_function_its_parameters(name):
    assert_same_parameters(getattr(tessarine, name), PACKAGE_STUB[name])


def class_body(name):
    (node,) = PACKAGE_STUB[name]
    return node


@pytest.mark.parametrize("name", ["Setup", "Reconstruction"])
def test_the_package_stub_gives_each_dataclass_its_fields_and_methods(name):
    cls = getattr(tessarine, name)
    node = class_body(name)
    assert [ast.unparse(d) for d in node.decorator_list] == ["dataclasses.dataclass"]
    fields = [(s.target.id, s.value is not None) for s in node.body if isinstance(s, ast.AnnAssign)]
    assert fields == [(f.name, f.default is not dataclasses.MISSING or f.default_factory is not dataclasses.MISSING)
                      for f in dataclasses.fields(cls)]
    methods = definitions(node.body)
    real = {n for n, v in vars(cls).items() if public(n) and isinstance(v, (types.FunctionType, classmethod,
                                                                          staticmethod, property))}
    assert real == {n for n, nodes in methods.items() if isinstance(nodes[0], ast.FunctionDef)}
    for method in real:
        assert_same_parameters(getattr(cls, method), methods[method], method=True)


def test_the_warning_is_a_user_warning_in_the_stub_too():
    (node,) = PACKAGE_STUB["TessarineWarning"]
    assert [ast.unparse(b) for b in node.bases] == ["UserWarning"]
    assert issubclass(tessarine.TessarineWarning, UserWarning)


def test_the_summarys_typed_dict_has_the_summarys_keys():
    (node,) = [n for n in stub("__init__.pyi").body if isinstance(n, ast.ClassDef) and n.name == "_RunSummary"]
    _, summary = tessarine.hologram([[True]], tessarine.Setup(xmin=0, xmax=0.2, ymin=0, ymax=0.2), summary=True)
    assert [s.target.id for s in node.body if isinstance(s, ast.AnnAssign)] == list(summary)


# ---------------------------------------------------------------------------
# tessarine/_tessarine.pyi

CORE_STUB = definitions(stub("_tessarine.pyi").body)


def bound_parameters(function):
    """The parameter names of a pybind11 function, from the signature its docstring opens with."""
    line = function.__doc__.splitlines()[0]
    names, depth, part = [], 0, ""
    for c in line[line.index("(") + 1:]:
        if depth == 0 and c in ",)":
            names.append(part.split(":")[0].strip())
            part = ""
            if c == ")":
                return names
            continue
        depth += 1 if c in "[(" else -1 if c in "])" else 0
        part += c
    raise AssertionError(f"no signature in {line!r}")


def test_the_core_stub_declares_what_the_core_binds():
    assert set(CORE_STUB) == {name for name in dir(core) if public(name)}
    for name, nodes in CORE_STUB.items():
        bound = getattr(core, name)
        if isinstance(nodes[0], ast.FunctionDef):
            (node,) = nodes
            assert [a.arg for a in node.args.args] == bound_parameters(bound), name
        elif isinstance(nodes[0], ast.ClassDef):
            (node,) = nodes
            assert set(definitions(node.body)) == {n for n in vars(bound) if public(n)}, name


def test_the_core_stub_lists_the_numbers_in_the_tables_order():
    (node,) = CORE_STUB["SynthesisParameters"]
    numbers = [s.target.id for s in node.body if isinstance(s, ast.AnnAssign) and ast.unparse(s.annotation) == "float"]
    assert tuple(numbers) == core.SynthesisParameters.fields


# ---------------------------------------------------------------------------
# Both stubs.

def annotated(module):
    """The stub's functions (each overload), its classes, and their methods and properties."""
    def with_overloads(function):
        return typing.get_overloads(function) or [function]

    for value in list(vars(module).values()):
        if getattr(value, "__module__", None) != module.__name__:
            continue
        if inspect.isfunction(value):
            yield from with_overloads(value)
        elif inspect.isclass(value):
            yield value
            for member in vars(value).values():
                member = member.fget if isinstance(member, property) else getattr(member, "__func__", member)
                if inspect.isfunction(member):
                    yield from with_overloads(member)


@pytest.mark.parametrize("name", ["__init__.pyi", "_tessarine.pyi"])
def test_every_annotation_in_a_stub_names_something(name):
    # Run as a module with its annotations kept as texts, then have typing
    # resolve each one among the stub's own names.
    module = types.ModuleType("stub_" + name.replace(".", "_"))
    sys.modules[module.__name__] = module
    try:
        exec(compile("from __future__ import annotations\n" + (PACKAGE / name).read_text(), name, "exec"),
             module.__dict__)
        items = list(annotated(module))
        for item in items:
            typing.get_type_hints(item, module.__dict__)
        assert len(items) >= 12
    finally:
        del sys.modules[module.__name__]


# ---------------------------------------------------------------------------
# Where the package goes.

def test_the_package_is_laid_out_with_its_stubs_where_it_is_imported():
    assert sorted(p.name for p in PACKAGE.iterdir() if p.name != "__pycache__" and not p.name.endswith(".so")) == \
        sorted(SHIPPED)
    assert sorted(p.name for p in (SOURCE / "python" / "tessarine").iterdir() if p.name != "__pycache__") == \
        sorted(SHIPPED)


def build_folder():
    folder = pathlib.Path(core.__file__).resolve().parents[2]
    if not (folder / "CMakeCache.txt").exists():
        pytest.skip("the package was not imported from a build folder")
    return folder


def test_cmake_install_puts_the_stubs_beside_the_package(tmp_path):
    run = subprocess.run(["cmake", "--install", str(build_folder()), "--prefix", str(tmp_path), "--component",
                          "python"], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    (package,) = [p.parent for p in tmp_path.rglob("tessarine/__init__.py")]
    installed = sorted(p.name for p in package.iterdir())
    assert [n for n in installed if not n.startswith("_tessarine.") or n.endswith(".pyi")] == sorted(SHIPPED)
    assert len(installed) == len(SHIPPED) + 1  # and the compiled core


def test_pip_lays_out_the_same_package(tmp_path):
    # setuptools' build_py is the step of pip install . that lays out the
    # package's own files; the compiled core comes from the CMake build.
    tree = tmp_path / "tree"
    for name in ["setup.py", "pyproject.toml", "README.md", "CMakeLists.txt"]:
        (tree / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(SOURCE / name, tree / name)
    shutil.copytree(SOURCE / "python" / "tessarine", tree / "python" / "tessarine",
                    ignore=shutil.ignore_patterns("__pycache__"))
    run = subprocess.run([sys.executable, "setup.py", "-q", "build_py", "--build-lib", str(tmp_path / "lib")],
                         cwd=tree, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert sorted(p.name for p in (tmp_path / "lib" / "tessarine").iterdir()) == sorted(SHIPPED)
