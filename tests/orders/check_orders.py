#!/usr/bin/env python3
"""Checks the memory orders of the demos in their machine code.

On 64-bit Arm, where a release store, an acquire load and a plain access are different
instructions:
  - every store to g_slots is a release store (stlr, stlur) and every load from it an acquire
    load (ldar, ldapr, ldapur); no other access (str, ldr, stp, ldp, ...) touches the slots;
  - in event_demo, the read-modify-write that turns an event's signal on (the only atomic OR on
    a 32-bit word) is a release one, and the one that takes it in a wait (the only atomic AND)
    an acquire one, whether the compiler wrote it as an LSE atomic, an exclusive pair or a call
    to one of libgcc's out-of-line atomics.
On x86-64, where release and relaxed stores are the same mov: no store to the slots is a locked
exchange or followed by a full fence, which is what sequential consistency would cost there.
On both: no other object of the program shares g_slots' 128-byte block (a cache line and the
neighbour that x86 prefetches with it), where the main thread's writes would take the slots'
line away from the worker at every line printed.

The accesses are found by what they touch, not by the functions they sit in: within each
function of the disassembly, registers that hold g_slots' address, or an address computed from
it, are followed from instruction to instruction, so inlining, LTO and unrolling move the
accesses without hiding them. The event's read-modify-writes are found by the operation they
perform on a 32-bit word.

What it cannot see: an address of the slots that reaches a function through memory or an
argument from another function (the compilers keep g_slots' address in registers within the
function that uses it; a check that finds fewer than one store and one load fails rather than
passing); the order of accesses between themselves, which is the hardware's business and the
models' (verify/); code in shared libraries; and whether libgcc's out-of-line atomics do what
their names say, which is taken from their names and the instructions in their bodies.

Usage: check_orders.py aarch64|x86_64 OBJDUMP UNSYNC_DEMO EVENT_DEMO
"""

import re
import subprocess
import sys

SLOTS_SYMBOL = "g_slots"

# AArch64 mnemonics of slot accesses with the orders the demos need, and of those without.
ARM_RELEASE_STORES = {"stlr", "stlur"}
ARM_ACQUIRE_LOADS = {"ldar", "ldapr", "ldapur"}
ARM_NO_DESTINATION = re.compile(
    r"^(st|cmp|cmn|tst|b|bl|blr|br|ret|cbz|cbnz|tbz|tbnz|nop|prfm|dmb|dsb|isb|bti|hint|"
    r"paci|auti|ccmp|ccmn|fcmp|svc|brk|udf)")
OUTLINE_ATOMIC = re.compile(r"<__aarch64_(cas|swp|ldadd|ldset|ldclr|ldeor)(\d+)_(relax|acq|rel|acq_rel)>")
LSE_ATOMIC = re.compile(r"^(cas|swp|ldadd|ldset|ldclr|ldeor)(a|l|al)?(b|h)?$")


def disassemble(objdump, binary, comment_marker):
    """The functions of `binary`: (name, [(address, mnemonic, operands, comment)]). Comments
    start at `comment_marker`: "//" in AArch64's syntax, "#" in x86's."""
    text = subprocess.run([objdump, "-d", "-C", "--no-show-raw-insn", binary], check=True,
                          capture_output=True, text=True).stdout
    functions, current = [], None
    for line in text.splitlines():
        header = re.match(r"^([0-9a-f]+) <(.+)>:$", line)
        if header:
            current = (header.group(2), [])
            functions.append(current)
            continue
        instruction = re.match(r"^\s+([0-9a-f]+):\s+(\S+)\s*(.*)$", line)
        if instruction and current is not None:
            operands, _, comment = instruction.group(3).partition(comment_marker)
            current[1].append((int(instruction.group(1), 16), instruction.group(2),
                               operands.strip(), comment.strip()))
    return functions


def short(function):
    """A function's name without its parameter list, which can be long."""
    anonymous = "(anonymous namespace)"
    return function.replace(anonymous, "\0").split("(")[0].replace("\0", anonymous)


