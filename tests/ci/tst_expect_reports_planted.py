#!/usr/bin/env python3
"""scripts/sanitizers/expect-reports.sh counts a function only in a stack
frame of a sanitizer's report: each case runs it on a planted program that
prints the given lines and exits with the given status, and expects it to
accept (exit 0) or refuse (exit 1) that program.

Usage: tst_expect_reports_planted.py <top folder>"""
import os
import stat
import subprocess
import sys
import tempfile

top = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', '..')
script = os.path.join(top, 'scripts', 'sanitizers', 'expect-reports.sh')

FRAME = '    #3 0x4f2e1a in canaryLeakInPlainCode /src/tests/canary/lsan_canary.cpp:20:5'
OTHER = '    #4 0x4f2f00 in main /src/tests/canary/lsan_canary.cpp:40:5'
LEAK = ['==4242==ERROR: LeakSanitizer: detected memory leaks', '',
        'Direct leak of 16 byte(s) in 1 object(s) allocated from:',
        '    #0 0x4a1b2c in operator new(unsigned long)', FRAME, '',
        'SUMMARY: AddressSanitizer: 16 byte(s) leaked in 1 allocation(s).']

# name, lines printed, exit status, accepted (True) or refused.
CASES = [
    ('a frame-shaped line alone', [FRAME], 1, False),
    ('a frame-shaped line without an address alone', ['    #0 canaryLeakInPlainCode() /src/c.cpp:4:1'], 1, False),
    ('a frame-shaped line after a report', LEAK[:3] + [OTHER] + LEAK[6:] + [FRAME], 1, False),
    ('a frame-shaped line before a report', [FRAME] + LEAK[:3] + [OTHER] + LEAK[6:], 1, False),
    ('a QtTest line naming the function', ['PASS   : Canary::canaryLeakInPlainCode()'] + LEAK[:3] + [OTHER] + LEAK[6:],
     1, False),
    ('a report, but the program succeeded', LEAK, 0, False),
    ('a leak report', LEAK, 1, True),
    ('an address report', ['==77==ERROR: AddressSanitizer: heap-use-after-free on address 0x6020',
                           'READ of size 4 at 0x6020 thread T0', FRAME, '', 'SUMMARY: AddressSanitizer: x'], 1, True),
    ('a thread report', ['==================', 'WARNING: ThreadSanitizer: data race (pid=9)',
                         '  Write of size 4 at 0x7b04 by thread T1:',
                         '    #0 canaryLeakInPlainCode() /src/tests/canary/c.cpp:41:9 (canary+0x1b2c)', '',
                         '  Previous read of size 4 at 0x7b04 by main thread:', OTHER, '',
                         'SUMMARY: ThreadSanitizer: data race', '=================='], 1, True),
    ('an undefined behaviour report', ['/src/a.cpp:3:9: runtime error: signed integer overflow', FRAME,
                                       'SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior'], 1, True),
    ('a fuzzer crash', ['==5== ERROR: libFuzzer: deadly signal', FRAME,
                        'NOTE: libFuzzer has rudimentary signal handlers.', 'SUMMARY: libFuzzer: deadly signal'],
     1, True),
]

failures = 0
with tempfile.TemporaryDirectory() as folder:
    for number, (name, lines, status, accepted) in enumerate(CASES):
        printed = os.path.join(folder, '%d.txt' % number)
        with open(printed, 'w') as f:
            f.write('\n'.join(lines) + '\n')
        program = os.path.join(folder, 'canary%d' % number)
        with open(program, 'w') as f:
            f.write('#!/bin/sh\ncat "$1" >&2\nexit %d\n' % status)
        os.chmod(program, stat.S_IRWXU)
        run = subprocess.run(['bash', script, program, 'canaryLeakInPlainCode', '--', printed],
                             capture_output=True, text=True)
        if run.returncode != (0 if accepted else 1):
            failures += 1
            print('FAIL %s: exit %d\n%s%s' % (name, run.returncode, run.stdout, run.stderr))
        else:
            print('ok   %s: %s' % (name, 'accepted' if accepted else 'refused'))
sys.exit(1 if failures else 0)
