#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The order check's readings on small hand-written functions and data layouts: the cases that
today's builds do not reach, where a reading that lost its way would pass a weakened build without
a word."""

import unittest

from arm64_registers import MEMORY_OPERAND, Registers
from disassembly import DataObject, Function, Instruction
from report import Report
from slot_checks import Slots, check_sharing
from x86_check import check_x86_slot_accesses

SLOTS = Slots(0x11000, 0x11014)


def arm_function(*lines):
    """Instructions from (address, mnemonic, operands) triples."""
    return [Instruction(address, mnemonic, operands, "") for address, mnemonic, operands in lines]


def numbers_at(body, address, name, follows_branches):
    """What `name` holds, as a number, when the reading reaches `address`."""
    registers = Registers({0x12000: SLOTS.low}, follows_branches)
    for instruction in registers.walk(body):
        if instruction.address == address:
            return registers.number(name)
    raise AssertionError(f"no instruction at {address:#x}")


class ArmRegisters(unittest.TestCase):
    # Out-of-line code after an unconditional branch is entered from the forward branch to it,
    # with what the registers held there, not with what the code printed before it left.
    OUT_OF_LINE = arm_function(
        (0x00, "mov", "w1, #0x1"),
        (0x04, "cbz", "w0, 10 <f+0x10>"),
        (0x08, "mov", "w1, #0x2"),
        (0x0c, "b", "18 <f+0x18>"),
        (0x10, "mov", "w2, w1"),
        (0x14, "b", "8 <f+0x8>"),
        (0x18, "ret", ""))

    def test_forward_branches_carry_values(self):
        self.assertEqual(numbers_at(self.OUT_OF_LINE, 0x10, "w1", follows_branches=True), 1)
        self.assertEqual(numbers_at(self.OUT_OF_LINE, 0x10, "w1", follows_branches=False), 2)

    def test_ways_in_that_disagree_leave_nothing_known(self):
        body = arm_function(
            (0x00, "mov", "w1, #0x1"),
            (0x04, "cbz", "w0, c <f+0xc>"),
            (0x08, "mov", "w1, #0x2"),
            (0x0c, "ret", ""))
        self.assertIsNone(numbers_at(body, 0x0c, "w1", follows_branches=True))

    def test_writes(self):
        cases = [
            # (what, instructions before the probe at 0x100, register, number it must hold)
            ("adrp and add", [("adrp", "x0, 11000 <g_slots>"), ("add", "x0, x0, #0x8")], "x0",
             SLOTS.low + 8),
            ("add shifted by 12", [("mov", "x0, #0x1"), ("add", "x0, x0, #0x1, lsl #12")], "x0",
             0x1001),
            ("a load from a word that holds an address",
             [("adrp", "x3, 12000 <got>"), ("ldr", "x3, [x3]")], "x3", SLOTS.low),
            ("a call keeps x19", [("mov", "x19, #0x5"), ("bl", "400 <f>")], "x19", 5),
            ("a call clobbers x18", [("mov", "x18, #0x5"), ("bl", "400 <f>")], "x18", None),
            ("a call through a register clobbers x0", [("mov", "x0, #0x5"), ("blr", "x8")], "x0",
             None),
            ("a pair load writes its second register",
             [("mov", "x2, #0x5"), ("ldp", "x1, x2, [sp]")], "x2", None),
            ("a swap writes its second register",
             [("mov", "w2, #0x5"), ("swpal", "w1, w2, [x0]")], "w2", None),
            ("an exclusive store writes its status",
             [("mov", "w3, #0x0"), ("stlxr", "w3, w1, [x0]")], "w3", None),
            ("a post-indexed access moves its base",
             [("mov", "x1, #0x10"), ("ldr", "w2, [x1], #4")], "x1", 0x14),
            ("a pre-indexed access moves its base",
             [("mov", "x1, #0x10"), ("str", "w2, [x1, #8]!")], "x1", 0x18),
        ]
        for what, before, name, number in cases:
            with self.subTest(what):
                body = arm_function(*[(4 * i, m, o) for i, (m, o) in enumerate(before)],
                                    (0x100, "ret", ""))
                self.assertEqual(numbers_at(body, 0x100, name, follows_branches=False), number)

    def test_an_address_computed_from_the_slots_stays_theirs(self):
        body = arm_function(
            (0x00, "adrp", "x1, 11000 <g_slots>"),
            (0x04, "add", "x1, x1, x2, lsl #2"),
            (0x08, "add", "x1, x1, #0x4"),
            (0x0c, "stlr", "w0, [x1]"),
            (0x10, "str", "w0, [x3, w1, sxtw #2]"))
        registers = Registers({}, follows_branches=False)
        touched = [SLOTS.holds(registers.address(MEMORY_OPERAND.search(i.operands)))
                   for i in registers.walk(body) if "[" in i.operands]
        self.assertEqual(touched, [True, True])


class X86SlotAccesses(unittest.TestCase):
    def faults(self, *lines):
        body = [Instruction(4 * i, mnemonic, operands, comment)
                for i, (mnemonic, operands, comment) in enumerate(lines)]
        report = Report()
        check_x86_slot_accesses("demo", [Function("fill_slots()", body)], SLOTS, report)
        return report.faults

    def test_locked_and_fenced_stores(self):
        lea = ("lea", "0xfff(%rip),%rax", f"{SLOTS.low:x} <g_slots>")
        cases = [
            ("a plain store", [lea, ("mov", "%ecx,0x4(%rax)", "")], 0),
            ("an exchange", [lea, ("xchg", "%ecx,0x4(%rax)", "")], 1),
            ("a lock prefix on its own line", [lea, ("lock", "", ""),
                                               ("cmpxchg", "%ecx,(%rax)", "")], 1),
            ("a lock prefix on the same line", [lea, ("lock", "cmpxchg %ecx,(%rax)", "")], 1),
            ("a store then a full fence", [lea, ("mov", "%ecx,(%rax)", ""),
                                           ("mfence", "", "")], 1),
            ("a store elsewhere then a fence", [("mov", "%ecx,(%rdx)", ""),
                                                ("mfence", "", "")], 0),
        ]
        for what, lines, faults in cases:
            with self.subTest(what):
                self.assertEqual(len(self.faults(*lines)), faults)


class SlotsSharing(unittest.TestCase):
    """Today's builds put nothing beside the slots; these are the placements they do not reach."""

    def test_objects_beside_the_slots(self):
        padded = Slots(0x4100, 0x4180)
        straddling = Slots(0x4160, 0x41e0)  # unaligned: it ends in the block after its first
        cases = [
            # (what, the slots, another object's start and end, faults)
            ("just before the slots' block", padded, 0x40f8, 0x4100, 0),
            ("just after the slots' block", padded, 0x4180, 0x4188, 0),
            ("at the start of the slots' block", Slots(0x4110, 0x4124), 0x4100, 0x4101, 1),
            ("right after unpadded slots", Slots(0x4100, 0x4114), 0x4114, 0x4118, 1),
            ("across the start of the slots' block", padded, 0x40f0, 0x4108, 1),
            ("in the second block of unaligned slots", straddling, 0x41f0, 0x41f8, 1),
            ("in the first block of unaligned slots", straddling, 0x4100, 0x4108, 1),
        ]
        for what, slots, start, end, faults in cases:
            with self.subTest(what):
                report = Report()
                objects = [DataObject("g_slots", slots.low, slots.high),
                           DataObject("other", start, end)]
                check_sharing("demo", slots, objects, report)
                self.assertEqual(len(report.faults), faults)


if __name__ == "__main__":
    unittest.main()
