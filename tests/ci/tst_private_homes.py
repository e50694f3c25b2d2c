#!/usr/bin/env python3
"""Every test runs with a home of its own.

Reads the registered tests (ctest --show-only=json-v1) and checks that
each one, but the fixture's own two, has HOME and the XDG folders set to
its own folder below the build tree (tavro_private_home), needs the
fixture that makes those folders fresh, and is named in the fixture's list.
Exits 1 and names each test that lacks any of it.

    tst_private_homes.py <ctest> <build folder> <homes folder>
"""
import json
import os
import subprocess
import sys

ctest, build, homes = sys.argv[1:4]
FIXTURE_TESTS = {'private_homes', 'real_home_snapshot', 'real_home_untouched'}
FOLDERS = {'HOME': 'home', 'XDG_CACHE_HOME': 'cache', 'XDG_CONFIG_HOME': 'config',
           'XDG_DATA_HOME': 'data', 'XDG_STATE_HOME': 'state', 'XDG_RUNTIME_DIR': 'runtime'}

listing = subprocess.run([ctest, '--show-only=json-v1'], cwd=build, check=True,
                         capture_output=True, text=True).stdout
tests = json.loads(listing)['tests']
with open(homes + '.list', encoding='utf-8') as f:
    listed = set(f.read().split())

problems = []
for test in tests:
    name = test['name']
    if name in FIXTURE_TESTS:
        continue
    properties = {p['name']: p['value'] for p in test.get('properties', [])}
    changes = properties.get('ENVIRONMENT_MODIFICATION', [])
    for variable, folder in FOLDERS.items():
        wanted = f'{variable}=set:{homes}/{name}/{folder}'
        # The last change of a variable is the one that holds.
        last = [c for c in changes if c.startswith(variable + '=')][-1:]
        if last != [wanted]:
            problems.append(f'{name}: {variable} is not {homes}/{name}/{folder}')
    if 'private_homes' not in properties.get('FIXTURES_REQUIRED', []):
        problems.append(f'{name}: does not need the fixture private_homes')
    if name not in listed:
        problems.append(f'{name}: its home is not made (not in {homes}.list)')

if len(tests) <= len(FIXTURE_TESTS):
    problems.append('no tests found')
for problem in problems:
    print(f'test without a home of its own: {problem}')
sys.exit(1 if problems else 0)
