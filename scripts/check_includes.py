#!/usr/bin/env python3
"""Checks the include order of src/: layers only include layers below them, features only features
declared before them, never another feature's presentation/, and the pure layers no Qt.

    scripts/check_includes.py [--stats] [ROOT]

Exits 1 and names each offending line when a rule is broken. --stats also prints how many includes
cross from one feature to another. Test files (*_test.cpp) are not checked: a test may reach wherever
its fixture needs.
"""

import os
import re
import sys

# Lowest first. A path belongs to the first layer whose prefix it starts with.
LAYERS = [
    ("values", ("core/money/", "core/domain/", "core/time/", "core/error/", "core/text/", "core/ids/",
                "core/memory/")),
    ("async", ("core/async/",)),
    ("l10n", ("l10n/",)),
    ("core", ("core/",)),
    ("kernel", ("kernel/",)),
    ("platform", ("platform/",)),
    ("portfolio", ("portfolio/",)),
    ("features", ("features/",)),
    ("app", ("app/", "app_library.cpp")),
]

# The features, each after everything it includes. A new feature goes where its includes allow.
FEATURES = [
    "limits", "taxonomy", "quotes", "assets", "accounts", "activities", "import", "mail", "export",
    "portfolio", "snapshots", "reports", "sync", "settings", "dashboard",
]

# Layers that stay free of Qt so the kernel and every pure codec can use them.
NO_QT = {"values", "kernel"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
QT_HEADER = re.compile(r"^Q[A-Za-z]*(/|$)|^qt[a-z]*/")


def layer_of(path):
    for rank, (name, prefixes) in enumerate(LAYERS):
        if path.startswith(prefixes):
            return rank, name
    return None, None


def feature_of(path):
    parts = path.split("/")
    return parts[1] if len(parts) > 2 and parts[0] == "features" else None


def sources(src):
    for directory, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if name.endswith((".h", ".cpp")) and not name.endswith("_test.cpp"):
                full = os.path.join(directory, name)
                yield os.path.relpath(full, src), full


def check(src):
    problems = []
    crossings = {}
    order = {name: i for i, name in enumerate(FEATURES)}
    for path, full in sources(src):
        rank, layer = layer_of(path)
        if rank is None:
            problems.append(f"{path}: not in any layer")
            continue
        feature = feature_of(path)
        if feature is not None and feature not in order:
            problems.append(f"{path}: feature '{feature}' is not in the declared order")
            continue
        with open(full, encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                quoted, target = match.group(1) == '"', match.group(2)
                where = f"{path}:{number}: includes {target}"
                if not quoted:
                    if layer in NO_QT and QT_HEADER.match(target):
                        problems.append(f"{where}: the {layer} layer uses no Qt")
                    continue
                target_rank, target_layer = layer_of(target)
                if target_rank is None:
                    continue  # generated files and build-tree headers
                if target_rank > rank:
                    problems.append(f"{where}: {layer} may not include the {target_layer} layer above it")
                    continue
                other = feature_of(target)
                if feature is None or other is None or other == feature:
                    continue
                crossings[(feature, other)] = crossings.get((feature, other), 0) + 1
                if other not in order:
                    problems.append(f"{where}: feature '{other}' is not in the declared order")
                elif order[other] > order[feature]:
                    problems.append(f"{where}: {feature} comes before {other} in the feature order")
                elif target.split("/")[2] == "presentation":
                    problems.append(f"{where}: another feature's presentation/ (move what both need down)")
    return problems, crossings


def main(argv):
    args = [a for a in argv if not a.startswith("--")]
    root = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    problems, crossings = check(os.path.join(root, "src"))
    if "--stats" in argv:
        print(f"{sum(crossings.values())} includes cross features, between {len(crossings)} ordered pairs")
        for (a, b), n in sorted(crossings.items(), key=lambda item: -item[1]):
            print(f"  {n:4d}  {a} -> {b}")
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) break the layer order (see README, Layout)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
