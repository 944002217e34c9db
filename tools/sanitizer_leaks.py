#!/usr/bin/env python3
"""Checks the sanitizer logs of one test run (see sanitized-run.sh).

    sanitizer_leaks.py <source tree> <log folder>

Every log is copied to standard error. Exit 1 when a log holds a sanitizer
error other than a leak, or a leak with a frame in the source tree (the
project's code, its tests and everything built from them); 0 otherwise.
"""
import os
import re
import sys

LEAK = re.compile(r"^(Direct|Indirect) leak of ")
FRAME = re.compile(r"^\s*#\d+ 0x[0-9a-f]+ (.*)$")


MODULE = re.compile(r"<([^<>]*)>\s*$")


def own_frame(frame, top):
    # The launcher ends every frame with its module in <>: the project's
    # code is linked into programs built in the tree; an installed copy of
    # the program runs outside it, under the name ravelk.
    m = MODULE.search(frame)
    module = m.group(1) if m else ""
    return module.startswith(top + "/") or os.path.basename(module).startswith("ravelk") or "ravelk::" in frame


def check(path, top):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    sys.stderr.write(text)
    failed = False
    if re.search(r"ERROR: (AddressSanitizer|UndefinedBehaviorSanitizer|ThreadSanitizer)", text):
        failed = True
    block = None
    blocks = []
    for line in text.splitlines():
        if LEAK.match(line):
            block = []
            blocks.append(block)
        elif block is not None:
            m = FRAME.match(line)
            if m:
                block.append(m.group(1))
            elif not line.strip():
                block = None
    own = [b for b in blocks if any(own_frame(f, top) for f in b)]
    if own:
        sys.stderr.write(f"sanitizer: {len(own)} leak(s) with a frame of the project in {path}\n")
        failed = True
    elif blocks:
        sys.stderr.write(f"sanitizer: {len(blocks)} leak(s) wholly inside system libraries ignored in {path}\n")
    return failed


def main(top, folder):
    top = os.path.realpath(top)
    failed = False
    for name in sorted(os.listdir(folder)):
        failed |= check(os.path.join(folder, name), top)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
