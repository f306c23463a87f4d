#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The calibration tables of verify/README.md, made from the models themselves: the litmus
tests of litmus.pml with the answers of their Result lines, and the seeded faults of
memory_model.pml with the test that catches each. With --check, fails when README.md's tables
are not these; with --write, puts these in. Usage: verify/calibration_table.py [--check |
--write]"""

import os
import re
import sys

import litmus_outcomes

HERE = os.path.dirname(os.path.abspath(__file__))
BEGIN = "<!-- The tables from here to their end are made by calibration_table.py. -->"
END = "<!-- End of the tables made by calibration_table.py. -->"
CATCHER = r"(?:[A-Z][A-Z0-9_]*(?: RA)? (?:reached|never)|GENERATED differs)"
FAULT = re.compile(r"^ \*  ([A-Z][A-Z0-9_]+) +(%s(?:, %s)*): (.*)$" % (CATCHER, CATCHER))


def faults(path):
    """The seeded faults of memory_model.pml: [(name, catchers, description)]."""
    found = []
    for line in open(path, encoding="utf-8"):
        matched = FAULT.match(line.rstrip("\n"))
        if matched:
            found.append([matched.group(1), matched.group(2), matched.group(3)])
        elif found and re.match(r"^ \* {20,}\S", line) and not found[-1][2].endswith("."):
            found[-1][2] += " " + line.strip(" *\n")
    if not found:
        raise SystemExit("calibration_table.py: no faults read from " + path)
    return found


def tables():
    tests = litmus_outcomes.read_tests(os.path.join(HERE, "litmus.pml"))
    lines = ["| litmus test | threads | outcome | relaxed | release/acquire | `SC` |",
             "| --- | --- | --- | --- | --- | --- |"]
    for name, test in tests.items():
        cells = [name, "`%s`" % test.program, "`%s`" % test.outcome[1:-1]]
        cells += [test.answers.get(form, "") for form in ("relaxed", "RA", "SC")]
        lines.append("| " + " | ".join(cells).replace("||", "\\|\\|") + " |")
    lines += ["", "| seeded fault of `memory_model.pml` | what it does | caught by |",
              "| --- | --- | --- |"]
    for name, catchers, description in faults(os.path.join(HERE, "memory_model.pml")):
        lines.append("| `%s` | %s | %s |" % (name, description, catchers))
    return "\n".join(lines)


def main():
    readme = os.path.join(HERE, "README.md")
    made = BEGIN + "\n\n" + tables() + "\n\n" + END
    if sys.argv[1:] == ["--write"]:
        text = open(readme, encoding="utf-8").read()
        start, end = text.index(BEGIN), text.index(END) + len(END)
        open(readme, "w", encoding="utf-8").write(text[:start] + made + text[end:])
        return 0
    if sys.argv[1:] == ["--check"]:
        text = open(readme, encoding="utf-8").read()
        if made in text:
            print("ok: README.md's calibration tables are the litmus tests' and the faults'")
            return 0
        print("FAIL: README.md's calibration tables differ from litmus.pml and memory_model.pml: "
              "run verify/calibration_table.py --write")
        return 1
    print(made)
    return 0


if __name__ == "__main__":
    sys.exit(main())
