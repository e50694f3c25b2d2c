#!/usr/bin/env python3
"""Every suppression and every test left out of a sanitizer stage says why,
and no suppression excuses our own code.

The files: scripts/sanitizers/*.supp (one suppression a line, "kind:pattern")
and *-excluded.txt (one test name a line). The reason of an entry is the
comment line directly above it, with words in it; the first comment block,
ended by a blank line, says what the file is and is no entry's reason.

A suppression's pattern matches a frame whose function, source file or
module contains it (a "*" matches anything), so a pattern must not match
any name of the project's own code: the classes, namespaces and functions
defined, the source files and the libraries built under client/, platform/,
libs/, sim/ and tools/. Each literal piece of a pattern is refused when it
lies within such a name as a frame shows it ("ClientHandler::deliverQueued(",
"ClientHandler.cpp", "libPorthaven.so"), or when it contains one of the
project's class, namespace, file or library names, or one of its function
names not qualified by a class of another library ("QThread::start" names
Qt's start, not ours; "connect<" only a function template's instance). Exits 1 and names each offending entry.

Usage: tst_exclusion_reasons.py [top folder]
"""
import glob
import os
import re
import sys

top = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', '..')
folder = os.path.join(top, 'scripts', 'sanitizers')
lists = sorted(glob.glob(os.path.join(folder, '*.supp')) + glob.glob(os.path.join(folder, '*-excluded.txt')))

PROJECT = ('client', 'platform', 'libs', 'sim', 'tools')
CODE = ('.h', '.hh', '.hpp', '.hxx', '.c', '.cc', '.cpp', '.cxx', '.cs')
KEYWORDS = {'return', 'else', 'new', 'delete', 'throw', 'case', 'goto', 'sizeof', 'co_return', 'co_yield',
            'if', 'for', 'while', 'switch', 'catch', 'do', 'using', 'typedef', 'operator', 'decltype',
            'alignof', 'static_assert', 'defined', 'int', 'char', 'bool', 'void', 'long', 'short',
            'unsigned', 'signed', 'float', 'double', 'auto'}
# Words that begin a statement, not a declaration's type.
STATEMENTS = {'return', 'else', 'new', 'delete', 'throw', 'case', 'goto', 'co_return', 'co_yield', 'emit'}

# A class, struct, union or enum defined (not only declared: a body or a
# base follows), and a namespace opened.
type_definition = re.compile(
    r'\b(?:class|struct|union|enum(?:\s+class|\s+struct)?)\s+(?:[A-Z_][A-Z0-9_]*\s+)?([A-Za-z_]\w*)\s*'
    r'(?:final\s*)?(?::(?!:)|\{)')
namespace = re.compile(r'\bnamespace\s+([A-Za-z_][\w:]*)\s*\{')
# A namespace opened only to declare another library's classes.
declarations_only = re.compile(r'\s*(?:(?:class|struct|union|enum(?:\s+class)?)\s+\w+\s*;\s*)*\}')
# Class::function( where the class is ours: a member defined out of its class.
member = re.compile(r'\b([A-Za-z_]\w*)::(~?[A-Za-z_]\w*)\s*\(')
# A function declared or defined: a type, then the name, then "(", at the
# start of a line (calls and expressions have no type before the name).
function = re.compile(r'^[ \t]*((?:[\w:<>,]+[ \t]+|[\w:<>,]+[ \t]*[*&]+[ \t]*)+)[*&]*([A-Za-z_]\w*)[ \t]*\(', re.M)
# A function template: the name of a template declaration's function.
function_template = re.compile(r'\btemplate\s*<[^{};]*>\s*[^;{}()=]*?\b([A-Za-z_]\w*)\s*\(')
library = re.compile(r'\badd_library\(\s*([A-Za-z_][\w.-]*)')
comment = re.compile(r'//[^\n]*|/\*.*?\*/', re.S)


