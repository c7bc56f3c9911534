#!/usr/bin/env python3
"""Checks every folder's includes against the allowed dependencies in dependencies.txt.

Each line of the table names a folder (a room) and the rooms its sources may include from; a
room may always include from itself. An include is attributed to the room whose file it
resolves to, looking first in the includer's own tree (the runtime sees native-runtime/ before
src/). Exits 1 and lists every wrong-way include.
Usage: check_dependencies.py <source root>
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".in")


def read_table(path):
    rooms = {}
    with open(path, encoding="utf-8") as table:
        for number, line in enumerate(table, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            if ":" not in line:
                sys.exit(f"{path}:{number}: expected 'room: allowed rooms'")
            room, allowed = line.split(":", 1)
            rooms[room.strip()] = set(allowed.split())
    return rooms


def room_of(relative, rooms):
    """The longest room that holds this path, or None."""
    best = None
    for room in rooms:
        if relative == room or relative.startswith(room + "/"):
            if best is None or len(room) > len(best):
                best = room
    return best


def resolve(include, including_file, root):
    """The include's path relative to the root, as the compiler would find it."""
    roots = ["native-runtime", "src"] if including_file.startswith("native-runtime/") else ["src"]
    candidates = [os.path.join(os.path.dirname(including_file), include)] + [os.path.join(r, include) for r in roots]
    for candidate in candidates:
        if os.path.isfile(os.path.join(root, candidate)):
            return os.path.normpath(candidate)
    return None


def wrong_way_includes(root, rooms):
    problems = []
    for top in ("src", "native-runtime"):
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                relative = os.path.relpath(os.path.join(folder, name), root)
                own = room_of(relative, rooms)
                if own is None:
                    problems.append(f"{relative}: in no room of the table")
                    continue
                with open(os.path.join(root, relative), encoding="utf-8", errors="replace") as source:
                    text = source.read()
                for include in INCLUDE.findall(text):
                    target = resolve(include, relative, root)
                    if target is None:
                        continue  # generated or third-party
                    other = room_of(target, rooms)
                    if other is not None and other != own and other not in rooms[own]:
                        problems.append(f"{relative}: includes {include} ({other}), not allowed for {own}")
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.getcwd()
    table = os.path.join(os.path.dirname(os.path.abspath(__file__)), "dependencies.txt")
    problems = wrong_way_includes(root, read_table(table))
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) against {table}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
