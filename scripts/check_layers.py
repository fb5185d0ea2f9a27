#!/usr/bin/env python3
"""Keeps the include graph layered: a file includes its own folder's layer and lower layers only, no include
cycle exists, and only the wiring file includes both the control side (panel/, ui/) and the engine side
(audio/, convolution/). Prints one line per fault, "FILE:LINE: ...", and exits 1 when there is any.

usage: scripts/check_layers.py [--root DIR]   (default: the repository this script lives in)
"""
import argparse
import fnmatch
import os
import re
import sys

# Lowest first. A path matches the first pattern that fits; a pattern ending in "/" covers a whole folder.
LAYERS = [
    ("platform", ["src/platform/*.h"]),  # the seam's interfaces
    ("core", ["src/core/"]),
    ("log", ["src/log/"]),
    ("platform implementations", ["src/platform/*.cpp", "src/platform/unit/", "src/platform/sim/"]),
    ("model", ["src/model/"]),
    ("dsp and display", ["src/dsp/", "src/display/"]),
    ("slots", ["src/convolution/"]),
    ("engine", ["src/audio/"]),
    ("storage", ["src/storage/"]),
    ("panel and midi", ["src/panel/", "src/midi/"]),
    ("ui", ["src/ui/"]),
    ("runtime", ["src/runtime/"]),
    ("apps", ["apps/", "bench/"]),
]

# The control side and the engine side meet in one place only.
CONTROL_SIDE = ("src/panel/", "src/ui/")
ENGINE_SIDE = ("src/audio/", "src/convolution/")
WIRING_FILE = "src/runtime/startup.cpp"

SOURCE_SUFFIXES = (".h", ".cpp", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SEARCH_ROOTS = ["src", "apps"]  # quoted includes are written from these folders, or next to the file


def layer_of(path):
    """(rank, layer name, folder): the folder is the pattern's, so a subfolder belongs to its parent's."""
    for rank, (name, patterns) in enumerate(LAYERS):
        for pattern in patterns:
            if pattern.endswith("/"):
                if path.startswith(pattern):
                    return rank, name, pattern
            elif fnmatch.fnmatchcase(path, pattern) and "/" not in path[len(os.path.dirname(pattern)) + 1:]:
                return rank, name, os.path.dirname(pattern) + "/"
    return None


def project_files(root):
    found = []
    for top in ("src", "apps", "bench"):
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                if name.endswith(SOURCE_SUFFIXES):
                    found.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
    return sorted(found)


def resolve(root, including, target):
    candidates = [os.path.join(os.path.dirname(including), target)]
    candidates += [os.path.join(r, target) for r in SEARCH_ROOTS]
    for c in candidates:
        c = os.path.normpath(c).replace(os.sep, "/")
        if os.path.isfile(os.path.join(root, c)):
            return c
    return None  # a system or generated header


def read_includes(root, path):
    includes = []
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                target = resolve(root, path, m.group(1))
                if target:
                    includes.append((number, target))
    return includes


def check(root):
    faults = []
    files = project_files(root)
    graph = {}
    for path in files:
        here = layer_of(path)
        if here is None:
            faults.append(f"{path}:1: no layer is named for this file (add it to LAYERS in {__file__})")
            continue
        graph[path] = read_includes(root, path)
        control = engine = False
        for number, target in graph[path]:
            there = layer_of(target)
            if there is None:
                continue
            control |= target.startswith(CONTROL_SIDE)
            engine |= target.startswith(ENGINE_SIDE)
            if there[0] > here[0] or (there[0] == here[0] and there[2] != here[2]):
                faults.append(f"{path}:{number}: includes {target}: layer '{there[1]}' is not below "
                              f"'{here[1]}'")
        if control and engine and path != WIRING_FILE and not path.startswith(("apps/", "bench/")):
            faults.append(f"{path}:1: includes both the control side {CONTROL_SIDE} and the engine side "
                          f"{ENGINE_SIDE}; they meet only in {WIRING_FILE}")
    faults += find_cycles(graph)
    return faults


def find_cycles(graph):
    faults = []
    state = {}  # 1 on the current path, 2 done
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for number, target in graph.get(node, []):
            if state.get(target) == 1:
                cycle = stack[stack.index(target):] + [target]
                faults.append(f"{node}:{number}: include cycle: {' -> '.join(cycle)}")
            elif target not in state:
                visit(target)
        stack.pop()
        state[node] = 2

    for node in sorted(graph):
        if node not in state:
            visit(node)
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    args = parser.parse_args()
    faults = check(args.root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"check_layers: {len(faults)} fault(s); the layers, lowest first: "
              + " < ".join(name for name, _ in LAYERS))
        return 1
    print("check_layers: no include goes up, no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
