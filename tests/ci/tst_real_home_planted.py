#!/usr/bin/env python3
"""The home check (real_home_untouched.py) catches a write wherever it
lands in a watched home: each case builds a small home, the home the
password database names (a different folder, through nss_wrapper's
password file) and a left-out folder, takes the check's snapshot, plants
one change and expects the check's verdict.

    tst_real_home_planted.py <tests/ci folder>
"""
import glob
import os
import subprocess
import sys
import tempfile

here = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
check = os.path.join(here, 'real_home_untouched.py')
# Debian's libnss-wrapper: getpwuid answers from a password file of ours.
WRAPPER = next(iter(sorted(glob.glob('/usr/lib/*/libnss_wrapper.so'))), '/usr/lib/libnss_wrapper.so')
DEEP = os.path.join(*'abcdefghij')  # ten folders


def plant_deep(home, account, left_out):
    with open(os.path.join(home, DEEP, 'new'), 'w') as f:
        f.write('x')


def plant_through_link(home, account, left_out):
    with open(os.path.join(home, 'linked', 'new'), 'w') as f:
        f.write('x')


def plant_account_home(home, account, left_out):
    os.makedirs(os.path.join(account, '.config', 'tavro'))


def plant_account_home_deep(home, account, left_out):
    with open(os.path.join(account, DEEP, 'settings'), 'a') as f:
        f.write('x')


def plant_time_set_back(home, account, left_out):
    path = os.path.join(home, 'a', 'kept')
    before = os.stat(path)
    with open(path, 'w') as f:
        f.write('y')  # same size
    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))


def plant_removed(home, account, left_out):
    os.remove(os.path.join(home, 'a', 'kept'))


def plant_left_out(home, account, left_out):
    with open(os.path.join(left_out, 'build-output'), 'w') as f:
        f.write('x')


def plant_nothing(home, account, left_out):
    pass


# name, plant, caught (True) or left alone.
CASES = [
    ('a file ten folders down in an existing folder', plant_deep, True),
    ('a write through a linked folder inside the home', plant_through_link, True),
    ('a folder made under the password database home, HOME elsewhere', plant_account_home, True),
    ('a write deep under the password database home', plant_account_home_deep, True),
    ('a write with its modification time set back', plant_time_set_back, True),
    ('a file removed', plant_removed, True),
    ('a write in a left-out folder inside the home', plant_left_out, False),
    ('nothing written (a link loop in the home)', plant_nothing, False),
]


def make_homes(top):
    home, account = os.path.join(top, 'home'), os.path.join(top, 'account')
    left_out = os.path.join(home, 'checkout', 'build')
    for base in (home, account):
        os.makedirs(os.path.join(base, DEEP))
    os.makedirs(left_out)
    with open(os.path.join(home, 'a', 'kept'), 'w') as f:
        f.write('x')
    # A link to the deepest folder, and a loop back to the home.
    os.symlink(os.path.join(home, DEEP), os.path.join(home, 'linked'))
    os.symlink(home, os.path.join(home, 'a', 'b', 'loop'))
    passwd = os.path.join(top, 'passwd')
    group = os.path.join(top, 'group')
    with open(passwd, 'w') as f:
        f.write('tester:x:%d:%d::%s:/bin/sh\n' % (os.getuid(), os.getgid(), account))
    with open(group, 'w') as f:
        f.write('tester:x:%d:\n' % os.getgid())
    env = {k: v for k, v in os.environ.items() if not k.startswith('XDG_')}
    env.update(HOME=home, LD_PRELOAD=WRAPPER, NSS_WRAPPER_PASSWD=passwd, NSS_WRAPPER_GROUP=group)
    return home, account, left_out, env


if not os.path.exists(WRAPPER):
    sys.exit('tst_real_home_planted: %s is missing (scripts/install-deps.sh installs libnss-wrapper)' % WRAPPER)
failures = 0
for name, plant, caught_expected in CASES:
    with tempfile.TemporaryDirectory() as top:
        home, account, left_out, env = make_homes(top)
        record = os.path.join(top, 'snapshot.json')

        def run(command):
            return subprocess.run([sys.executable, check, command, record, left_out], env=env,
                                  capture_output=True, text=True)

        snapshot = run('snapshot')
        watched = account in snapshot.stdout and home in snapshot.stdout
        plant(home, account, left_out)
        verdict = run('compare')
        caught = verdict.returncode == 1 and 'written under the home' in verdict.stdout
        clean = verdict.returncode == 0 and 'nothing changed' in verdict.stdout
        if snapshot.returncode != 0 or not watched or (caught_expected and not caught) or \
                (not caught_expected and not clean):
            failures += 1
            print('FAIL %s: snapshot exit %d (%s%s), compare exit %d:\n%s%s'
                  % (name, snapshot.returncode, snapshot.stdout, snapshot.stderr, verdict.returncode,
                     verdict.stdout, verdict.stderr))
        else:
            print('ok   %s' % name)
sys.exit(1 if failures else 0)
