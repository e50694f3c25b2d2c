#!/usr/bin/env python3
"""Every CTest run of the CI scripts fails when it selects no test.

CTest passes a run whose label or name filter matches nothing ("No tests
were found"), so a renamed label or a typo in a pattern would silently
drop a whole stage. Each ctest command in .ci/run and scripts/*.sh that
runs tests (not one that only lists them, -N) must carry
--no-tests=error. Exits 1 and names the offending lines.
"""
import glob
import os
import re
import sys

top = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', '..')
scripts = [os.path.join(top, '.ci', 'run')] + sorted(glob.glob(os.path.join(top, 'scripts', '*.sh')))
ctest = re.compile(r'(^|[\s;(&|])ctest(\s|$)')

problems = []
runs = 0
for path in scripts:
    with open(path, encoding='utf-8') as f:
        text = f.read()
    # A command continued with a trailing backslash is one line.
    lines = text.replace('\\\n', ' ').splitlines()
    for line in lines:
        code = line.split('#', 1)[0]
        if not ctest.search(code):
            continue
        words = code.split()
        if '-N' in words or '--show-only' in words:
            continue
        runs += 1
        if '--no-tests=error' not in words:
            problems.append(f'{os.path.relpath(path, top)}: {line.strip()}')

if runs == 0:
    problems.append('no ctest command found in the CI scripts')
for problem in problems:
    print(f'ctest run without --no-tests=error: {problem}')
sys.exit(1 if problems else 0)
