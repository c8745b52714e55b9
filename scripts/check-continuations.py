#!/usr/bin/env python3
"""Fails when a future's continuation names an object of its own as Qt's context.

Qt 6.4's QFuture::then(context, f), onFailed and onCanceled ask on the thread that finishes
the future whether the context still exists and then post f to it; a context deleted meanwhile
gets the event in freed memory. Continuations run in the application object instead and ask
there whether their object lives (core/object_continuation.h):

    future.then(uiThread(), whileAlive(this, f))
"""
import pathlib
import re
import sys

ALLOWED = {"uiThread()", "QCoreApplication::instance()"}


def arguments(text, open_at):
    """The top-level arguments of the call whose '(' is at open_at."""
    depth, start, i, found = 0, open_at + 1, open_at, []
    while i < len(text):
        c = text[i]
        if c in "\"'":
            i += 1
            while text[i] != c:
                i += 2 if text[i] == "\\" else 1
        elif text.startswith("//", i):
            i = text.index("\n", i)
            continue
        elif text.startswith("/*", i):
            i = text.index("*/", i) + 2
            continue
        elif c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                found.append(text[start:i])
                return found
        elif c == "," and depth == 1:
            found.append(text[start:i])
            start = i + 1
        i += 1
    return found


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    bad = []
    for folder in ("app", "tests"):
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".cpp", ".h"):
                continue
            text = path.read_text(encoding="utf-8")
            for match in re.finditer(r"\.(then|onFailed|onCanceled)\(", text):
                args = arguments(text, match.end() - 1)
                if len(args) == 2 and args[0].strip() not in ALLOWED:
                    line = text.count("\n", 0, match.start()) + 1
                    bad.append(f"{path.relative_to(root)}:{line}: {match.group(1)}({args[0].strip()}, …)")
    if bad:
        print("\n".join(bad), file=sys.stderr)
        print("== Fortsetzungen: then(uiThread(), whileAlive(objekt, …)) statt then(objekt, …) "
              "(core/object_continuation.h)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