SHARING_BLOCK = 128


def data_objects(objdump, binary):
    """The program's data objects: (name, start, end)."""
    table = subprocess.run([objdump, "-t", "-C", binary], check=True, capture_output=True,
                           text=True).stdout
    objects = []
    for line in table.splitlines():
        match = re.match(r"^([0-9a-f]+) .{6}O (\.bss|\.data)\s+([0-9a-f]+)\s+(.*)$", line)
        if match:
            start = int(match.group(1), 16)
            objects.append((match.group(4).strip(), start, start + int(match.group(3), 16)))
    return objects


def slots_range(objdump, binary):
    for name, start, end in data_objects(objdump, binary):
        if name == SLOTS_SYMBOL:
            return start, end
    raise SystemExit(f"{binary}: no symbol {SLOTS_SYMBOL}")


def check_sharing(objdump, binary, finding):
    low, high = slots_range(objdump, binary)
    block = low - low % SHARING_BLOCK
    for name, start, end in data_objects(objdump, binary):
        if name != SLOTS_SYMBOL and start < block + SHARING_BLOCK and end > block:
            finding.faults.append(f"{binary}: {name} ({start:#x}-{end:#x}) shares the slots' "
                                  f"{SHARING_BLOCK}-byte block at {block:#x}")


# --- AArch64 -----------------------------------------------------------------------------------

def arm_register(name):
    """x3 and w3 are the same register; sp, xzr and wzr are never slot addresses."""
    match = re.fullmatch(r"[xw](\d+)", name.strip())
    return int(match.group(1)) if match else None


class Finding:
    def __init__(self):
        self.faults = []
        self.slot_stores = {}
        self.slot_loads = {}
        self.event_ops = []  # (operation, order, where)

    def note_slot_access(self, binary, function, address, mnemonic, is_store):
        table = self.slot_stores if is_store else self.slot_loads
        table.setdefault(binary, []).append(f"{mnemonic} at {address:#x} in {short(function)}")


def arm_order(mnemonic):
    """The order of an LSE atomic or exclusive access from its mnemonic."""
    match = LSE_ATOMIC.match(mnemonic)
    suffix = match.group(2) if match else None
    return {"a": "acq", "l": "rel", "al": "acq_rel", None: "relax"}[suffix]


def arm_operand_list(operands):
    """An instruction's operands, split on the commas outside a memory operand's brackets."""
    return [part.strip() for part in re.split(r",(?![^\[]*\])", operands)] if operands else []


class ArmSlotRegisters:
    """What the registers of one function hold, as far as the slots are concerned, from one
    instruction to the next. Per register: ("value", address) for a known constant, or "slot"
    for an address computed from the slots' own."""

    def __init__(self, low, high):
        self.low, self.high = low, high
        self.known = {}

    def is_slot(self, value):
        return value == "slot" or (isinstance(value, tuple) and self.low <= value[1] < self.high)

    def memory_touches_slots(self, memory):
        """Whether a memory operand (the match of its base and offset) addresses the slots."""
        base = arm_register(memory.group(1))
        offset_text = memory.group(2) or "#0"
        base_value = self.known.get(base)
        touches = False
        if base_value == "slot":
            touches = True
        elif isinstance(base_value, tuple) and offset_text.startswith("#"):
            touches = self.low <= base_value[1] + int(offset_text[1:], 0) < self.high
        elif isinstance(base_value, tuple) and self.low <= base_value[1] < self.high:
            touches = True
        index = arm_register(offset_text.split(",")[0]) if not offset_text.startswith("#") \
            else None
        if index is not None and self.is_slot(self.known.get(index)):
            touches = True
        return touches

    def forget(self, register):
        self.known.pop(register, None)

    def forget_call_clobbered(self):
        # A call may leave anything in the argument, temporary and link registers.
        for register in list(range(0, 19)) + [30]:
            self.forget(register)

    def follow(self, mnemonic, parts):
        """Records what the instruction leaves in its destination register."""
        if not parts or ARM_NO_DESTINATION.match(mnemonic):
            return
        destination = arm_register(parts[0])
        if destination is None:
            return
        sources = [self.known.get(arm_register(part)) for part in parts[1:]]
        value = None
        if mnemonic == "adrp":
            value = ("value", int(parts[1].split()[0], 16))
        elif mnemonic in ("add", "sub") and len(parts) == 3 and parts[2].startswith("#"):
            immediate = int(parts[2][1:].split()[0], 0)
            source = sources[0]
            if source == "slot":
                value = "slot"
            elif isinstance(source, tuple):
                value = ("value", source[1] + (immediate if mnemonic == "add" else -immediate))
        elif mnemonic in ("add", "sub", "mov", "orr") and any(self.is_slot(s) for s in sources):
            value = "slot"
        elif mnemonic == "mov" and len(sources) == 1 and isinstance(sources[0], tuple):
            value = sources[0]
        if value is None:
            self.forget(destination)
        else:
            self.known[destination] = value


