#!/usr/bin/env python3
"""The browser host stands apart from the shell.

Nothing under client/browser/ includes the main window or the application
object (client/shell/Window.h, client/shell/Application.h), and no chain of includes
leads from the browser host into the shell and back. A class is one node
(its .h and .cpp together); an edge is a quoted include of another class.
Exits 1 and names the offending files or cycle.
"""
import os
import re
import sys

top = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', '..')
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
forbidden = {'client/shell/Window.h', 'client/shell/Application.h'}

edges = {}
problems = []
for folder in ('client', 'platform'):
    for root, _, files in os.walk(os.path.join(top, folder)):
        for name in files:
            if not name.endswith(('.h', '.cpp')):
                continue
            path = os.path.relpath(os.path.join(root, name), top)
            node = os.path.splitext(path)[0]
            with open(os.path.join(top, path), encoding='utf-8') as f:
                targets = include.findall(f.read())
            for target in targets:
                if path.startswith('client/browser/') and target in forbidden:
                    problems.append('%s includes %s' % (path, target))
                if target.startswith(('client/', 'platform/')):
                    other = os.path.splitext(target)[0]
                    if other != node:
                        edges.setdefault(node, set()).add(other)

# Strongly connected components (Tarjan).
index, low, stack, on_stack, components = {}, {}, [], set(), []
def visit(node):
    index[node] = low[node] = len(index)
    stack.append(node)
    on_stack.add(node)
    for other in edges.get(node, ()):
        if other not in index:
            visit(other)
            low[node] = min(low[node], low[other])
        elif other in on_stack:
            low[node] = min(low[node], index[other])
    if low[node] == index[node]:
        component = []
        while True:
            member = stack.pop()
            on_stack.discard(member)
            component.append(member)
            if member == node:
                break
        components.append(component)

sys.setrecursionlimit(10000)
for node in list(edges):
    if node not in index:
        visit(node)

for component in components:
    browser = [n for n in component if n.startswith('client/browser/')]
    shell = [n for n in component if not n.startswith('client/browser/')]
    if browser and shell:
        problems.append('include cycle joins the browser host and the shell: ' + ', '.join(sorted(component)))

for problem in problems:
    print(problem)
sys.exit(1 if problems else 0)