def project_names(top):
    """(types, functions, templates, files, frames): the names of our own
    code, and the strings our frames show (Class::function(, function(,
    file names)."""
    types, functions, templates, files, frames = set(), set(), set(), set(), set()
    members = []
    for root_folder in PROJECT:
        for root, _, names in os.walk(os.path.join(top, root_folder)):
            for name in names:
                path = os.path.join(root, name)
                if name == 'CMakeLists.txt' or name.endswith('.cmake'):
                    with open(path, encoding='utf-8', errors='replace') as f:
                        for target in library.findall(f.read()):
                            files.update({target, 'lib' + target})
                            frames.add('lib%s.so' % target)
                    continue
                if not name.endswith(CODE):
                    continue
                stem = os.path.splitext(name)[0]
                files.add(stem)
                frames.update({name, os.path.relpath(path, top).replace(os.sep, '/')})
                with open(path, encoding='utf-8', errors='replace') as f:
                    text = comment.sub(' ', f.read())
                types.update(type_definition.findall(text))
                for space in namespace.finditer(text):
                    if not declarations_only.match(text, space.end()):
                        types.update(space.group(1).split('::'))
                members += member.findall(text)
                # Not "return f(", "int(x)" or an argument list's "..., int(1)".
                functions.update(name for before, name in function.findall(text)
                                 if name not in KEYWORDS and before.split()[0] not in STATEMENTS
                                 and not before.rstrip().endswith(','))
                templates.update(function_template.findall(text))
    for owner, name in members:
        if owner in types:
            functions.add(name.lstrip('~'))
            frames.add('%s::%s(' % (owner, name))
    frames.update('%s(' % name for name in functions)
    frames.update(types)
    return types, functions, templates, files, frames


def own_name(pattern, names):
    """What of our own code a suppression's pattern could match, or None."""
    types, functions, templates, files, frames = names
    for piece in re.split(r'\*+', pattern.strip('^$')):
        if not piece:
            continue
        for frame in frames:
            if piece in frame:
                return frame
        for match in re.finditer(r'((?:[A-Za-z_]\w*::)*)(~?[A-Za-z_]\w*)', piece):
            qualifiers = [q for q in match.group(1).split('::') if q]
            words = qualifiers + [match.group(2).lstrip('~')]
            for word in words:
                if word in types or word in files:
                    return word
            name = words[-1]
            # Arguments of a template ("connect<") are in the frames of a
            # function template's instances only.
            instance = piece[match.end():].startswith('<')
            if name in functions and (not qualifiers or qualifiers[-1] in types) and \
                    (not instance or name in templates):
                return name
    return None


def unexplained(lines):
    """The entries of one file (line number, entry) without a reason."""
    problems = []
    heading = True  # the comment block the file opens with, up to its first blank line
    previous = ''   # the line above, stripped
    for number, raw in enumerate(lines, 1):
        line = raw.strip()
        if heading and not line.startswith('#'):
            heading = False
            previous = line
            if not line:
                continue
        if heading:
            previous = line
            continue
        reason = previous.startswith('#') and previous.lstrip('#').strip()
        if line and not line.startswith('#') and not reason:
            problems.append((number, line))
        previous = line
    return problems


def entries(lines):
    for number, raw in enumerate(lines, 1):
        line = raw.strip()
        if line and not line.startswith('#'):
            yield number, line


problems = []
names = project_names(top)
for path in lists:
    shown = os.path.relpath(path, top)
    with open(path, encoding='utf-8') as f:
        lines = f.read().splitlines()
    for number, entry in unexplained(lines):
        problems.append(f'{shown}:{number}: {entry}: no reason (a comment line right above it)')
    if not path.endswith('.supp'):
        continue
    for number, entry in entries(lines):
        kind, _, pattern = entry.partition(':')
        if not pattern:
            problems.append(f'{shown}:{number}: {entry}: not of the form kind:pattern')
            continue
        found = own_name(pattern, names)
        if found:
            problems.append(f'{shown}:{number}: {entry}: names our own code ({found})')
for problem in problems:
    print(problem)
sys.exit(1 if problems else 0)
