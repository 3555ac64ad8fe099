#!/usr/bin/env python3
"""Checks the include lines of the sources, and the custom-widget headers of the forms, against
the layer order of the libraries and the program.

Two steps, so that the check can run as a user who cannot read the source tree:
  check_layers.py extract SRC_DIR OUT_FILE   (at build time) writes "file<TAB>include" lines
  check_layers.py check IN_FILE              (as a test) fails on every include that reaches up
  check_layers.py matrix IN_FILE             prints the folder-to-folder include counts
"""
import os
import re
import sys
from collections import Counter

# Lowest first. Folders on one line form one layer and may include each other.
LAYERS = [
    ['core'],
    ['filesystem'],
    ['config'],
    ['network'],
    ['webdav', 'ocs', 'creds'],
    ['account'],
    ['services', 'encryption'],
    ['item'],
    ['discovery'],
    ['propagation', 'transfers'],
    ['engine'],
    ['vfs'],
    # The program, by concern.
    ['gui/theme', 'gui/widgets'],
    ['gui/dialogs'],
    ['gui/creds'],
    ['gui/accounts'],
    ['gui/folders'],
    ['gui/ga4'],
    ['gui/wizard', 'gui/tray', 'gui/activities', 'gui/search', 'gui/userstatus', 'gui/filedetails',
     'gui/integration', 'gui/socketapi', 'gui/updater', 'gui/settings'],
    ['gui/app'],
]

# Upward includes that the design forces; each folder's README says why.
NAMED_CYCLES = {
    ('account', 'services'): 'the account owns its push notifications, user status and status reporting',
    ('account', 'encryption'): 'the account owns its end-to-end encryption keys',
    ('network', 'account'): 'network jobs read the account they run for',
    ('network', 'creds'): 'network jobs ask the account\'s credentials to retry',
    ('webdav', 'account'): 'network jobs read the account they run for',
    ('creds', 'account'): 'credentials belong to an account and read its URL',
    ('config', 'creds'): 'the settings keep the proxy password in the keychain',
    ('config', 'engine'): 'the branding names the icon of each run state',
    ('gui/dialogs', 'gui/folders'): 'the file-name dialogs rename inside the folder they are given',
    ('gui/creds', 'gui/wizard'): 'the re-login dialog hosts the wizard\'s browser-login widget and web view',
    ('gui/creds', 'gui/tray'): 'the re-login dialog comes to the front through the GUI hub',
    ('gui/accounts', 'gui/folders'): 'a remote wipe removes the account\'s folders',
    ('gui/accounts', 'gui/tray'): 'the account registry shows lock errors through the tray',
    ('gui/folders', 'gui/socketapi'): 'folders register with the file-manager socket and report to it',
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
UI_HEADER = re.compile(r'^\s*<header>([^<]+)</header>')


def folder_of(path):
    parts = path.split('/')
    if parts[0] in ('common', 'tundro'):
        return 'core'
    if parts[0] == 'libsync':
        return parts[1] if len(parts) > 2 else 'core'
    if parts[0] == 'gui':
        # A program source outside the concern folders has no layer, and is refused.
        return 'gui/' + parts[1] if len(parts) > 2 else 'gui'
    return parts[0]


def layer_of(folder):
    for i, layer in enumerate(LAYERS):
        if folder in layer:
            return i
    return None


def extract(src_dir, out_file):
    lines = []
    for d, dirs, files in os.walk(src_dir):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(('.h', '.cpp', '.ui')):
                continue
            path = os.path.join(d, name)
            rel = os.path.relpath(path, src_dir)
            # A file without quoted includes is still a target others include: list it alone.
            lines.append(f'{rel}\t\n')
            with open(path, encoding='utf-8', errors='replace') as f:
                for line in f:
                    # A form's custom widget becomes an include of the generated header.
                    m = (UI_HEADER if name.endswith('.ui') else INCLUDE).match(line)
                    if m:
                        lines.append(f'{rel}\t{m.group(1)}\n')
    with open(out_file, 'w', encoding='utf-8') as f:
        f.writelines(lines)


def read_pairs(in_file):
    with open(in_file, encoding='utf-8') as f:
        pairs = [tuple(line.rstrip('\n').split('\t')) for line in f if line.strip()]
    return pairs


def include_pairs(pairs):
    return [(s, i) for s, i in pairs if i]


def resolve(source, include, known):
    """The source file an include names, or None for generated and outside headers."""
    candidates = [include, 'libsync/' + include, 'common/' + include, 'tundro/' + include]
    if source.startswith('gui/'):
        # The program's own headers come first on its include path.
        candidates.insert(0, 'gui/' + include)
    for c in candidates:
        c = os.path.normpath(c)
        if c in known:
            return c
    return None


def check(in_file):
    pairs = read_pairs(in_file)
    known = {s for s, _ in pairs}
    problems = []
    for source in sorted(known):
        if source.startswith('gui/') and layer_of(folder_of(source)) is None:
            problems.append(f'{source}: lies in {folder_of(source)}, a program folder without a layer')
    includes = include_pairs(pairs)
    for source, include in includes:
        target = resolve(source, include, known)
        if target is None:
            if any(k.startswith('libsync/') and k.endswith('/' + include) for k in known):
                problems.append(f'{source}: "{include}" is a library header; include it with its folder')
            elif any(k.startswith('gui/') and k.endswith('/' + include) for k in known):
                problems.append(f'{source}: "{include}" is a program header; include it with its folder')
            continue
        a, b = folder_of(source), folder_of(target)
        la, lb = layer_of(a), layer_of(b)
        if la is None or lb is None:
            problems.append(f'{source}: "{include}" joins {a} and {b}; give every folder a layer')
            continue
        if la >= lb:
            continue
        if (a, b) in NAMED_CYCLES:
            continue
        problems.append(f'{source}: includes "{include}", which lies in {b}, a layer above {a}')
    for p in problems:
        print(p)
    print(f'{len(includes)} include lines checked, {len(problems)} break the layer order')
    return 1 if problems else 0


def matrix(in_file):
    pairs = read_pairs(in_file)
    known = {s for s, _ in pairs}
    counts = Counter()
    for source, include in include_pairs(pairs):
        target = resolve(source, include, known)
        if target and folder_of(source) != folder_of(target):
            counts[(folder_of(source), folder_of(target))] += 1
    order = [f for layer in LAYERS for f in layer]
    used = [f for f in order if any(f in k for k in counts)]
    print('from \\ to | ' + ' | '.join(used))
    for a in used:
        print(a + ' | ' + ' | '.join(str(counts.get((a, b), '')) for b in used))


if __name__ == '__main__':
    cmd = sys.argv[1] if len(sys.argv) > 1 else ''
    if cmd == 'extract' and len(sys.argv) == 4:
        extract(sys.argv[2], sys.argv[3])
    elif cmd == 'check' and len(sys.argv) == 3:
        sys.exit(check(sys.argv[2]))
    elif cmd == 'matrix' and len(sys.argv) == 3:
        matrix(sys.argv[2])
    else:
        print(__doc__)
        sys.exit(2)
