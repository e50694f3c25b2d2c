#!/usr/bin/env python3
"""Every test left out of a sanitizer stage says why.

scripts/sanitizers/tsan-excluded.txt and asan-excluded.txt name one test a
line; the reason is the comment directly above the name (the first comment
block, ended by a blank line, says what the file is). A name with no
comment line right above it, or whose comment is the file's own heading,
has no reason. Exits 1 and names each such entry.
"""
import os
import sys

top = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', '..')
lists = [os.path.join(top, 'scripts', 'sanitizers', name) for name in ('tsan-excluded.txt', 'asan-excluded.txt')]


def unexplained(lines):
    """The entries of one list (line number, name) without a reason."""
    problems = []
    heading = True  # the comment block the file opens with, up to its first blank line
    previous = ''   # the line above, stripped
    for number, raw in enumerate(lines, 1):
        line = raw.strip()
        if heading and not line.startswith('#'):
            heading = False
            previous = line
            if not line:
                continue
        if heading:
            previous = line
            continue
        if line and not line.startswith('#') and not previous.startswith('#'):
            problems.append((number, line))
        previous = line
    return problems


problems = []
for path in lists:
    with open(path, encoding='utf-8') as f:
        for number, name in unexplained(f.read().splitlines()):
            problems.append(f'{os.path.relpath(path, top)}:{number}: {name}')
for problem in problems:
    print(f'left out without a reason (a comment line right above it): {problem}')
sys.exit(1 if problems else 0)