ARM_MEMORY_OPERAND = re.compile(
    r"\[([xw]\d+|sp)(?:,\s*(#?-?(?:0x)?[0-9a-f]+|[xw]\d+[^\]]*))?\](!?)")


def check_arm_slot_access(binary, function, address, mnemonic, operands, registers, finding):
    """A load or store whose address is the slots' must carry acquire or release."""
    memory = ARM_MEMORY_OPERAND.search(operands)
    if not memory:
        return
    if registers.memory_touches_slots(memory):
        is_store = mnemonic.startswith("st")
        finding.note_slot_access(binary, function, address, mnemonic, is_store)
        allowed = ARM_RELEASE_STORES if is_store else ARM_ACQUIRE_LOADS
        if mnemonic not in allowed:
            finding.faults.append(
                f"{binary}: '{mnemonic} {operands}' at {address:#x} in {short(function)} "
                f"{'stores to' if is_store else 'loads from'} the slots without "
                f"{'release' if is_store else 'acquire'}")
    if memory.group(3) == "!" or re.search(r"\],\s*#", operands):
        registers.forget(arm_register(memory.group(1)))  # written back: no longer a known address


class ArmExclusivePair:
    """An exclusive load opens a pair and the exclusive store closes it; the operation between
    the two says which read-modify-write the pair is."""

    def __init__(self):
        self.load = None
        self.operations = []

    def step(self, mnemonic, parts):
        """(kind, order) when the instruction closes a pair that ORs or ANDs a 32-bit word."""
        if re.fullmatch(r"ld(a)?xr", mnemonic):
            self.load, self.operations = mnemonic, []
        elif self.load is not None and re.fullmatch(r"st(l)?xr", mnemonic):
            operations, load = self.operations, self.load
            self.load, self.operations = None, []
            kind = "ldset" if "orr" in operations else \
                "ldclr" if ("and" in operations or "bic" in operations) else None
            if kind and parts and parts[1].startswith("w"):
                order = {(False, False): "relax", (True, False): "acq",
                         (False, True): "rel", (True, True): "acq_rel"}[
                    (load == "ldaxr", mnemonic == "stlxr")]
                return kind, order
        elif self.load is not None:
            self.operations.append(mnemonic)
        return None


def arm_lse_event_op(mnemonic, parts):
    """(kind, order) of an LSE atomic OR or AND on a 32-bit word written in place."""
    lse = LSE_ATOMIC.match(mnemonic)
    if lse and lse.group(1) in ("ldset", "ldclr") and lse.group(3) is None and \
            parts and parts[0].startswith("w"):
        return lse.group(1), arm_order(mnemonic)
    return None


def note_outline_atomic_call(binary, operands, where, bodies, finding):
    """A call of libgcc's out-of-line atomic OR or AND on a 32-bit word: its order is in its
    name, which its body must keep."""
    outline = OUTLINE_ATOMIC.search(operands)
    if outline and outline.group(2) == "4" and outline.group(1) in ("ldset", "ldclr"):
        helper = outline.group(0)[1:-1]
        order = outline.group(3)
        check_helper_body(binary, helper, outline.group(1), order, bodies.get(helper), finding)
        finding.event_ops.append((outline.group(1), order, f"call of {helper} {where}"))


