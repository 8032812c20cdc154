#!/usr/bin/env python3
"""Checks how the engine's files include one another.

The engine's parts live in folders stacked in layers (LAYERS below, lowest
first). A file includes, with its folder named ("store/db.h"), only files of
its own folder or of a lower layer, plus the public headers (quillora/...),
which include nothing else. A header and the source file of the same name
are one unit, and the units' includes form no cycle. No internal header
shares its name with a public one.

  scripts/check_engine_layers.py [ENGINE_DIR]

Prints every breach and exits 1 when there is one.
"""

import os
import re
import sys

# Lowest first. Folders on one line are side by side: neither includes the
# other.
LAYERS = [
    ["util"],
    ["store"],
    ["text"],
    ["varmap"],
    ["cleaned"],
    ["grams"],
    ["search", "ingest"],
]
RANK = {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
PUBLIC = "include/quillora/"


def engine_files(root):
    for folder, _, names in os.walk(root):
        for name in names:
            if name.endswith((".h", ".cpp", ".inc")):
                yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def unit(path):
    return os.path.splitext(path)[0]


def find_cycle(graph):
    """A cycle of the graph as a list of nodes, or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 1:
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = 2
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "engine")
    root = os.path.abspath(root)
    files = sorted(engine_files(root))
    known = set(files)
    errors = []
    graph = {}
    public_names = {os.path.basename(f) for f in files if f.startswith(PUBLIC)}
    for f in files:
        if f.startswith(PUBLIC):
            continue
        if "/" not in f:
            if f.endswith((".h", ".cpp")):
                errors.append(f"{f}: lies outside every part's folder")
            continue
        if os.path.basename(f) in public_names and f.endswith(".h"):
            errors.append(f"{f}: shares its name with the public header quillora/{os.path.basename(f)}")
    for f in files:
        with open(os.path.join(root, f), encoding="utf-8") as src:
            text = src.read()
        public = f.startswith(PUBLIC)
        folder = f.split("/")[0]
        for target in INCLUDE.findall(text):
            if target.startswith("quillora/"):
                if PUBLIC + target[len("quillora/"):] not in known:
                    errors.append(f"{f}: includes {target}, which is not a public header")
                continue
            if public:
                errors.append(f"{f}: a public header includes the internal {target}")
                continue
            if target not in known:
                errors.append(f'{f}: includes "{target}", not named from the engine folder')
                continue
            to_folder = target.split("/")[0]
            if to_folder != folder and folder in RANK and to_folder in RANK:
                if RANK[to_folder] >= RANK[folder]:
                    errors.append(f"{f}: includes {target}, of a part at its own layer or above")
            elif folder not in RANK or to_folder not in RANK:
                errors.append(f"{f}: includes {target}, outside the layers")
            if unit(target) != unit(f):
                graph.setdefault(unit(f), set()).add(unit(target))
    cycle = find_cycle(graph)
    if cycle:
        errors.append("include cycle: " + " -> ".join(cycle))
    for e in errors:
        print(e)
    if not errors:
        units = len({unit(f) for f in files if not f.startswith(PUBLIC)})
        edges = sum(len(v) for v in graph.values())
        print(f"engine includes: {units} units, {edges} includes between them, layered and acyclic")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
