#!/usr/bin/env python3
"""No test wrote under the home of the CTest run.

Runs after every test (the cleanup of the fixture "private_homes") with
the environment CTest was started with. Lists what below $HOME and the
XDG cache, configuration, data and state folders changed since the fixture
made the tests' own homes (the mark's time): a file or folder made, changed
or removed below them changes the time of a folder or file found here. The source and build trees are left out (tests write
their own files there), and so is what lies deeper than MAX_DEPTH folders
or on another file system. Exits 1 and names what changed.

Anything else that writes under the same home while the tests run shows up
too: run the tests with a home of their own (HOME and the XDG folders of a
fresh folder), as the README says.

    real_home_untouched.py <mark file> <folder to leave out>...
"""
import os
import sys

MAX_DEPTH = 8

mark = os.stat(sys.argv[1]).st_mtime_ns
left_out = {os.path.realpath(p) for p in sys.argv[2:]}
home = os.environ.get('HOME', '')
roots = [home] + [os.environ.get(v, '') for v in ('XDG_CACHE_HOME', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME',
                                                  'XDG_STATE_HOME')]
roots = sorted({os.path.realpath(r) for r in roots if r and os.path.isdir(r)})
# A folder inside another one is walked with it.
roots = [r for r in roots if not any(r.startswith(o + os.sep) for o in roots)]
if not roots:
    print('real_home_untouched: no home to check')
    sys.exit(0)

changed = []
def visit(path, depth, device):
    try:
        info = os.lstat(path)
    except OSError:
        return
    if info.st_mtime_ns > mark or info.st_ctime_ns > mark:
        changed.append(path)
    if not os.path.isdir(path) or os.path.islink(path) or info.st_dev != device or depth >= MAX_DEPTH:
        return
    try:
        names = sorted(os.listdir(path))
    except OSError:
        return
    for name in names:
        child = os.path.join(path, name)
        if os.path.realpath(child) not in left_out:
            visit(child, depth + 1, device)

for root in roots:
    visit(root, 0, os.stat(root).st_dev)
# A root itself changes whenever anything in it is made or removed; what
# was made in it is named on its own.
named = [p for p in changed if p not in roots]
for path in named or changed:
    print(f'written under the home of the test run: {path}')
sys.exit(1 if changed else 0)
