#!/usr/bin/env python3
"""Checks that QML files take their design values from the theme or the layout rules.

A numeric literal in a QML file is an offence unless it is 0 or 1, a 2 that doubles or halves
(`2 * padding`, `width / 2`), an index (`modes[2]`), or the value of a property that is not a
design value: `z`, `maximumLineCount`, `columns`, `rows`, the spans, `sweepAngle`, `easing.bezierCurve`
(the motion curves), or a rotation's `to: 360`. Sizes, spacings, radii, type, strokes,
opacities and line heights are named values of `Theme`; thresholds and computed sizes come from
the C++ layout rules. Comments and strings are ignored.
Usage: check_qml_numbers.py [--expect N] <folder>...
With --expect, exits 0 only when exactly N offences are found (the check's own test).
"""
import os
import re
import sys

NUMBER = re.compile(r'(?<![\w.#])(\d+(?:\.\d+)?|\.\d+)(?![\w.])')
STRING = re.compile(r'"(?:[^"\\]|\\.)*"|\'(?:[^\'\\]|\\.)*\'')
PROPERTY = re.compile(r'(?:^|[{;])\s*(?:readonly\s+)?(?:property\s+\w+\s+)?([\w.]+)\s*:[^;{]*$')
FREE_PROPERTIES = {"z", "maximumLineCount", "columns", "rows", "Layout.columnSpan", "Layout.rowSpan", "sweepAngle",
                   "easing.bezierCurve"}


def code_lines(text):
    in_block = False
    for number, line in enumerate(text.splitlines(), 1):
        if in_block:
            end = line.find("*/")
            if end < 0:
                continue
            line = line[end + 2:]
            in_block = False
        line = STRING.sub('""', line)
        line = re.sub(r'/\*.*?\*/', '', line)
        start = line.find("/*")
        if start >= 0:
            line = line[:start]
            in_block = True
        line = re.sub(r'//.*$', '', line)
        yield number, line


def allowed(line, match):
    value = float(match.group(1))
    if value in (0.0, 1.0):
        return True
    before = line[:match.start()].rstrip()
    after = line[match.end():].lstrip()
    if before.endswith("[") and after.startswith("]"):
        return True
    if value == 2.0 and (before.endswith("/") or before.endswith("*") or after.startswith("*")):
        return True
    prop = PROPERTY.search(line[:match.start()])
    if prop and prop.group(1) in FREE_PROPERTIES:
        return True
    if value == 360.0 and re.search(r'\bto\s*:\s*$', before):
        return True
    return False


def offences(text):
    found = []
    for number, line in code_lines(text):
        if re.match(r'^\s*import\b', line):
            continue
        for match in NUMBER.finditer(line):
            if not allowed(line, match):
                found.append((number, match.group(1), line.strip()))
    return found


def main():
    arguments = sys.argv[1:]
    expected = None
    if len(arguments) >= 2 and arguments[0] == "--expect":
        expected = int(arguments[1])
        arguments = arguments[2:]
    if not arguments:
        sys.exit(__doc__)
    failures = []
    checked = 0
    for root in arguments:
        paths = [root] if root.endswith(".qml") else [
            os.path.join(folder, name) for folder, _, files in os.walk(root) for name in sorted(files) if name.endswith(".qml")]
        for path in paths:
            checked += 1
            with open(path, encoding="utf-8") as source:
                for number, value, line in offences(source.read()):
                    failures.append(f"{path}:{number}: {value} in `{line}` (name it in Theme or a layout rule)")
    if checked == 0:
        sys.exit("no QML files under " + " ".join(arguments))
    for failure in failures:
        print(failure)
    if expected is not None:
        return 0 if len(failures) == expected else 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
