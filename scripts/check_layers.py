#!/usr/bin/env python3
"""Checks that every quoted #include in imaging/, platform/, app/ and cli/ follows the layers.

Usage:
  scripts/check_layers.py [source-root]   check the tree (default: the repository), exit 1 on a
                                          forbidden edge
  scripts/check_layers.py --self-test     check a small made-up tree and make sure the checker
                                          flags exactly its forbidden edges

An include is resolved like the compiler does: first beside the including file, then under each
of the include roots below. Includes that resolve to nothing in the tree (system headers written
with quotes, generated files) are not edges and are skipped.
"""

import os
import re
import sys
import tempfile

# Pixkit's layers, lowest first: a layer may include itself and every layer before it.
IMAGING_ORDER = ["base", "model", "ops", "meta", "formats", "io", "proc"]

# Edges allowed on top of the order above. "formats" stands for any formats/<fmt>/ folder, so one
# format may use another (ICO stores BMP and PNG entries, TIFF holds JPEG strips).
EXTRA_ALLOWED = {
    "host": {"base", "model", "host"},  # interfaces over the model
    "io": {"host"},
    "proc": {"host"},
}

# Outside Pixkit: the desktop program sits on the platform layer, both on Pixkit; the command-line
# tool sees only Pixkit, plus the X11 capture module (plain Xlib, no Qt) for its capture command.
OUTSIDE_ALLOWED = {
    "app": {"app", "platform", "platform/capture", "imaging"},
    "platform": {"platform", "platform/capture", "imaging"},
    "platform/capture": {"platform/capture", "imaging"},
    "cli": {"cli", "platform/capture", "imaging"},
}

CHECKED_DIRS = ["imaging", "platform", "app", "cli"]
INCLUDE_ROOTS = ["imaging", "platform", "app", "cli", ""]
SOURCE_EXTENSIONS = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def component(rel):
    """The layer a repository-relative path belongs to, or None outside the checked folders."""
    parts = rel.replace(os.sep, "/").split("/")
    top = parts[0]
    if top == "imaging":
        if len(parts) < 3:
            return "imaging"  # a file directly in imaging/ belongs to no layer
        return parts[1]
    if top == "platform" and len(parts) > 2 and parts[1] == "capture":
        return "platform/capture"
    if top in ("platform", "app", "cli"):
        return top
    return None


def allowed(src, dst):
    """Whether a file of layer src may include a file of layer dst."""
    if src in IMAGING_ORDER or src in EXTRA_ALLOWED or src == "imaging":
        if dst not in IMAGING_ORDER and dst != "host":
            return False  # Pixkit includes nothing from outside it, nor loose imaging/ files
        if dst in EXTRA_ALLOWED.get(src, set()):
            return True
        if src in IMAGING_ORDER and dst in IMAGING_ORDER:
            return IMAGING_ORDER.index(dst) <= IMAGING_ORDER.index(src)
        return False
    rule = OUTSIDE_ALLOWED.get(src)
    if rule is None:
        return True
    if dst in IMAGING_ORDER or dst in ("host", "imaging"):
        dst = "imaging"
    return dst in rule


def resolve(root, including, name):
    here = os.path.dirname(including)
    for base in [here] + [os.path.join(root, r) for r in INCLUDE_ROOTS]:
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(candidate):
            return os.path.relpath(candidate, root)
    return None


def sources(root):
    for top in CHECKED_DIRS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames.sort()
            for f in sorted(filenames):
                if f.endswith(SOURCE_EXTENSIONS):
                    yield os.path.join(dirpath, f)


def violations(root):
    found = []
    for path in sources(root):
        rel = os.path.relpath(path, root)
        src = component(rel)
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for match in INCLUDE_RE.finditer(text):
            target = resolve(root, path, match.group(1))
            if target is None:
                continue
            dst = component(target)
            if dst is None or allowed(src, dst):
                continue
            line = text.count("\n", 0, match.start()) + 1
            found.append(f"{rel}:{line}: {src} must not include {dst} ({match.group(1)})")
    return found


def self_test():
    tree = {
        "imaging/base/a.h": [],
        "imaging/model/m.h": ["base/a.h"],
        "imaging/ops/o.h": ["model/m.h", "io/p.h"],  # forbidden: ops -> io
        "imaging/meta/t.h": ["ops/o.h"],
        "imaging/formats/bmp/b.h": ["meta/t.h", "formats/png/p.h", "proc/x.h"],  # proc forbidden
        "imaging/formats/png/p.h": ["b2.h"],  # missing beside the file: not an edge
        "imaging/host/h.h": ["model/m.h", "formats/png/p.h"],  # forbidden: host -> formats
        "imaging/io/p.h": ["host/h.h", "formats/bmp/b.h"],
        "imaging/proc/x.h": ["io/p.h", "host/h.h"],
        "imaging/model/bad.cpp": ["host/h.h", "view.h"],  # both forbidden
        "platform/view.h": ["io/p.h", "capture/c.h"],
        "platform/capture/c.h": ["model/m.h", "view.h"],  # forbidden: capture -> platform
        "app/u.cpp": ["view.h", "proc/x.h"],
        "cli/main.cpp": ["io/p.h", "capture/c.h", "../app/u.cpp"],  # forbidden: cli -> app
    }
    expected = {
        ("imaging/ops/o.h", "ops must not include io"),
        ("imaging/formats/bmp/b.h", "formats must not include proc"),
        ("imaging/host/h.h", "host must not include formats"),
        ("imaging/model/bad.cpp", "model must not include host"),
        ("imaging/model/bad.cpp", "model must not include platform"),
        ("platform/capture/c.h", "platform/capture must not include platform"),
        ("cli/main.cpp", "cli must not include app"),
    }
    with tempfile.TemporaryDirectory() as root:
        for rel, includes in tree.items():
            os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(root, rel), "w") as f:
                f.write("#pragma once\n#include <vector>\n")
                f.writelines(f'#include "{i}"\n' for i in includes)
        got = {(v.split(":")[0], v.split(": ", 1)[1].split(" (")[0]) for v in violations(root)}
    if got != expected:
        print("check_layers self-test FAILED")
        for miss in sorted(expected - got):
            print("  not flagged:", miss)
        for extra in sorted(got - expected):
            print("  wrongly flagged:", extra)
        return 1
    print(f"check_layers self-test passed ({len(expected)} forbidden edges flagged)")
    return 0


def main(argv):
    if len(argv) > 1 and argv[1] == "--self-test":
        return self_test()
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    root = os.path.abspath(root)
    found = violations(root)
    for v in found:
        print(v)
    if found:
        print(f"check_layers: {len(found)} forbidden include(s)")
        return 1
    print("check_layers: every include follows the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
