#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the sample output in a document against a real run: runs COMMAND and fails unless every
line of each block marked "<!-- sample: LABEL -->" in DOCUMENT is a line of its output, in the
block's order. Addresses and the directories of the demos are what change from one build to the
next, so they are left out of the comparison.

Usage: readme_samples.py DOCUMENT LABEL COMMAND...
"""

import re
import subprocess
import sys

# The order check takes a few seconds; two minutes means it hangs.
COMMAND_TIMEOUT_SECONDS = 120


def samples(document, label):
    """The lines of each indented code block that follows a "<!-- sample: label -->" line."""
    blocks, block = [], None
    for line in document.splitlines():
        if line.strip() == f"<!-- sample: {label} -->":
            block = []
            blocks.append(block)
        elif block is not None and line.startswith("    "):
            block.append(line[4:])
        elif block is not None and (block or line.strip()):
            block = None  # the block ends at its first line that is not indented
    return blocks


def comparable(line):
    """The line without what differs between builds: hex addresses, and where the demos are."""
    line = re.sub(r"0x[0-9a-f]+", "0x…", line)
    line = re.sub(r"\b[0-9a-f]+ <", "… <", line)
    return re.sub(r"\S*/(unsync_demo|event_demo)\b", r"\1", line).rstrip()


def missing_lines(sample, output):
    """The lines of `sample` that are not in `output` in the sample's order: each is looked for
    after the line that matched the one before it."""
    output = [comparable(line) for line in output]
    missing, position = [], 0
    for line in sample:
        try:
            position = output.index(comparable(line), position) + 1
        except ValueError:
            missing.append(line)
    return missing


def main():
    if len(sys.argv) < 4:
        raise SystemExit(__doc__.split("Usage: ")[1])
    path, label, command = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(path, encoding="utf-8") as document:
        blocks = samples(document.read(), label)
    if not blocks or not all(blocks):
        print(f"FAIL: {path}: no sample marked {label}, or an empty one", file=sys.stderr)
        return 1
    run = subprocess.run(command, capture_output=True, text=True, timeout=COMMAND_TIMEOUT_SECONDS,
                         check=False)
    output = (run.stdout + run.stderr).splitlines()
    faults = [f"{path}: not in the output of {' '.join(command)}, in this order: {line}"
              for block in blocks for line in missing_lines(block, output)]
    if run.returncode != 0:
        faults.append(f"{' '.join(command)} exited with {run.returncode}")
    for fault in faults:
        print(f"FAIL: {fault}", file=sys.stderr)
    if faults:
        print("the output was:\n" + "\n".join(output), file=sys.stderr)
        return 1
    lines = sum(len(block) for block in blocks)
    print(f"ok: the {lines} sample line(s) marked {label} in {path} are in a real run's output")
    return 0


if __name__ == "__main__":
    sys.exit(main())
