#!/usr/bin/env python3
"""Fails when a build file, script or source file of the repository names a path outside it.

A checkout must build and pass its tests with nothing beside it, so no file may reach above the
repository root: not through "../shared", not through a chain of "../" (or "..", ".." joins) that
climbs past the root from the file's own folder, and not from a root variable such as
${PROJECT_SOURCE_DIR}/.. . A line marked "stands-alone: not read" holds a path that is data and
never read (a crafted archive member). Usage: check_paths.py [repository root] (default: two levels up).
"""
import os
import re
import subprocess
import sys

ROOT = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else
                        os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CODE = re.compile(r"(CMakeLists\.txt|Makefile|\.ci/run|\.(cmake|sh|py|mjs|js|c|cc|cpp|h|hpp|qml|json|in))$")
SKIP = ("tests/conformance/",)  # third-party data, read by the tests, not reaching out itself
ALLOW = "stands-alone: not read"
SELF = os.path.relpath(os.path.abspath(__file__), ROOT)

# Anchors that stand for the repository root itself, whatever file names them.
ROOT_ANCHORS = re.compile(r"\$\{(?:PROJECT_SOURCE_DIR|CMAKE_SOURCE_DIR|ZelvikTV_SOURCE_DIR)\}((?:/\.\.)+)")
# A run of "../" steps, or of "..", ".." arguments to a path join.
SLASH_RUN = re.compile(r"(?<![\w.])((?:\.\./)+\.\.(?![\w.])|(?:\.\./)+)")
JOIN_RUN = re.compile(r"""((?:["']\.\.["']\s*,\s*)*["']\.\.["'])""")


def tracked_files():
    try:
        out = subprocess.run(["git", "-C", ROOT, "ls-files", "-co", "--exclude-standard"],
                             capture_output=True, text=True, check=True).stdout
        return [f for f in out.splitlines() if f]
    except (OSError, subprocess.CalledProcessError):
        files = []
        for d, dirs, names in os.walk(ROOT):
            dirs[:] = [x for x in dirs if x not in (".git", "build", "node_modules")]
            files += [os.path.relpath(os.path.join(d, n), ROOT) for n in names]
        return files


def depth(rel_dir):
    return 0 if rel_dir in ("", ".") else len(rel_dir.split("/"))


def problems(rel, text):
    found = []
    here = depth(os.path.dirname(rel))
    for lineno, line in enumerate(text.splitlines(), 1):
        if ALLOW in line:  # a path that is test data (a crafted archive member), never read
            continue
        if "../shared" in line or "/shared/" in line and ".." in line:
            found.append((lineno, "names ../shared"))
            continue
        for m in ROOT_ANCHORS.finditer(line):
            found.append((lineno, "climbs above the repository root: " + m.group(0)))
        for m in SLASH_RUN.finditer(line):
            ups = m.group(1).count("..")
            if ups > here:
                found.append((lineno, f"{ups} levels up from a folder {here} deep: {m.group(1)}"))
        for m in JOIN_RUN.finditer(line):
            ups = m.group(1).count("..")
            if ups > here:
                found.append((lineno, f"{ups} levels up from a folder {here} deep: {m.group(1)}"))
    return found


def main():
    bad = 0
    checked = 0
    for rel in tracked_files():
        if rel == SELF or rel.startswith(SKIP) or not CODE.search(rel):
            continue
        path = os.path.join(ROOT, rel)
        if not os.path.isfile(path):
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        checked += 1
        for lineno, what in problems(rel, text):
            print(f"{rel}:{lineno}: {what}")
            bad += 1
    print(f"stands-alone: {checked} files checked, {bad} reaching outside the repository")
    if checked == 0:
        print("stands-alone: no files found under " + ROOT)
        return 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
