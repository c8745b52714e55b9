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


def code_mask(text):
    """True for each character that is code, not a comment, a string or a character."""
    mask, i, n = [True] * len(text), 0, len(text)
    while i < n:
        c, end = text[i], None
        if text.startswith("//", i):
            end = text.find("\n", i)
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2) + 2
        elif text.startswith('R"', i) and not (text[i - 1:i].isalnum() or text[i - 1:i] == "_"):
            delimiter = text[i + 2:text.index("(", i)]
            end = text.index(")" + delimiter + '"', i) + len(delimiter) + 2
        elif c == '"' or (c == "'" and not (text[i - 1:i].isdigit() and text[i + 1:i + 2].isalnum())):
            end = i + 1
            while end < n and text[end] != c:
                end += 2 if text[end] == "\\" else 1
            end += 1
        if end is None:
            i += 1
            continue
        end = n if end <= i else min(end, n)
        mask[i:end] = [False] * (end - i)
        i = end
    return mask


def matching_open(text, mask, close_at, pairs=")(]["):
    depth = 0
    for i in range(close_at, -1, -1):
        if mask[i] and text[i] in pairs[0::2]:
            depth += 1
        elif mask[i] and text[i] in pairs[1::2]:
            depth -= 1
            if depth == 0:
                return i
    raise ValueError("unbalanced")


def before_space(text, mask, i):
    while i > 0 and (text[i - 1].isspace() or not mask[i - 1]):
        i -= 1
    return i


def chain_head(text, mask, dot):
    """The start of the expression whose member is called at dot."""
    while True:
        j = before_space(text, mask, dot)
        while j > 0 and text[j - 1] in ")]":
            j = before_space(text, mask, matching_open(text, mask, j - 1))
        if j > 1 and text[j - 1] == ">" and text[j - 2] != "-":
            j = before_space(text, mask, matching_open(text, mask, j - 1, "><"))
        start = j
        while start > 0 and (text[start - 1].isalnum() or text[start - 1] == "_"):
            start -= 1
        before = before_space(text, mask, start)
        if text[before - 1:before] == ".":
            dot = before - 1
        elif text[before - 2:before] in ("->", "::"):
            dot = before - 2
        else:
            return start


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    bad = []
    for folder in ("app", "tests"):
        for path in sorted((root / folder).rglob("*")):
            # The primitive itself attaches Qt's continuations to its relay.
            if path.suffix not in (".cpp", ".h") or path == root / "app/core/object_continuation.h":
                continue
            text = path.read_text(encoding="utf-8")
            mask = code_mask(text)
            for match in re.finditer(r"\.(then|onFailed|onCanceled)\(", text):
                # A chain that begins with onUi attaches on a relay finished on the UI thread.
                if mask[match.start()] and text.startswith("onUi(", chain_head(text, mask, match.start())):
                    continue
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
