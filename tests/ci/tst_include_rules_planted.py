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

# name, file the include goes into, its text, offending (True) or not.
VIEW = 'client/browser/View.cpp'
CASES = [
    ('from the top', VIEW, '#include "client/shell/Window.h"', True),
    ('relative, up a folder', VIEW, '#include "../shell/Window.h"', True),
    ('angled, from the top', VIEW, '#include <client/shell/Window.h>', True),
    ('relative, through the own folder', VIEW, '#include "./../../client/shell/Window.h"', True),
    ('through a macro', VIEW, '#define WINDOW "../shell/Window.h"\n#include WINDOW', True),
    ('a comment inside the directive', VIEW, '#include /*x*/ "../shell/Window.h"', True),
    ('a comment before the directive', VIEW, '/* x */ #include "../shell/Window.h"', True),
    ('a continued line', VIEW, '#include \\\n"../shell/Window.h"', True),
    ('a continued directive name', VIEW, '#inc\\\nlude "../shell/Window.h"', True),
    ('#import', VIEW, '#import "../shell/Window.h"', True),
    ('#include_next', VIEW, '#include_next <client/shell/Window.h>', True),
    ('a digraph for the hash', VIEW, '%:include "../shell/Window.h"', True),
    ('in a .cc file', 'client/browser/View.cc', '#include "../shell/Window.h"', True),
    ('in a .cxx file', 'client/browser/View.cxx', '#include "../shell/Window.h"', True),
    ('in a .hpp header', 'client/browser/View.hpp', '#include "../shell/Window.h"', True),
    ('in a .hh header', 'client/browser/View.hh', '#include "../shell/Window.h"', True),
    ('allowed, relative down', VIEW, '#include "content/ContentServer.h"', False),
    ('allowed, angled', VIEW, '#include <platform/Sleeper.h>', False),
    ('allowed, a comment after it', VIEW, '#include "content/ContentServer.h" // the server', False),
    ('outside the project', VIEW, '#include <QObject>', False),
    ('a missing file', VIEW, '#include "../shell/Gone.h"', False),
    ('commented out', VIEW, '// #include "../shell/Window.h"', False),
    ('in a block comment', VIEW, '/*\n#include "../shell/Window.h"\n*/', False),
    ('in a raw string', VIEW, 'const char *page = R"(\n#include "../shell/Window.h"\n)";', False),
]

failures = 0
for name, planted_in, line, offending in CASES:
    with tempfile.TemporaryDirectory() as top:
        files = dict(TREE)
        files[planted_in] = line + '\n'
        for path, text in files.items():
            os.makedirs(os.path.join(top, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(top, path), 'w') as f:
                f.write(text)
        run = subprocess.run([sys.executable, check, top], capture_output=True, text=True)
        caught = run.returncode == 1 and planted_in + ' includes' in run.stdout
        clean = run.returncode == 0 and not run.stdout
        if (offending and not caught) or (not offending and not clean):
            failures += 1
            print('FAIL %s: %s gave exit %d:\n%s' % (name, line, run.returncode, run.stdout))
        else:
            print('ok   %s: %s' % (name, line))
sys.exit(1 if failures else 0)
