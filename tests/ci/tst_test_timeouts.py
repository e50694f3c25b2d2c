#!/usr/bin/env python3
"""Every test has a time-out of its own.

A test without the TIMEOUT property gets CTest's default of 10,000,000
seconds: a hang would hold the CI run for ever. Reads the registered tests
(ctest --show-only=json-v1) and checks that each one has a TIMEOUT of at
least a second and at most the bound below. Exits 1 and names each test
that lacks one.

    tst_test_timeouts.py <ctest> <build folder>
"""
import json
import subprocess
import sys

# The longest a single test may take (seconds): an end-to-end test's bound.
MOST = 600

ctest, build = sys.argv[1:3]
listing = subprocess.run([ctest, '--show-only=json-v1'], cwd=build, check=True,
                         capture_output=True, text=True).stdout
tests = json.loads(listing)['tests']

problems = []
for test in tests:
    properties = {p['name']: p['value'] for p in test.get('properties', [])}
    timeout = properties.get('TIMEOUT')
    if timeout is None:
        problems.append(f'{test["name"]}: no TIMEOUT')
    elif not 1 <= float(timeout) <= MOST:
        problems.append(f'{test["name"]}: TIMEOUT {timeout} is not within 1 to {MOST} s')

if not tests:
    problems.append('no tests found')
for problem in problems:
    print(f'test without a bound: {problem}')
sys.exit(1 if problems else 0)
