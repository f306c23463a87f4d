# SPDX-License-Identifier: MIT
"""The order check on x86-64, where a release store and a relaxed one are the same mov: no store
to the slots may be a locked exchange or be followed by a full fence, which is what sequential
consistency would cost there. The event's steps are not checked here: every read-modify-write is a
locked one and every release store and acquire load a plain mov, whatever the order asked for."""

import re

from report import SlotAccess

# What a call may leave anything in.
CALL_CLOBBERED = {"ax", "cx", "dx", "si", "di", "r8", "r9", "r10", "r11"}


def register(name):
    """%rax, %eax, %ax and %al are one register, "ax"; so are %r8, %r8d, %r8w and %r8b, "r8"."""
    name = name.lstrip("%")
    match = re.fullmatch(r"r(\d+)[dwb]?", name)
    if match:
        return "r" + match.group(1)
    for family in ("ax", "bx", "cx", "dx", "si", "di", "sp", "bp"):
        if name in (family, "e" + family, "r" + family, family[0] + "l", family + "l"):
            return family
    return name


def operand_list(operands):
    """An instruction's operands, split on the commas outside a memory operand's parentheses."""
    return re.split(r",(?![^(]*\))", operands) if operands else []


def with_lock_prefixes(body):
    """Each instruction with whether it is locked. objdump may print a lock prefix on a line of
    its own, before the instruction it locks, or in front of it on the same line."""
    pending_lock = False
    for instruction in body:
        if instruction.mnemonic == "lock" and not instruction.operands:
            pending_lock = True
            continue
        locked, pending_lock = pending_lock, False
        if instruction.mnemonic == "lock":
            words = instruction.operands.split(None, 1)
            instruction = instruction._replace(mnemonic=words[0],
                                               operands=words[1] if len(words) > 1 else "")
            locked = True
        yield instruction, locked


class SlotRegisters:
    """The registers of one function that hold an address of the slots, read straight through."""

    def __init__(self, slots):
        self.slots = slots
        self.holding = set()

    def touched_operand(self, instruction, parts):
        """The index of the operand through which `instruction` reaches the slots, or None: a
        rip-relative operand whose target (in objdump's comment) is in the slots, or a memory
        operand built on a register that holds a slot address."""
        touched = None
        for index, part in enumerate(parts):
            memory = re.search(r"\(([^)]*)\)", part)
            if memory and "%rip" in memory.group(1):
                if self.rip_target_in_slots(instruction.comment):
                    touched = index
            elif memory and any(register(name) in self.holding
                                for name in re.findall(r"%\w+", memory.group(1))):
                touched = index
        return touched

    def rip_target_in_slots(self, comment):
        if not re.search(r"<([^>+]+)(\+0x[0-9a-f]+)?>", comment):
            return False
        return self.slots.low <= int(comment.split()[0], 16) < self.slots.high

    def follow(self, mnemonic, parts, touches_slots):
        """Records what the instruction leaves in its destination register."""
        if mnemonic.startswith("call"):
            self.holding -= CALL_CLOBBERED
            return
        destination = register(parts[-1]) if parts and parts[-1].startswith("%") else None
        if destination is None:
            return
        sources = [register(part) for part in parts[:-1] if part.startswith("%")]
        if mnemonic.startswith("lea"):
            keeps = touches_slots
        elif mnemonic.startswith(("mov", "add", "sub")) and \
                any(source in self.holding for source in sources):
            keeps = True
        else:
            # A pointer moving through the slots stays one.
            keeps = mnemonic.startswith(("add", "sub", "inc", "dec")) and \
                destination in self.holding
        if keeps:
            self.holding.add(destination)
        else:
            self.holding.discard(destination)


def check_x86_slot_accesses(binary, functions, slots, report):
    for function in functions:
        registers = SlotRegisters(slots)
        after_slot_store = False
        for instruction, locked in with_lock_prefixes(function.body):
            mnemonic, operands = instruction.mnemonic, instruction.operands
            where = (f"{binary}: '{mnemonic} {operands}' at {instruction.address:#x} in "
                     f"{function.short_name}")
            if mnemonic == "mfence" and after_slot_store:
                report.fault(f"{where}: a full fence after a store to the slots (seq_cst)")
            after_slot_store = False
            if mnemonic.startswith("nop"):
                continue
            parts = operand_list(operands)
            touched = registers.touched_operand(instruction, parts)
            if touched is not None and not mnemonic.startswith("lea"):
                is_store = touched == len(parts) - 1 or mnemonic.startswith("xchg")
                report.note_access(binary, SlotAccess(is_store, mnemonic, instruction.address,
                                                      function.short_name))
                after_slot_store = is_store
                if is_store and (mnemonic.startswith("xchg") or locked):
                    report.fault(f"{where}: a locked store to the slots (seq_cst)")
            registers.follow(mnemonic, parts, touched is not None)


def copies_a_value(mnemonic, operands):
    """What may stand between a snapshot's loads on x86-64: a plain move from a register or an
    immediate into a register or a stack slot, or the address of a symbol. Arithmetic (lea
    included, which multiplies by 10 as well as any add), compares, branches, calls and other
    loads are formatting, or could be."""
    parts = operand_list(operands)
    if mnemonic.startswith("nop"):
        return True
    if mnemonic.startswith("lea"):
        return len(parts) == 2 and parts[0].endswith("(%rip)")
    if mnemonic not in ("mov", "movl", "movq") or len(parts) != 2:
        return False
    source, destination = parts
    if "(" in source:
        return False
    return destination.startswith("%") or re.search(r"\(%(rsp|rbp)\)$", destination) is not None
