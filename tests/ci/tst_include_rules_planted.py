#!/usr/bin/env python3
"""The layering check catches an edge however its include is written: each
case plants one include in a small tree of layer folders and expects the
check's verdict. Usage: tst_include_rules_planted.py <tests/ci folder>"""
import os
import subprocess
import sys
import tempfile

here = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
check = os.path.join(here, 'tst_include_rules.py')

# The tree every case starts from: a shell header, a content header, a
# platform header and the browser file the case's include goes into.
TREE = {
    'client/shell/Window.h': '#pragma once\n',
    'client/browser/content/ContentServer.h': '#pragma once\n',
    'platform/Sleeper.h': '#pragma once\n',
}

# name, include line in client/browser/View.cpp, offending (True) or not.
CASES = [
    ('from the top', '#include "client/shell/Window.h"', True),
    ('relative, up a folder', '#include "../shell/Window.h"', True),
    ('angled, from the top', '#include <client/shell/Window.h>', True),
    ('relative, through the own folder', '#include "./../../client/shell/Window.h"', True),
    ('allowed, relative down', '#include "content/ContentServer.h"', False),
    ('allowed, angled', '#include <platform/Sleeper.h>', False),
    ('outside the project', '#include <QObject>', False),
    ('a missing file', '#include "../shell/Gone.h"', False),
]

failures = 0
for name, line, offending in CASES:
    with tempfile.TemporaryDirectory() as top:
        files = dict(TREE)
        files['client/browser/View.cpp'] = line + '\n'
        for path, text in files.items():
            os.makedirs(os.path.join(top, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(top, path), 'w') as f:
                f.write(text)
        run = subprocess.run([sys.executable, check, top], capture_output=True, text=True)
        caught = run.returncode == 1 and 'client/browser/View.cpp includes' in run.stdout
        clean = run.returncode == 0 and not run.stdout
        if (offending and not caught) or (not offending and not clean):
            failures += 1
            print('FAIL %s: %s gave exit %d:\n%s' % (name, line, run.returncode, run.stdout))
        else:
            print('ok   %s: %s' % (name, line))
sys.exit(1 if failures else 0)