def check_arm(objdump, binary, finding):
    low, high = slots_range(objdump, binary)
    functions = disassemble(objdump, binary, "//")
    bodies = {name: body for name, body in functions}
    for function, body in functions:
        registers = ArmSlotRegisters(low, high)
        pair = ArmExclusivePair()
        # libgcc's helpers are judged where they are called, by the order their name promises.
        is_outline_helper = function.startswith("__aarch64_")
        for address, mnemonic, operands, _ in body:
            parts = arm_operand_list(operands)
            where = f"at {address:#x} in {short(function)}"
            check_arm_slot_access(binary, function, address, mnemonic, operands, registers,
                                  finding)
            if not is_outline_helper:
                for event_op in (pair.step(mnemonic, parts), arm_lse_event_op(mnemonic, parts)):
                    if event_op:
                        finding.event_ops.append((*event_op, f"{mnemonic} {where}"))
            if mnemonic == "bl":
                note_outline_atomic_call(binary, operands, where, bodies, finding)
                registers.forget_call_clobbered()
            else:
                registers.follow(mnemonic, parts)


def check_helper_body(binary, helper, operation, order, body, finding):
    """libgcc's out-of-line atomic: its LSE and exclusive-pair paths must both have the order."""
    if body is None:
        finding.faults.append(f"{binary}: {helper} is called but not in the binary")
        return
    mnemonics = [mnemonic for _, mnemonic, _, _ in body]
    lse = [m for m in mnemonics if LSE_ATOMIC.match(m) and m.startswith(operation)]
    pair = [m for m in mnemonics if re.fullmatch(r"ld(a)?xr|st(l)?xr", m)]
    wants_acquire = order in ("acq", "acq_rel")
    wants_release = order in ("rel", "acq_rel")
    for m in lse:
        if arm_order(m) != order:
            finding.faults.append(f"{binary}: {helper} does its work with {m}, not {order}")
    if wants_acquire and "ldaxr" not in pair or wants_release and "stlxr" not in pair:
        finding.faults.append(f"{binary}: {helper}'s exclusive pair ({pair}) lacks {order}")
    if not lse or not pair:
        finding.faults.append(f"{binary}: {helper} is not the helper it is named after: {mnemonics}")


# --- x86-64 ------------------------------------------------------------------------------------

def x86_register(name):
    """%rax, %eax, %ax and %al are one register; so are %r8, %r8d, %r8w and %r8b."""
    name = name.lstrip("%")
    match = re.fullmatch(r"r(\d+)[dwb]?", name)
    if match:
        return "r" + match.group(1)
    for family in ("ax", "bx", "cx", "dx", "si", "di", "sp", "bp"):
        if name in (family, "e" + family, "r" + family) or name == family[0] + "l" or \
                name == family + "l":
            return family
    return name


