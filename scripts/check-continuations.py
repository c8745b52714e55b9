#!/usr/bin/env python3
"""Fails when a future's continuation does not start at onUi.

Qt 6.4's QFuture::then, onFailed, onCanceled and unwrap can run a continuation twice when
another thread finishes the future while the continuation is attached, and then(context, f)
posts f to a context that may be deleted meanwhile. Every continuation therefore starts at
core/object_continuation.h's onUi, which attaches to a relay finished on the UI thread:

    onUi(future).then(this, f).onFailed(this, g)
"""
import pathlib
import re
import sys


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
            for match in re.finditer(r"\.(then|onFailed|onCanceled|unwrap)\s*\(", text):
                # A chain that begins with onUi attaches on a relay finished on the UI thread.
                if not mask[match.start()] or text.startswith("onUi(", chain_head(text, mask, match.start())):
                    continue
                line = text.count("\n", 0, match.start()) + 1
                bad.append(f"{path.relative_to(root)}:{line}: {match.group(1)}(…) ohne onUi(…)")
    if bad:
        print("\n".join(bad), file=sys.stderr)
        print("== Fortsetzungen nur über onUi(future).then(objekt, …) "
              "(core/object_continuation.h)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
