#!/usr/bin/env python3
"""doc_blocks.py on faulty_page.md must report each planted fault, and only
those: the last runnable block (a bounded simulator run) must pass.

Usage: doc_blocks_selftest.py CHECKER PAGE SOURCE BUILD ELF
"""

import subprocess
import sys

checker, page, source, build, elf = sys.argv[1:6]
EXPECTED = [
    ":3: a fenced block without an info string",
    ":7: a shell block without a mark",
    ":11: 'sh long' needs its reason",
    ":15: a command in a text block",
    ":19: no configure preset 'no-such-preset'",
    ":19: no build option QUILLON_NO_SUCH_OPTION",
    ":19: quillon-pi-sim takes no option --no-such-pi-option",
    ":19: quillon-sim takes no option --no-such-sim-option",
    ":25: exit status 3, expected 0",
    ":29: still running after 3 s",
    ":37: the link 'missing.md' leads to no file",
    ":37: the link '#no-such-heading' names no heading",
]

run = subprocess.run([sys.executable, checker, "--source", source, "--build", build, "--elf", elf,
                      "--block-timeout", "3", page], capture_output=True, text=True, timeout=50)
problems = [l for l in run.stdout.splitlines() if l.startswith(page + ":") and not l.endswith((": running", "shell blocks"))]
failed = False
for expected in EXPECTED:
    if not any(expected in p for p in problems):
        print(f"not reported: {expected}")
        failed = True
for problem in problems:
    if not any(expected in problem for expected in EXPECTED):
        print(f"reported, but not a planted fault: {problem}")
        failed = True
if run.returncode != 1:
    print(f"exit status {run.returncode}, expected 1")
    failed = True
if failed:
    print("checker output:\n" + run.stdout + run.stderr)
    sys.exit(1)
print(f"all {len(EXPECTED)} planted faults reported, nothing else")
