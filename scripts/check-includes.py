#!/usr/bin/env python3
"""Checks the include graph of src/: a .h and the .cpp of the same name are
one node. Fails when the graph has a loop, or when a file outside
src/boundary/ includes anything of src/boundary/ but the configuration leaf.
Changes nothing."""
import os
import re
import sys

root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
root = os.path.normpath(root)
LEAF = "boundary/config"
include = re.compile(r'\s*#\s*include\s*"([^"]+)"')


def node(path):
    return os.path.splitext(os.path.relpath(path, root))[0].replace(os.sep, "/")


edges = {}
for folder, _, names in os.walk(root):
    for name in names:
        if not name.endswith((".h", ".cpp")):
            continue
        path = os.path.join(folder, name)
        here = edges.setdefault(node(path), set())
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = include.match(line)
                if not m:
                    continue
                # As the compiler looks: beside the file, then from src/.
                for target in (os.path.join(folder, m.group(1)), os.path.join(root, m.group(1))):
                    if os.path.exists(target):
                        other = node(os.path.normpath(target))
                        if other != node(path):
                            here.add(other)
                        break

faults = []
state = {}


def visit(n, path):
    state[n] = 1
    path.append(n)
    for m in sorted(edges.get(n, ())):
        if state.get(m) == 1:
            faults.append("loop: " + " -> ".join(path[path.index(m):] + [m]))
        elif m not in state:
            visit(m, path)
    path.pop()
    state[n] = 2


for n in sorted(edges):
    if n not in state:
        visit(n, [])
for a in sorted(edges):
    for b in sorted(edges[a]):
        if b.startswith("boundary/") and b != LEAF and not a.startswith("boundary/"):
            faults.append("below the entry points: " + a + " includes " + b)

for f in faults:
    print(f, file=sys.stderr)
print("includes: %d nodes of src/, %s" % (len(edges), "no loop" if not faults else "%d faults" % len(faults)))
sys.exit(1 if faults else 0)
