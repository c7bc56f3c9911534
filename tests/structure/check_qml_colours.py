#!/usr/bin/env python3
"""Checks that QML files take every colour from the theme.

A QML file under the given folder fails the check when it holds a hex colour in quotes
("#RGB", "#RRGGBB", "#AARRGGBB") or builds a colour with Qt.rgba, Qt.hsla or Qt.hsva: tints and
colours are named values of `Theme`. Comments are ignored. Exits 1 and lists every offence.
Usage: check_qml_colours.py <folder> [--expect N]
With --expect, exits 0 only when exactly N offences are found (the check's own test).
"""
import os
import re
import sys

HEX = re.compile(r'''["']#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})["']''')
BUILT = re.compile(r'\bQt\.(?:rgba|hsla|hsva)\s*\(')
LINE_COMMENT = re.compile(r'//.*$')


def offences(text):
    found = []
    in_block = False
    for number, line in enumerate(text.splitlines(), 1):
        if in_block:
            end = line.find("*/")
            if end < 0:
                continue
            line = line[end + 2:]
            in_block = False
        line = re.sub(r'/\*.*?\*/', '', line)
        start = line.find("/*")
        if start >= 0:
            line = line[:start]
            in_block = True
        line = LINE_COMMENT.sub('', line)
        for pattern in (HEX, BUILT):
            for match in pattern.finditer(line):
                found.append((number, match.group(0)))
    return found


def main():
    arguments = sys.argv[1:]
    expected = None
    if len(arguments) == 3 and arguments[1] == "--expect":
        expected = int(arguments[2])
        arguments = arguments[:1]
    if len(arguments) != 1:
        sys.exit(__doc__)
    root = arguments[0]
    failures = []
    checked = 0
    for folder, _, files in os.walk(root):
        for name in sorted(files):
            if not name.endswith(".qml"):
                continue
            path = os.path.join(folder, name)
            checked += 1
            with open(path, encoding="utf-8") as source:
                for number, text in offences(source.read()):
                    failures.append(f"{os.path.relpath(path, root)}:{number}: {text} (use a Theme colour or tint)")
    if checked == 0:
        sys.exit(f"no QML files under {root}")
    for failure in failures:
        print(failure)
    if expected is not None:
        return 0 if len(failures) == expected else 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
