#!/usr/bin/env python3
"""Nothing was written under the home of whoever runs the tests.

The homes watched: $HOME, the XDG cache, configuration, data and state
folders, and the home the password database names for the user (where a
program that asks for the user's home, not $HOME, writes). "snapshot"
records every file, folder and link below them, at any depth, with its
inode, size, mode and change times; "compare" walks them again and names
what was made, removed or changed since (the change time catches a write
whose modification time was set back). Links are walked through when
they lead to a folder inside a watched home (each folder once, so a loop
ends); a link out of the homes is recorded as a link only. The source and
build trees are left out (tests write their own files there), and so is
what lies on another file system than its home.

The fixture "private_homes" takes the snapshot before the tests and
compares after them, with the environment CTest was started with;
scripts/run-sanitizers.sh does the same around the programs it runs itself.
Anything else that writes under the same homes meanwhile shows up too: run
the tests with a home of their own, as the README says.

    real_home_untouched.py snapshot <file> <folder to leave out>...
    real_home_untouched.py compare <file> <folder to leave out>...

compare exits 1 and names what changed.
"""
import json
import os
import pwd
import stat
import sys

XDG = ('XDG_CACHE_HOME', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_STATE_HOME')
SHOWN = 50  # changes named at most


def watched_homes():
    homes = [os.environ.get('HOME', '')] + [os.environ.get(v, '') for v in XDG]
    try:
        homes.append(pwd.getpwuid(os.getuid()).pw_dir)
    except KeyError:
        pass  # a user the password database does not know
    homes = sorted({os.path.realpath(h) for h in homes if h and os.path.isdir(h)})
    # A folder inside another one is walked with it.
    return [h for h in homes if not any(h.startswith(o.rstrip(os.sep) + os.sep) for o in homes if o != h)]


def inside(path, folders):
    return any(path == f or path.startswith(f.rstrip(os.sep) + os.sep) for f in folders)


def walk(homes, left_out):
    """{path: [inode, mode, size, mtime, ctime]} of everything below the homes."""
    entries = {}
    seen = set()  # (device, inode) of each folder walked
    for home in homes:
        device = os.stat(home).st_dev
        folders = [home]
        while folders:
            folder = folders.pop()
            try:
                info = os.stat(folder)
            except OSError:
                continue
            if (info.st_dev, info.st_ino) in seen or info.st_dev != device:
                continue
            seen.add((info.st_dev, info.st_ino))
            try:
                children = sorted(os.scandir(folder), key=lambda e: e.name, reverse=True)
            except OSError:
                continue
            for child in children:
                try:
                    own = child.stat(follow_symlinks=False)
                except OSError:
                    continue
                if stat.S_ISDIR(own.st_mode):
                    if os.path.realpath(child.path) in left_out:
                        continue
                    folders.append(child.path)
                entries[child.path] = [own.st_ino, own.st_mode, own.st_size, own.st_mtime_ns, own.st_ctime_ns]
                if stat.S_ISLNK(own.st_mode):
                    target = os.path.realpath(child.path)
                    if inside(target, homes) and not inside(target, left_out) and os.path.isdir(target):
                        folders.append(child.path)
        # The home itself: what is made or removed in it changes its times.
        info = os.lstat(home)
        entries[home] = [info.st_ino, info.st_mode, info.st_size, info.st_mtime_ns, info.st_ctime_ns]
    return entries


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ('snapshot', 'compare'):
        sys.exit(__doc__)
    command, record = sys.argv[1], sys.argv[2]
    left_out = {os.path.realpath(p) for p in sys.argv[3:]}
    if command == 'snapshot':
        homes = watched_homes()
        with open(record, 'w', encoding='utf-8') as f:
            json.dump({'homes': homes, 'entries': walk(homes, left_out)}, f)
        print('real_home_untouched: recorded ' + ', '.join(homes))
        return 0
    with open(record, encoding='utf-8') as f:
        before = json.load(f)
    homes = before['homes']
    now = watched_homes()
    if now != homes:
        print('real_home_untouched: the homes were %s before the tests, now %s' % (homes, now))
        return 1
    earlier, later = before['entries'], walk(homes, left_out)
    made = sorted(set(later) - set(earlier))
    removed = sorted(set(earlier) - set(later))
    changed = sorted(p for p in set(earlier) & set(later) if earlier[p] != later[p])
    # A folder changes whenever something is made or removed in it; name
    # the folders only when nothing else tells what happened.
    named = [p for p in changed if not stat.S_ISDIR(later[p][1])] + made + removed
    if not named:
        named = changed
    report = [('made', p) for p in made] + [('removed', p) for p in removed] + \
             [('changed', p) for p in changed if p in named]
    for what, path in report[:SHOWN]:
        print('written under the home of the test run (%s): %s' % (what, path))
    if len(report) > SHOWN:
        print('... and %d more' % (len(report) - SHOWN))
    if not report:
        print('real_home_untouched: nothing changed below ' + ', '.join(homes))
    return 1 if report else 0


sys.exit(main())
