#!/usr/bin/env python3
"""scripts/build.sh builds on every core, or on as many jobs as TAVRO_JOBS
says, and refuses a TAVRO_JOBS that is no whole number of 1 or more before
it runs anything. cmake is a stand-in on PATH that records its arguments.

Usage: tst_build_jobs.py [top folder]
"""
import os
import subprocess
import sys
import tempfile

top = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', '..')
script = os.path.join(top, 'scripts', 'build.sh')
cores = str(os.cpu_count() or 2)
try:
    cores = subprocess.run(['nproc'], capture_output=True, text=True, check=True).stdout.strip()
except (OSError, subprocess.CalledProcessError):
    pass

rows = [
    # name, TAVRO_JOBS (None: unset), exit code, build's -j
    ('unset: every core', None, 0, '-j' + cores),
    ('empty: every core', '', 0, '-j' + cores),
    ('two jobs', '2', 0, '-j2'),
    ('one job', '1', 0, '-j1'),
    ('zero', '0', 2, None),
    ('not a number', 'abc', 2, None),
    ('negative', '-3', 2, None),
    ('option smuggled in', '2 --target x', 2, None),
]

problems = []
with tempfile.TemporaryDirectory() as folder:
    stand_in = os.path.join(folder, 'cmake')
    record = os.path.join(folder, 'calls')
    with open(stand_in, 'w') as f:
        f.write('#!/bin/sh\necho "$*" >> "%s"\n' % record)
    os.chmod(stand_in, 0o755)
    for name, jobs, code, flag in rows:
        if os.path.exists(record):
            os.remove(record)
        env = dict(os.environ, PATH=folder + os.pathsep + os.environ.get('PATH', ''),
                   TAVRO_BUILD_DIR=os.path.join(folder, 'build'))
        env.pop('TAVRO_JOBS', None)
        if jobs is not None:
            env['TAVRO_JOBS'] = jobs
        result = subprocess.run(['bash', script], env=env, capture_output=True, text=True)
        calls = open(record).read().splitlines() if os.path.exists(record) else []
        if result.returncode != code:
            problems.append('%s: exit code %d, expected %d (%s)' % (name, result.returncode, code, result.stderr.strip()))
        elif flag is None:
            if calls:
                problems.append('%s: cmake ran: %s' % (name, calls))
            if 'TAVRO_JOBS' not in result.stderr or len(result.stderr.strip().splitlines()) != 1:
                problems.append('%s: expected one line naming TAVRO_JOBS, got %r' % (name, result.stderr))
        else:
            builds = [c for c in calls if c.startswith('--build ')]
            if len(builds) != 1 or builds[0].split()[-1] != flag:
                problems.append('%s: build calls %s, expected one ending in %s' % (name, builds, flag))

for problem in problems:
    print(problem)
sys.exit(1 if problems else 0)