def check_x86(objdump, binary, finding):
    low, high = slots_range(objdump, binary)
    for function, body in disassemble(objdump, binary, "#"):
        slot_registers, after_slot_store, pending_lock = set(), False, False
        for address, mnemonic, operands, comment in body:
            # objdump may print a lock prefix on a line of its own, before the instruction it
            # locks, or in front of it on the same line.
            if mnemonic == "lock" and not operands:
                pending_lock = True
                continue
            prefix_lock = mnemonic == "lock" or pending_lock
            pending_lock = False
            if mnemonic == "lock":
                words = operands.split(None, 1)
                mnemonic, operands = words[0], (words[1] if len(words) > 1 else "")
            where = f"{binary}: '{mnemonic} {operands}' at {address:#x} in {short(function)}"
            if mnemonic == "mfence" and after_slot_store:
                finding.faults.append(f"{where}: a full fence after a store to the slots (seq_cst)")
            after_slot_store = False
            if mnemonic.startswith("nop"):
                continue
            parts = re.split(r",(?![^(]*\))", operands) if operands else []
            target = re.search(r"<([^>+]+)(\+0x[0-9a-f]+)?>", comment)
            rip_slot = False
            if target and "(%rip)" in operands:
                annotated = int(comment.split()[0], 16)
                rip_slot = low <= annotated < high
            touches = rip_slot
            memory_operand = None
            for index, part in enumerate(parts):
                memory = re.search(r"\(([^)]*)\)", part)
                if memory and "%rip" not in memory.group(1):
                    registers = [x86_register(r) for r in re.findall(r"%\w+", memory.group(1))]
                    if any(r in slot_registers for r in registers):
                        touches = True
                        memory_operand = index
                elif memory:
                    memory_operand = index
            destination = x86_register(parts[-1]) if parts and parts[-1].startswith("%") else None
            if mnemonic.startswith("lea") and destination:
                if rip_slot or touches:
                    slot_registers.add(destination)
                else:
                    slot_registers.discard(destination)
                continue
            if touches:
                is_store = memory_operand == len(parts) - 1 or mnemonic.startswith("xchg")
                finding.note_slot_access(binary, function, address, mnemonic, is_store)
                if is_store:
                    after_slot_store = True
                    if mnemonic.startswith("xchg") or prefix_lock:
                        finding.faults.append(f"{where}: a locked store to the slots (seq_cst)")
            if mnemonic.startswith("call"):
                slot_registers -= {"ax", "cx", "dx", "si", "di", "r8", "r9", "r10", "r11"}
            elif destination:
                sources = [x86_register(p) for p in parts[:-1] if p.startswith("%")]
                if mnemonic.startswith(("mov", "add", "sub")) and \
                        any(s in slot_registers for s in sources):
                    slot_registers.add(destination)
                elif mnemonic.startswith(("add", "sub", "inc", "dec")) and \
                        destination in slot_registers:
                    pass  # a pointer moving through the slots
                else:
                    slot_registers.discard(destination)


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in ("aarch64", "x86_64"):
        raise SystemExit(__doc__.split("Usage: ")[1])
    architecture, objdump, unsync_demo, event_demo = sys.argv[1:]
    finding = Finding()
    check = check_arm if architecture == "aarch64" else check_x86
    for binary in (unsync_demo, event_demo):
        check(objdump, binary, finding)
        check_sharing(objdump, binary, finding)
        if binary not in finding.slot_stores:
            finding.faults.append(f"{binary}: no store to the slots found: the check lost them")
        if architecture == "aarch64" and binary not in finding.slot_loads:
            finding.faults.append(f"{binary}: no load from the slots found: the check lost them")
        for kind, table in (("store to the slots", finding.slot_stores),
                            ("load from the slots", finding.slot_loads)):
            for access in table.get(binary, []):
                print(f"{binary}: {kind}: {access}")
    if architecture == "aarch64":
        sets = [op for op in finding.event_ops if op[0] == "ldset"]
        takes = [op for op in finding.event_ops if op[0] == "ldclr"]
        if not sets or not takes:
            finding.faults.append(f"{event_demo}: the event's set or its taking of the signal was "
                                  f"not found: {finding.event_ops}")
        for _, order, where in sets:
            print(f"{event_demo}: the set's atomic OR, {order}: {where}")
            if order not in ("rel", "acq_rel"):
                finding.faults.append(f"{where}: the set turns the signal on with {order}, "
                                      f"not release")
        for _, order, where in takes:
            print(f"{event_demo}: the wait's atomic AND, {order}: {where}")
            if order not in ("acq", "acq_rel"):
                finding.faults.append(f"{where}: the wait takes the signal with {order}, "
                                      f"not acquire")
    for fault in finding.faults:
        print(f"FAIL: {fault}", file=sys.stderr)
    if finding.faults:
        return 1
    print(f"ok: the orders hold in the {architecture} build")
    return 0


if __name__ == "__main__":
    sys.exit(main())
