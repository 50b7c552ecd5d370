"""Checks of how the modules of ardux_train depend on one another, read from
their source with `ast` (nothing is imported): no import cycle, counting
imports inside functions and the modules named in a dispatch table or given to
import_module (train.py, eval.py) as much as those at the top of a file; and
the layers kept apart: the evaluations never reach a trainer, the data and the
networks reach neither a trainer nor an evaluation, the networks not the data.

    /usr/bin/python3 -m unittest tests.test_imports      (from training/)
"""
import ast
import os
import tempfile
import unittest

from ardux_train.paths import PACKAGE

# (layer, layer it must not reach, directly or through other modules)
APART = [('evals', 'trainers'), ('data', 'trainers'), ('data', 'evals'),
         ('models', 'trainers'), ('models', 'evals'), ('models', 'data')]


def package_modules(root, package):
    """{dotted module name: source path} of every .py file under root (the
    folder of `package`); a package's __init__.py is the package itself."""
    out = {}
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith(('.', '__pycache__')))
        rel = os.path.relpath(folder, root)
        parts = [package] + ([] if rel == '.' else rel.split(os.sep))
        for f in sorted(files):
            if f.endswith('.py'):
                name = parts if f == '__init__.py' else parts + [f[:-3]]
                out['.'.join(name)] = os.path.join(folder, f)
    return out


def _landing(name, modules):
    """The module an import of dotted `name` loads last: itself, or its
    longest leading part that is a module of the package (None: outside it)."""
    while name and name not in modules:
        name = name.rpartition('.')[0]
    return name or None


def imports_of(name, path, modules):
    """The modules of the package that module `name` imports: `import` and
    `from ... import` anywhere in the file (inside functions too), calls of
    import_module with a literal name, and string constants that name a module
    of the package (the dispatch tables handed to import_module)."""
    with open(path, encoding='utf-8') as f:
        tree = ast.parse(f.read(), path)
    is_package = path.endswith('__init__.py')
    found = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            found.update(_landing(a.name, modules) for a in node.names)
        elif isinstance(node, ast.ImportFrom):
            base = node.module or ''
            if node.level:                          # relative: from the module's own package up
                here = name.split('.') if is_package else name.split('.')[:-1]
                here = here[:len(here) - node.level + 1]
                base = '.'.join(here + ([base] if base else []))
            for a in node.names:
                sub = f'{base}.{a.name}'
                found.add(sub if sub in modules else _landing(base, modules))
        elif isinstance(node, ast.Constant) and isinstance(node.value, str) and node.value in modules:
            found.add(node.value)
    found.discard(None)
    found.discard(name)
    return found


def import_graph(root, package):
    modules = package_modules(root, package)
    return {name: imports_of(name, path, modules) for name, path in modules.items()}


def find_cycle(graph):
    """One import cycle as [a, b, ..., a], or None. Modules and their imports
    are visited in sorted order, so the same cycle is named on every run."""
    state = {}                                      # 1: on the current path, 2: done
    for start in sorted(graph):
        if state.get(start):
            continue
        path, todo = [start], [iter(sorted(graph[start]))]
        state[start] = 1
        while todo:
            nxt = next(todo[-1], None)
            if nxt is None:
                state[path.pop()] = 2
                todo.pop()
            elif state.get(nxt) == 1:
                return path[path.index(nxt):] + [nxt]
            elif not state.get(nxt):
                state[nxt] = 1
                path.append(nxt)
                todo.append(iter(sorted(graph.get(nxt, ()))))
    return None


def path_between(graph, start, reached):
    """The shortest chain of imports [start, ..., m] from module `start` to a
    module m for which reached(m) holds, or None."""
    seen, frontier = {start: None}, [start]
    while frontier:
        nxt = []
        for m in frontier:
            for t in sorted(graph.get(m, ())):
                if t in seen:
                    continue
                seen[t] = m
                if reached(t):
                    chain = [t]
                    while seen[chain[-1]] is not None:
                        chain.append(seen[chain[-1]])
                    return chain[::-1]
                nxt.append(t)
        frontier = nxt
    return None


def in_layer(module, layer):
    return module == f'ardux_train.{layer}' or module.startswith(f'ardux_train.{layer}.')


class PackageImports(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.graph = import_graph(PACKAGE, 'ardux_train')

    def test_no_import_cycle(self):
        cycle = find_cycle(self.graph)
        self.assertIsNone(cycle, 'import cycle: ' + ' -> '.join(cycle or []))

    def test_layers_stay_apart(self):
        for layer, other in APART:
            with self.subTest(f'{layer}/ -> {other}/'):
                for m in sorted(m for m in self.graph if in_layer(m, layer)):
                    chain = path_between(self.graph, m, lambda t: in_layer(t, other))
                    self.assertIsNone(chain, f'{layer}/ reaches {other}/: ' + ' -> '.join(chain or []))


class Checker(unittest.TestCase):
    """The checks above find what they are meant to find."""

    def test_planted_cycles_and_crossings_are_named(self):
        # (files of a package `pkg`, the cycle to be named, a chain from evals/ to trainers/)
        cases = [
            ({'a.py': 'import pkg.b\n', 'b.py': 'def f():\n    from pkg import c\n',
              'c.py': 'from importlib import import_module\nimport_module("pkg.a")\n'},
             ['pkg.a', 'pkg.b', 'pkg.c', 'pkg.a'], None),
            ({'a.py': 'TABLE = {"x": "pkg.sub.m"}\n', 'sub/__init__.py': '',
              'sub/m.py': 'from .. import a\n'},
             ['pkg.a', 'pkg.sub.m', 'pkg.a'], None),
            ({'a.py': 'import os\nfrom pkg.sub import m\n', 'sub/__init__.py': '', 'sub/m.py': 'import json\n'},
             None, None),
            ({'evals/__init__.py': '', 'evals/e.py': 'from pkg import helper\n',
              'helper.py': 'def run():\n    from pkg.trainers.t import go\n',
              'trainers/__init__.py': '', 'trainers/t.py': 'def go():\n    pass\n'},
             None, ['pkg.evals.e', 'pkg.helper', 'pkg.trainers.t']),
        ]
        for files, cycle, crossing in cases:
            with tempfile.TemporaryDirectory() as d, self.subTest(sorted(files)):
                for rel, text in list(files.items()) + [('__init__.py', '')]:
                    os.makedirs(os.path.dirname(os.path.join(d, rel)), exist_ok=True)
                    with open(os.path.join(d, rel), 'w') as f:
                        f.write(text)
                g = import_graph(d, 'pkg')
                self.assertEqual(find_cycle(g), cycle)
                if 'pkg.evals.e' in g:
                    self.assertEqual(path_between(g, 'pkg.evals.e', lambda t: t.startswith('pkg.trainers')),
                                     crossing)


if __name__ == '__main__':
    unittest.main()
