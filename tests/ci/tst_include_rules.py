#!/usr/bin/env python3
"""The source folders are layers, and includes only go down.

Every source file under client/, platform/, libs/ and sim/ lies in one of
the folders of LAYERS; an include of a file in another folder must be an
edge that ALLOWED lists for the including folder: the whole folder, or one
file of it. Each include, quoted or angled, is first resolved to the file
it names as the compiler finds it (a quoted one in the including file's
folder, then in the project's include folders; an angled one in those
folders only), so "../shell/Window.h" is the same edge as
"client/shell/Window.h". Includes that name no file of the project (Qt,
the system, generated headers) are not layer edges. The directives are read
as the compiler reads them (continued lines joined, comments removed;
#include_next and #import too, in every C and C++ source and header), and
one whose file is not named plainly, "..." or <...> (a macro), is refused:
its edge could not be checked.
Only the shell includes startup.h or names the program's globals
(appClientHandler, Application::instance).
Exits 1 and names each offending file.

Usage: tst_include_rules.py [top folder]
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
# The folders the build puts on every target's include path, relative to
# the top folder (target_include_directories(... ${CMAKE_SOURCE_DIR})).
INCLUDE_FOLDERS = ['.']

SOURCES = ('.h', '.hh', '.hpp', '.hxx', '.inl', '.ipp', '.c', '.cc', '.cpp', '.cxx')
# Every directive that includes a file ("%:" is "#" spelt as a digraph):
# group 1 is the rest of its line, which must name the file plainly.
directive = re.compile(r'^[ \t]*(?:#|%:)[ \t]*(?:include|include_next|import)\b(.*)$', re.M)
# Group 1: '"' or '<'; group 2: the name written.
plain = re.compile(r'[ \t]*(?:"([^"\n]+)"|<([^>\n]+)>)[ \t]*$')
# String literals (raw ones too), character literals and comments, in the
# order the compiler reads them.
tokens = re.compile(r'R"([^ ()\\\t\n]{0,16})\((?:.|\n)*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|'
                    r'//[^\n]*|/\*.*?\*/', re.S)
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


def resolve(path, delimiter, written):
    """The file an include names, relative to the top folder, or None when
    it names no file of the project."""
    folders = [os.path.dirname(path)] if delimiter == '"' else []
    folders += INCLUDE_FOLDERS
    for folder in folders:
        candidate = os.path.normpath(os.path.join(top, folder, written))
        if os.path.isfile(candidate):
            relative = os.path.relpath(candidate, top)
            if relative == os.pardir or relative.startswith(os.pardir + os.sep):
                return None  # outside the project
            return relative.replace(os.sep, '/')
    return None


def spliced(text):
    """The text as the compiler reads it: a backslash at a line's end joins
    it to the next one."""
    return re.sub(r'\\[ \t]*\n', '', text)


def without_comments(text):
    """Comments become a space, as for the compiler; literals stay, but for
    raw ones, whose lines are no directives."""
    def kept(m):
        token = m.group(0)
        return ' ' if token[0] == '/' else '""' if token[0] == 'R' else token
    return tokens.sub(kept, text)


def code_only(text):
    return tokens.sub(lambda m: ' ' if m.group(0)[0] == '/' else '""', text)


def includes(text):
    """(delimiter, name) of each include, or (None, line) for one that does
    not name its file plainly ("..." or <...>: a macro, say)."""
    for match in directive.finditer(without_comments(spliced(text))):
        named = plain.match(match.group(1))
        if named is None:
            yield None, match.group(0).strip()
        elif named.group(1) is not None:
            yield '"', named.group(1)
        else:
            yield '<', named.group(2)


problems = []
for root_folder in ROOTS:
    for root, _, files in os.walk(os.path.join(top, root_folder)):
        for name in sorted(files):
            if not name.endswith(SOURCES):
                continue
            path = os.path.relpath(os.path.join(root, name), top)
            source_layer = layer_of(path)
            if source_layer is None:
                problems.append('%s lies in no layer folder' % path)
            with open(os.path.join(top, path), encoding='utf-8', errors='replace') as f:
                text = f.read()
            in_shell = source_layer == SHELL
            for delimiter, written in includes(text):
                if delimiter is None:
                    problems.append('%s includes a file not named plainly ("..." or <...>): %s' % (path, written))
                    continue
                target = resolve(path, delimiter, written)
                shown = written if target in (None, written) else '%s (%s)' % (written, target)
                if os.path.basename(target or written) == 'startup.h' and not in_shell:
                    problems.append('%s includes %s: only the shell does' % (path, shown))
                if target is None or not target.startswith(tuple(r + '/' for r in ROOTS)):
                    continue
                target_layer = layer_of(target)
                if source_layer is None:
                    continue
                if target_layer is None:
                    problems.append('%s includes %s, which lies in no layer folder' % (path, shown))
                elif not allowed(source_layer, target, target_layer):
                    problems.append('%s includes %s: %s may not reach %s'
                                    % (path, shown, source_layer, target_layer))
            if not in_shell:
                for found in sorted(set(shell_names.findall(code_only(spliced(text))))):
                    problems.append('%s names %s: only the shell does' % (path, found))

for problem in problems:
    print(problem)
sys.exit(1 if problems else 0)
