# SPDX-License-Identifier: MIT
"""The checks on the sample buffer g_slots: its accesses on 64-bit Arm carry acquire and release, no
other object shares its cache lines (false sharing), a snapshot's five loads stand in a row, and
the check found the accesses at all. The accesses are found by the addresses they touch, not by
the functions they sit in."""

import re
from typing import NamedTuple

from arm64_registers import (
    ACQUIRE_LOADS, MEMORY_OPERAND, RELEASE_STORES, Registers, operand_list)
from report import SlotAccess

SLOTS_SYMBOL = "g_slots"
# A cache line and the neighbour that x86 prefetches with it
# (platform::kDestructiveInterferenceSize).
DESTRUCTIVE_INTERFERENCE_SIZE = 128
SNAPSHOT_LOADS = 5


class Slots(NamedTuple):
    low: int
    high: int

    def holds(self, value):
        """Whether a register's value (arm64_registers.Value) is, or was computed from, an
        address of the slots."""
        return any(self.low <= number < self.high for number in value.sources())


def find_slots(binary, objects):
    for name, start, end in objects:
        if name == SLOTS_SYMBOL:
            return Slots(start, end)
    raise SystemExit(f"{binary}: no symbol {SLOTS_SYMBOL}")


def check_sharing(binary, slots, objects, report):
    """No other object may share a 128-byte block with the slots, or the main thread's writes to
    it would take the slots' cache line away from the worker at every line printed. Every block
    that g_slots overlaps counts: unaligned, it would end in the block after its first."""
    size = DESTRUCTIVE_INTERFERENCE_SIZE
    first = slots.low - slots.low % size
    for block in range(first, slots.high, size):
        for name, start, end in objects:
            if name != SLOTS_SYMBOL and start < block + size and end > block:
                report.fault(f"{binary}: {name} ({start:#x}-{end:#x}) shares the slots' "
                             f"{size}-byte block at {block:#x}")


def check_arm_slot_accesses(binary, functions, address_words, slots, report):
    """Every store to the slots is a release store and every load from them an acquire load."""
    for function in functions:
        registers = Registers(address_words, follows_branches=False)
        for instruction in registers.walk(function.body):
            memory = MEMORY_OPERAND.search(instruction.operands)
            if memory and slots.holds(registers.address(memory)):
                mnemonic = instruction.mnemonic
                is_store = mnemonic.startswith("st")
                report.note_access(binary, SlotAccess(is_store, mnemonic, instruction.address,
                                                      function.short_name))
                if mnemonic not in (RELEASE_STORES if is_store else ACQUIRE_LOADS):
                    report.fault(
                        f"{binary}: '{mnemonic} {instruction.operands}' at "
                        f"{instruction.address:#x} in {function.short_name} "
                        + ("stores to the slots without release" if is_store
                           else "loads from the slots without acquire"))


def arm_copies_a_value(mnemonic, operands):
    """What may stand between a snapshot's loads on 64-bit Arm: moves between registers, the parts
    of an address (adrp, and an add or sub of an immediate into a 64-bit register: the values are
    32-bit words), and stores of registers into the stack frame."""
    parts = operand_list(operands)
    if mnemonic in ("nop", "adrp") or mnemonic == "mov" and "[" not in operands:
        return True
    if mnemonic in ("add", "sub") and len(parts) == 3 and parts[0].startswith("x") and \
            parts[2].startswith("#"):
        return True
    if mnemonic in ("str", "stur", "stp"):
        return re.search(r"\[(sp|x29)(,\s*#-?(0x)?[0-9a-f]+)?\]!?$", operands) is not None
    return False


def check_snapshot_loads(binary, functions, copies_a_value, report):
    """Every load from the slots must be one of a run of loads, five per snapshot, with nothing
    but copies of values (`copies_a_value(mnemonic, operands)`) between them: no part of a line is
    formatted before all five values are in. A run ends at the first instruction that is
    neither."""
    loads = {access.address for access in report.loads(binary)}
    for function in functions:
        run = []  # the addresses of the loads of the run so far
        for address, mnemonic, operands, _ in function.body + [
                (None, "(the function's end)", "", "")]:
            if address in loads:
                run.append(address)
                continue
            if run and address is not None and copies_a_value(mnemonic, operands):
                continue
            if run:
                report_run(binary, function.short_name, run, f"'{mnemonic} {operands}'",
                           address, report)
            run = []
    if not loads:
        report.fault(f"{binary}: no snapshot of {SNAPSHOT_LOADS} loads in a row found: the check "
                     f"lost them")


def report_run(binary, function, run, next_one, next_address, report):
    """A run of loads from the slots, ended by `next_one` (at `next_address`, or None at the
    function's end)."""
    if len(run) % SNAPSHOT_LOADS != 0:
        at = f" at {next_address:#x}" if next_address is not None else ""
        report.fault(f"{binary}: in {function}, {len(run)} load(s) from the slots in a row "
                     f"({', '.join(f'{a:#x}' for a in run)}), then {next_one}{at}: a snapshot's "
                     f"{SNAPSHOT_LOADS} loads are not all taken before the work on its values "
                     f"starts")
    else:
        report.say(f"{binary}: a snapshot's {len(run)} loads in a row, {run[0]:#x} to "
                   f"{run[-1]:#x} in {function}, before {next_one}")


def check_accesses_found(binary, report, needs_loads):
    """A check that lost the accesses would pass whatever their orders: it fails instead."""
    if not report.stores(binary):
        report.fault(f"{binary}: no store to the slots found: the check lost them")
    if needs_loads and not report.loads(binary):
        report.fault(f"{binary}: no load from the slots found: the check lost them")
    for kind, accesses in (("store to the slots", report.stores(binary)),
                           ("load from the slots", report.loads(binary))):
        for access in accesses:
            report.say(f"{binary}: {kind}: {access.mnemonic} at {access.address:#x} in "
                       f"{access.function}")
