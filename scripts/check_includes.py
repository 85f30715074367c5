#!/usr/bin/env python3
"""Fails when a project include under src/ climbs a layer or crosses between
folders of one layer that must not know each other.

Each folder of src/ has a rank; a file may include its own folder and folders of
a lower rank only. Prints the include graph's counts: upward (or sideways)
edges, and the cycles between folders.
"""
import itertools
import re
import sys
from pathlib import Path

# Folder -> rank, bottom first. Folders of one rank are siblings that must not
# include each other.
LAYERS = {
    "support": 0,
    "core": 1,
    "audio": 1,
    "python_env": 2,
    "pronunciation": 2,
    "tts": 3,
    "server": 4,
    "wyoming": 4,
    "app": 5,
    "host": 6,
    "server_main": 6,
    "sd_module": 6,
    "shell": 6,
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def folder_of(path: str) -> str:
    return path.split("/", 1)[0]


def main() -> int:
    src = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "src")
    edges = []  # (including file, included file), both relative to src/
    unknown = set()
    for file in sorted(src.rglob("*")):
        if file.suffix not in (".h", ".hpp", ".cpp", ".cc") or not file.is_file():
            continue
        rel = file.relative_to(src).as_posix()
        for target in INCLUDE.findall(file.read_text(encoding="utf-8", errors="replace")):
            if "/" not in target:
                continue  # a generated or same-folder header
            edges.append((rel, target))
            for folder in (folder_of(rel), folder_of(target)):
                if folder not in LAYERS:
                    unknown.add(folder)

    bad = []
    graph = {}
    for source, target in edges:
        a, b = folder_of(source), folder_of(target)
        if a == b:
            continue
        graph.setdefault(a, set()).add(b)
        if a in LAYERS and b in LAYERS and LAYERS[b] >= LAYERS[a]:
            bad.append((source, target))

    cycles = folder_cycles(graph)
    for source, target in bad:
        print(f"{source}: includes {target} ({folder_of(target)} is not below {folder_of(source)})")
    for cycle in cycles:
        print("cycle: " + " -> ".join(cycle + [cycle[0]]))
    for folder in sorted(unknown):
        print(f"{folder}: a folder of src/ with no layer; add it to LAYERS in {Path(__file__).name}")
    print(f"include edges: {len(edges)}, upward or sideways: {len(bad)}, folder cycles: {len(cycles)}")
    return 1 if bad or cycles or unknown else 0


def folder_cycles(graph):
    """Every elementary cycle between folders, each once, starting at its least folder."""
    nodes = sorted(set(graph) | {b for targets in graph.values() for b in targets})
    found = []

    def walk(start, node, path, seen):
        for nxt in sorted(graph.get(node, ())):
            if nxt == start:
                found.append(list(path))
            elif nxt > start and nxt not in seen:
                walk(start, nxt, path + [nxt], seen | {nxt})

    for start in nodes:
        walk(start, start, [start], {start})
    return found


if __name__ == "__main__":
    sys.exit(main())
