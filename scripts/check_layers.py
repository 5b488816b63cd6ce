#!/usr/bin/env python3
"""Checks that the source folders include each other in one direction only.

A module is a folder under src/ (the folders under src/data and
src/policies count each on their own). An #include "a/b.h" from a file in
module M is an edge M -> a (or a/b for the split folders). The check fails
on any cycle between modules, and on any include a module's layer forbids:
the engine never includes the user's side, report includes no host, and the
hosts (host, web) include each other only through the program's entry
point (src/app).

Usage: scripts/check_layers.py [SOURCE_ROOT]
"""
import os
import re
import sys

SPLIT = {"data", "policies"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

# Lower layers first; a module may include its own layer or lower ones.
LAYERS = [
    {"data"},
    {"salary", "ledger", "policies", "items", "run"},
    {"demo"},
    {"report"},
    {"service"},
    {"host", "web"},
    {"app"},
]
# Within the hosts' layer each host sits on the service alone.
APART = {("host", "web"), ("web", "host")}
# The policies register themselves with the call that dispatches to them.
ALLOWED_CYCLES = [{"policies", "policies/lpp01", "policies/lpp02"}]


def module_of(path):
    parts = path.split("/")
    if len(parts) > 2 and parts[0] in SPLIT:
        return parts[0] + "/" + parts[1]
    return parts[0]


def layer_of(module):
    top = module.split("/")[0]
    for i, layer in enumerate(LAYERS):
        if top in layer:
            return i
    return None


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    src = os.path.join(root, "src")
    edges = {}
    faults = []
    for folder, _, files in os.walk(src):
        for name in files:
            if not name.endswith((".h", ".cc")):
                continue
            full = os.path.join(folder, name)
            rel = os.path.relpath(full, src)
            if "/" not in rel:
                continue
            here = module_of(rel)
            with open(full, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for target in INCLUDE.findall(text):
                if "/" not in target or not os.path.exists(os.path.join(src, target)):
                    continue
                there = module_of(target)
                if there == here:
                    continue
                edges.setdefault(here, set()).add(there)
                lh, lt = layer_of(here), layer_of(there)
                top = (here.split("/")[0], there.split("/")[0])
                if top[0] == top[1]:
                    continue
                if lh is None or lt is None:
                    faults.append(f"{rel}: includes {target}, a folder of no known layer")
                elif lt > lh:
                    faults.append(f"{rel}: includes {target}, a layer above its own")
                elif top in APART:
                    faults.append(f"{rel}: includes {target}: the hosts sit on the service only")
    # Cycles: strongly connected components with more than one module.
    index, low, stack, on_stack, comps = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in edges.get(v, ()):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = set()
            while True:
                w = stack.pop()
                on_stack.discard(w)
                comp.add(w)
                if w == v:
                    break
            comps.append(comp)

    for v in sorted(set(edges) | {w for ws in edges.values() for w in ws}):
        if v not in index:
            visit(v)
    for comp in comps:
        if len(comp) > 1 and not any(comp <= allowed for allowed in ALLOWED_CYCLES):
            faults.append("modules include each other in a circle: " + ", ".join(sorted(comp)))
    for f in faults:
        print("check_layers: " + f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
