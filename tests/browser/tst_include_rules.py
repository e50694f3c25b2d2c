#!/usr/bin/env python3
"""The source folders are layers, and includes only go down.

Every source file under client/, platform/, libs/ and sim/ lies in one of
the folders of LAYERS; a quoted include of a file in another folder must
be an edge that ALLOWED lists for the including folder: the whole folder,
or one file of it. Only the shell includes startup.h or names the
program's globals (appClientHandler, Application::instance).
Exits 1 and names each offending file.
"""
import os
import re
import sys

top = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', '..')

# Longest prefix first: client/browser/content before client/browser.
LAYERS = [
    'client/shell',
    'client/dispatcher',
    'client/update',
    'client/hotkeys',
    'client/music',
    'client/browser/content',
    'client/browser',
    'client/devconfig',
    'client/devices',
    'platform',
    'libs',
    'sim',
]

EVERYTHING = '*'
# What each folder may include besides itself: folders, or single files.
ALLOWED = {
    # The shell puts the program together: it may reach everything.
    'client/shell': EVERYTHING,
    # The script functions see the page's answer channel, the devices and
    # the system; their hosts are interfaces of their own, served by the shell.
    'client/dispatcher': ['client/browser/QueryCallback.h', 'client/devices', 'platform'],
    # platform lies beneath every client folder.
    'client/update': ['client/devices', 'client/dispatcher', 'platform'],
    'client/hotkeys': ['platform'],
    'client/music': ['platform'],
    'client/browser': ['client/browser/content', 'platform'],
    'client/browser/content': ['platform'],
    'client/devconfig': ['client/devices', 'platform'],
    'client/devices': ['platform'],
    'platform': [],
}
# The device libraries and the stand-ins for outside components are built
# apart from the program (the libraries carry no Qt): besides each other,
# they see only the interfaces they implement or are handed. The simulated
# Porthaven fills the device table that Porthaven's interface defines.
OUTSIDE = ['client/devices/DeviceLibraryApi.h', 'client/devices/PorthavenApi.h',
           'client/devices/DeviceTable.h', 'platform/Sleeper.h']
ALLOWED['libs'] = ['sim'] + OUTSIDE
ALLOWED['sim'] = ['libs'] + OUTSIDE

SHELL = 'client/shell'
ROOTS = ('client', 'platform', 'libs', 'sim')

include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
# String literals are kept (emptied), comments dropped, before names are sought.
tokens = re.compile(r'"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|//[^\n]*|/\*.*?\*/', re.S)
shell_names = re.compile(r'\bappClientHandler\b|(?<![A-Za-z0-9_])Application::instance\b')


def layer_of(path):
    for layer in LAYERS:
        if path == layer or path.startswith(layer + '/'):
            return layer
    return None


def allowed(source_layer, target, target_layer):
    if target_layer == source_layer:
        return True
    edges = ALLOWED.get(source_layer, [])
    if edges == EVERYTHING:
        return True
    return target_layer in edges or target in edges


def code_only(text):
    return tokens.sub(lambda m: '""' if m.group(0)[0] in '"\'' else ' ', text)


problems = []
for root_folder in ROOTS:
    for root, _, files in os.walk(os.path.join(top, root_folder)):
        for name in sorted(files):
            if not name.endswith(('.h', '.cpp', '.c')):
                continue
            path = os.path.relpath(os.path.join(root, name), top)
            source_layer = layer_of(path)
            if source_layer is None:
                problems.append('%s lies in no layer folder' % path)
            with open(os.path.join(top, path), encoding='utf-8', errors='replace') as f:
                text = f.read()
            in_shell = source_layer == SHELL
            for target in include.findall(text):
                if os.path.basename(target) == 'startup.h' and not in_shell:
                    problems.append('%s includes %s: only the shell does' % (path, target))
                if not target.startswith(tuple(r + '/' for r in ROOTS)):
                    continue
                target_layer = layer_of(target)
                if source_layer is None:
                    continue
                if target_layer is None:
                    problems.append('%s includes %s, which lies in no layer folder' % (path, target))
                elif not allowed(source_layer, target, target_layer):
                    problems.append('%s includes %s: %s may not reach %s'
                                    % (path, target, source_layer, target_layer))
            if not in_shell:
                for found in sorted(set(shell_names.findall(code_only(text)))):
                    problems.append('%s names %s: only the shell does' % (path, found))

for problem in problems:
    print(problem)
sys.exit(1 if problems else 0)
