#!/usr/bin/env python3
"""Fails when a QML file shows text with Qt's rich-text guessing left on.

Qt's Text (and Controls' Label) defaults to Text.AutoText: a string that looks like markup is
rendered as rich text, and an <img> in it is fetched. Outside data reaches many of them, so the
app shows text through AppText (plain by default); a bare Text or Label must say its textFormat.
Usage: check_plain_text.py <folder with QML files>...
"""
import os
import re
import sys

ELEMENT = re.compile(r"(?<![\w.])(Text|Label)\s*\{")


def body(text, open_brace):
    """The text between an element's braces (strings and comments are not special-cased: QML
    texts with unbalanced braces are rare enough that a miscount shows as a false alarm)."""
    depth = 0
    for i in range(open_brace, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return text[open_brace + 1:i]
    return text[open_brace + 1:]


def own_lines(inner):
    """The element's own lines: nested elements' bodies removed."""
    out, depth = [], 0
    for ch in inner:
        if ch == "{":
            depth += 1
        elif ch == "}":
            depth -= 1
        elif depth == 0:
            out.append(ch)
    return "".join(out)


def check(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    stripped = re.sub(r"//[^\n]*", lambda m: " " * len(m.group(0)), text)
    found = []
    for m in ELEMENT.finditer(stripped):
        inner = own_lines(body(stripped, m.end() - 1))
        if not re.search(r"\btextFormat\s*:", inner):
            line = stripped.count("\n", 0, m.start()) + 1
            found.append(f"{path}:{line}: bare {m.group(1)} without textFormat (use AppText)")
    return found


def main(roots):
    files = []
    for root in roots:
        for d, _, names in os.walk(root):
            files += [os.path.join(d, n) for n in names if n.endswith(".qml")]
    problems = [p for f in sorted(files) for p in check(f)]
    for p in problems:
        print(p)
    print(f"plain-text: {len(files)} QML files checked, {len(problems)} bare text elements")
    return 1 if problems or not files else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
