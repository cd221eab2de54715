#!/usr/bin/env python3
"""The README shows the examples as they are: each code block marked
`<!-- example: PATH -->` holds lines of the file PATH in the file's order ("..." skips lines),
so that a developer who copies them gets what the tests build and run.

Usage: readme_examples.py README
"""

import os
import re
import sys

MARKED_BLOCK = re.compile(r"<!-- example: (\S+) -->\n```[a-z]*\n(.*?)\n```", re.S)


def follows(block, lines):
    """The first line of `block` that is not in `lines` after the one before it, or None."""
    at = 0
    for line in block:
        if line == "...":
            continue
        try:
            at = lines.index(line, at) + 1
        except ValueError:
            return line
    return None


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    readme = sys.argv[1]
    with open(readme, encoding="utf-8") as text:
        blocks = MARKED_BLOCK.findall(text.read())
    if not blocks:
        sys.exit("the README marks no example")
    failures = []
    for path, block in blocks:
        with open(os.path.join(os.path.dirname(readme), path), encoding="utf-8") as source:
            lines = [line.rstrip() for line in source.read().splitlines()]
        missing = follows([line.rstrip() for line in block.splitlines()], lines)
        if missing is not None:
            failures.append("%s: the README shows %r, which is not there (or not in that order)"
                            % (path, missing))
    for failure in failures:
        print(failure, file=sys.stderr)
    if not failures:
        print("%d examples shown as they are" % len(blocks))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
