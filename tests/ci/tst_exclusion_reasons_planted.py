#!/usr/bin/env python3
"""The suppression check (tst_exclusion_reasons.py) refuses an entry without
a reason and a suppression that names our own code, and passes the
third-party entries: each case plants one entry in a small tree (a class
of ours with its members, a library of ours, a function of ours that shares
its name with Qt's) and expects the check's verdict.

Usage: tst_exclusion_reasons_planted.py <tests/ci folder>"""
import os
import subprocess
import sys
import tempfile

here = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
check = os.path.join(here, 'tst_exclusion_reasons.py')

HEADING = '# What the file is.\n# Each entry: one line of reason above it.\n\n'
TREE = {
    'client/browser/ClientHandler.h': 'class ClientHandler : public QObject\n{\n    void deliverQueued();\n};\n',
    'client/browser/ClientHandler.cpp': '#include "ClientHandler.h"\nvoid ClientHandler::deliverQueued()\n{\n}\n',
    'libs/ravelink/XcbMessagePoster.h': 'class QString;\nnamespace pugi { class xml_node; }\n'
                                        'class XcbMessagePoster\n{\npublic:\n    bool connect();\n};\n',
    'sim/porthaven/CMakeLists.txt': 'add_library(Porthaven SHARED Porthaven.cpp)\n',
    'sim/porthaven/Porthaven.cpp': 'int porthavenVersion()\n{\n    return 1;\n}\n',
    'scripts/sanitizers/tsan.supp': HEADING,
    'scripts/sanitizers/asan-excluded.txt': HEADING,
    'scripts/sanitizers/tsan-excluded.txt': HEADING,
}

# name, file, lines after its heading, refused (True) or passed.
CASES = [
    ('a class of ours', 'tsan.supp', '# A reason.\nrace:ClientHandler::\n', True),
    ('a member of ours, unqualified', 'tsan.supp', '# A reason.\nrace:deliverQueued\n', True),
    ('a member of ours, by the end of its class name', 'tsan.supp', '# A reason.\nrace:Handler::deliverQueued\n', True),
    ('a member of ours, by a wildcard', 'tsan.supp', '# A reason.\nrace:*Queued*\n', True),
    ('a function of ours', 'tsan.supp', '# A reason.\nleak:porthavenVersion\n', True),
    ('a source file of ours', 'tsan.supp', '# A reason.\nrace:ClientHandler.cpp\n', True),
    ('a source folder of ours', 'tsan.supp', '# A reason.\nrace:client/browser/\n', True),
    ('a library of ours', 'tsan.supp', '# A reason.\ncalled_from_lib:libPorthaven.so\n', True),
    ('our member that shares Qt\'s name, qualified', 'tsan.supp',
     '# A reason.\nrace:XcbMessagePoster::connect\n', True),
    ('no reason', 'tsan.supp', 'called_from_lib:libQt5Core.so.5\n', True),
    ('an empty comment for a reason', 'tsan.supp', '#\ncalled_from_lib:libQt5Core.so.5\n', True),
    ('the second of two under one reason', 'tsan.supp',
     '# A reason.\ncalled_from_lib:libQt5Core.so.5\ncalled_from_lib:libQt5Gui.so.5\n', True),
    ('no kind', 'tsan.supp', '# A reason.\nlibQt5Core.so.5\n', True),
    ('a left-out test without a reason', 'asan-excluded.txt', 'tst_some\n', True),
    ('a library of another maker', 'tsan.supp', '# A reason.\ncalled_from_lib:libQt5Core.so.5\n', False),
    ('Qt\'s member of a name ours has too', 'tsan.supp',
     '# A reason.\nrace:QThread::start(QThread::Priority)::\n', False),
    ('Qt\'s template of a name ours has too', 'tsan.supp', '# A reason.\nrace:connect<\n', False),
    ('a class ours only declares', 'tsan.supp', '# A reason.\nleak:QString::fromUtf8\n', False),
    ('a namespace ours opens only to declare', 'tsan.supp', '# A reason.\nleak:pugi::xml_document\n', False),
    ('a left-out test with a reason', 'asan-excluded.txt', '# A reason.\ntst_some\n', False),
]

failures = 0
for name, planted_in, lines, refused in CASES:
    with tempfile.TemporaryDirectory() as top:
        files = dict(TREE)
        files['scripts/sanitizers/' + planted_in] = HEADING + lines
        for path, text in files.items():
            os.makedirs(os.path.join(top, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(top, path), 'w') as f:
                f.write(text)
        run = subprocess.run([sys.executable, check, top], capture_output=True, text=True)
        caught = run.returncode == 1 and ('scripts/sanitizers/%s:' % planted_in) in run.stdout
        clean = run.returncode == 0 and not run.stdout
        if (refused and not caught) or (not refused and not clean):
            failures += 1
            print('FAIL %s: %r gave exit %d:\n%s%s' % (name, lines, run.returncode, run.stdout, run.stderr))
        else:
            print('ok   %s: %s' % (name, run.stdout.strip() or 'passed'))
sys.exit(1 if failures else 0)
