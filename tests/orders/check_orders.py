#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the memory orders of the demos in their machine code. What it checks, how, and what it
cannot see: tests/orders/README.md.

Usage: check_orders.py aarch64|x86_64 OBJDUMP UNSYNC_DEMO EVENT_DEMO
"""

import sys

import disassembly
import event_check
import slot_checks
import x86_check
from report import Report

ARCHITECTURES = {"aarch64": "//", "x86_64": "#"}  # and where objdump's comments start


def check_binary(architecture, objdump, binary, report, has_event):
    functions = disassembly.functions(objdump, binary, ARCHITECTURES[architecture])
    objects = disassembly.data_objects(objdump, binary)
    slots = slot_checks.find_slots(binary, objects)
    if architecture == "aarch64":
        address_words = disassembly.address_words(objdump, binary)
        slot_checks.check_arm_slot_accesses(binary, functions, address_words, slots, report)
        copies_a_value = slot_checks.arm_copies_a_value
    else:
        x86_check.check_x86_slot_accesses(binary, functions, slots, report)
        copies_a_value = x86_check.copies_a_value
    slot_checks.check_sharing(binary, slots, objects, report)
    slot_checks.check_snapshot_loads(binary, functions, copies_a_value, report)
    # On x86-64 a load from the slots is a plain mov that only the snapshot's reading needs.
    slot_checks.check_accesses_found(binary, report, needs_loads=architecture == "aarch64")
    if has_event and architecture == "aarch64":
        steps = event_check.find_event_steps(binary, functions, address_words, report)
        event_check.judge_event_steps(binary, steps, report)


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in ARCHITECTURES:
        raise SystemExit(__doc__.split("Usage: ")[1])
    architecture, objdump, unsync_demo, event_demo = sys.argv[1:]
    report = Report()
    for binary in (unsync_demo, event_demo):
        check_binary(architecture, objdump, binary, report, has_event=binary == event_demo)
    for line in report.lines:
        print(line)
    for fault in report.faults:
        print(f"FAIL: {fault}", file=sys.stderr)
    if report.faults:
        return 1
    print(f"ok: the orders hold in the {architecture} build")
    return 0


if __name__ == "__main__":
    sys.exit(main())
