#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the memory orders of the demos in their machine code.

On 64-bit Arm, where a release store, an acquire load and a plain access are different
instructions:
  - every store to g_slots is a release store (stlr, stlur) and every load from it an acquire
    load (ldar, ldapr, ldapur); no other access (str, ldr, stp, ldp, ...) touches the slots;
  - in event_demo, the event's steps that carry its orders, found by what they do to which
    word: the lock's taking (a 32-bit compare-and-swap, or a swap that stores "locked, with
    sleepers") acquires; its letting go (a swap that stores "unlocked") releases; the set's mark
    of a released waiter (a 32-bit store of "released" to a word that a FUTEX_WAKE is then
    given) releases; and the waiter's look at its mark (a 32-bit load from a word that a
    FUTEX_WAIT for "waiting" is then given) acquires. Each must be found at least once, and a
    32-bit read-modify-write that is none of these fails the check. The read-modify-writes may
    be LSE atomics, exclusive pairs or calls of libgcc's out-of-line atomics.
On x86-64, where release and relaxed stores are the same mov: no store to the slots is a locked
exchange or followed by a full fence, which is what sequential consistency would cost there.
The event's steps are not checked there: every read-modify-write is a locked one and every
release store and acquire load a plain mov, whatever the order asked for.
On both: no other object of the program shares g_slots' 128-byte block (a cache line and the
neighbour that x86 prefetches with it), where the main thread's writes would take the slots'
line away from the worker at every line printed. And every load from the slots is one of a
snapshot's five, taken in a row: between the first and the fifth stand only the copies of the
values (into registers or onto the stack) and the slots' addresses, so no part of the line is
formatted before all five values are in; a printer that formats each value between its loads
would stretch the snapshot by the formatting, and its bytes would not show it.

The accesses are found by what they touch, not by the functions they sit in: within each
function of the disassembly, registers that hold g_slots' address, or an address computed from
it, are followed from instruction to instruction, so inlining, LTO and unrolling move the
accesses without hiding them. The event's steps are found the same way: the constants and
addresses in registers are followed, so that a store or load is tied to the futex call later
made on the same word, and a read-modify-write to the value it stores.

What it cannot see: an address of the slots that reaches a function through memory or an
argument from another function (the compilers keep g_slots' address in registers within the
function that uses it, and on Arm fetch it from the global offset table in a file that does not
define it, which the check reads too; a check that finds fewer than one store and one load fails
rather than passing); likewise a waiter's word whose store or load and futex call sit in different
functions (a mark or look not found fails the check); branches, for the slots (a function is
read straight through, so a register holds what its last write in that order left; the event's
reading keeps what a forward branch carries to its target, and no more); the order of accesses
between themselves, which is the hardware's business and the models' (verify/); code in
shared libraries; and whether libgcc's out-of-line atomics do what their names say, which is
taken from their names and the instructions in their bodies.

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
        self.slot_load_addresses = {}  # binary: {address of each load from the slots}

    def note_slot_access(self, binary, function, address, mnemonic, is_store):
        table = self.slot_stores if is_store else self.slot_loads
        table.setdefault(binary, []).append(f"{mnemonic} at {address:#x} in {short(function)}")
        if not is_store:
            self.slot_load_addresses.setdefault(binary, set()).add(address)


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

    def __init__(self, low, high, address_words=None):
        self.low, self.high = low, high
        self.known = {}
        # Words of the program that hold an address (its global offset table): the code of one
        # file reaches an object defined in another through them.
        self.address_words = address_words or {}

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

    def follow_address_load(self, mnemonic, parts):
        """A 64-bit load from a word that holds an address leaves that address in its
        destination. Says whether the instruction was one."""
        if mnemonic != "ldr" or len(parts) != 2 or not parts[0].startswith("x"):
            return False
        memory = re.fullmatch(r"\[([xw]\d+)(?:,\s*#((?:0x)?[0-9a-f]+))?\]", parts[1])
        base = self.known.get(arm_register(memory.group(1))) if memory else None
        if not isinstance(base, tuple):
            return False
        target = self.address_words.get(base[1] + int(memory.group(2) or "0", 0))
        if target is None:
            return False
        self.known[arm_register(parts[0])] = ("value", target)
        return True

    def follow(self, mnemonic, parts):
        """Records what the instruction leaves in its destination register."""
        if not parts or ARM_NO_DESTINATION.match(mnemonic) or \
                self.follow_address_load(mnemonic, parts):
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


ARM_SYS_FUTEX = 98
FUTEX_WAIT_PRIVATE, FUTEX_WAKE_PRIVATE = 0x80, 0x81
WAITER_WAITING, WAITER_RELEASED = 0, 1
LOCK_UNLOCKED, LOCK_CONTENDED = 0, 2
ARM_LOADS_32 = re.compile(r"^(ldr|ldur|ldar|ldapr|ldapur)$")
ARM_STORES_32 = re.compile(r"^(str|stur|stlr|stlur)$")
ARM_PAIR_LOADS = re.compile(r"^ld(a)?xr$")
ARM_PAIR_STORES = re.compile(r"^st(l)?xr$")
ARM_BRANCHES = re.compile(r"^(b|b\.\w+|cbz|cbnz|tbz|tbnz)$")
ARM_NO_FALL_THROUGH = re.compile(r"^(b|br|ret)$")


class ArmValues:
    """What each register of one function holds, by value numbering: a known constant, or a
    name that stands for an unknown value and is equal only to itself or to a fixed offset
    from it. Two registers with the same name hold the same address, however it was copied:
    so a word stored to is recognised as the one whose address a futex call is given."""

    def __init__(self):
        self.values = {}
        self.fresh_count = 0

    def fresh(self):
        self.fresh_count += 1
        return ("unknown", self.fresh_count)

    def of(self, name):
        name = name.strip()
        if name in ("wzr", "xzr"):
            return ("constant", 0)
        register = arm_register(name) if name != "sp" else "sp"
        if register is None:
            return self.fresh()
        if register not in self.values:
            self.values[register] = self.fresh()
        return self.values[register]

    def constant(self, name):
        value = self.of(name)
        return value[1] if value[0] == "constant" else None

    def write(self, name, value=None):
        register = arm_register(name) if name.strip() != "sp" else "sp"
        if register is not None:
            self.values[register] = value if value is not None else self.fresh()

    def after_call(self):
        for register in list(range(0, 19)) + [30]:
            self.write(f"x{register}")

    def follow(self, mnemonic, parts):
        """Records what the instruction leaves in the registers it writes."""
        if not parts:
            return
        if mnemonic == "mov" and len(parts) == 2:
            source = parts[1].split()[0]
            if source.startswith("#"):
                self.write(parts[0], ("constant", int(source[1:], 0)))
            else:
                self.write(parts[0], self.of(source))
        elif mnemonic in ("add", "sub") and len(parts) == 3 and re.fullmatch(r"#\S+", parts[2]):
            offset = int(parts[2][1:], 0) * (1 if mnemonic == "add" else -1)
            base = self.of(parts[1])
            if base[0] == "offset":
                base, offset = base[1], base[2] + offset
            self.write(parts[0], ("offset", base, offset) if offset else base)
        elif re.match(r"^ld[a-z]*p$", mnemonic):
            self.write(parts[0])
            self.write(parts[1])
        elif LSE_ATOMIC.match(mnemonic):
            self.write(parts[0] if mnemonic.startswith("cas") else parts[1])
        elif ARM_PAIR_STORES.match(mnemonic) or not ARM_NO_DESTINATION.match(mnemonic):
            self.write(parts[0])
        memory = ARM_MEMORY_OPERAND.search(", ".join(parts))
        if memory and (memory.group(3) == "!" or re.search(r"\],\s*#", ", ".join(parts))):
            self.write(memory.group(1))  # written back


class EventSteps:
    """The steps of the event that carry its orders, found by what they do to which word:
      - the lock's taking: a 32-bit compare-and-swap (from unlocked to locked), or a swap that
        stores "locked, with sleepers"; both must acquire;
      - the lock's letting go: a 32-bit swap that stores "unlocked"; it must release;
      - the mark that releases a waiter: a 32-bit store of "released" to a word that a
        FUTEX_WAKE is then given; it must release, or the released thread may not see what the
        setter wrote before its set;
      - the waiter's seeing it: a 32-bit load from a word that a FUTEX_WAIT for "waiting" is
        then given; it must acquire."""

    def __init__(self):
        self.found = {"lock": [], "unlock": [], "mark": [], "seen": []}
        self.unknown = []  # 32-bit read-modify-writes this reading cannot place

    def note(self, step, order, where):
        if (order, where) not in self.found[step]:  # a load may precede several sleeps
            self.found[step].append((order, where))

    def note_rmw(self, kind, order, stored, where):
        if kind == "cas" or (kind == "swp" and stored == LOCK_CONTENDED):
            self.note("lock", order, where)
        elif kind == "swp" and stored == LOCK_UNLOCKED:
            self.note("unlock", order, where)
        else:
            self.unknown.append(f"{kind} ({order}, storing {stored}) {where}")


def arm_access_order(mnemonic):
    return "rel" if mnemonic.startswith("stl") else \
        "acq" if mnemonic.startswith(("ldar", "ldapr", "ldapur")) else "relax"


class ArmEventFunction:
    """Reads one function for the event's steps: its 32-bit read-modify-writes (LSE, exclusive
    pairs and calls of libgcc's out-of-line atomics), and its 32-bit loads and stores matched
    with the futex calls made on the same word later in the function."""

    def __init__(self, steps, check_helper):
        self.steps = steps
        self.check_helper = check_helper  # (helper, operation, order): judges a helper's body
        self.values = ArmValues()
        self.stores = []  # (base value, stored value, order, where)
        self.loads = []   # (base value, order, where)
        self.pair = None  # an open exclusive pair: (load order, operations between)
        self.entries = {}  # branch target: what the registers held on each branch to it
        self.falls_through = True

    def step(self, address, mnemonic, operands, where):
        self.join(address)
        parts = arm_operand_list(operands)
        values = self.values
        memory = ARM_MEMORY_OPERAND.search(operands)
        word = bool(parts) and parts[0].startswith("w")
        if ARM_PAIR_LOADS.match(mnemonic):
            self.pair = ("acq" if mnemonic == "ldaxr" else "relax", [])
        elif self.pair is not None and ARM_PAIR_STORES.match(mnemonic):
            load_order, operations = self.pair
            self.pair = None
            if len(parts) >= 2 and parts[1].startswith("w"):
                release = mnemonic == "stlxr"
                order = {("relax", False): "relax", ("acq", False): "acq",
                         ("relax", True): "rel", ("acq", True): "acq_rel"}[(load_order, release)]
                # A compare-and-swap compares (or branches on) the loaded value before storing.
                compares = any(m in ("cmp", "cbz", "cbnz") or m.startswith("b.")
                               for m in operations)
                kind = "cas" if compares else "swp" if not operations else None
                if kind:
                    self.steps.note_rmw(kind, order, values.constant(parts[1]),
                                        f"{mnemonic} {where}")
        elif self.pair is not None:
            self.pair[1].append(mnemonic)
        lse = LSE_ATOMIC.match(mnemonic)
        if lse and lse.group(1) in ("cas", "swp") and lse.group(3) is None and word:
            stored = values.constant(parts[1] if lse.group(1) == "cas" else parts[0])
            self.steps.note_rmw(lse.group(1), arm_order(mnemonic), stored, f"{mnemonic} {where}")
        elif memory and word and ARM_STORES_32.match(mnemonic):
            self.stores.append((values.of(memory.group(1)), values.constant(parts[0]),
                                arm_access_order(mnemonic), f"{mnemonic} {where}"))
        elif memory and word and ARM_LOADS_32.match(mnemonic):
            self.loads.append((values.of(memory.group(1)), arm_access_order(mnemonic),
                               f"{mnemonic} {where}"))
        if mnemonic == "bl":
            self.call(operands, where)
            values.after_call()
        else:
            values.follow(mnemonic, parts)
        self.branch(address, mnemonic, operands)

    def branch(self, address, mnemonic, operands):
        """Keeps what the registers hold for the target of a forward branch, so that code the
        compiler placed out of line, after an unconditional branch, is read with the values it
        is entered with, not with those of the code printed before it."""
        target = re.search(r"\b([0-9a-f]+) <", operands)
        if ARM_BRANCHES.match(mnemonic) and target and int(target.group(1), 16) > address:
            self.entries.setdefault(int(target.group(1), 16), []).append(
                dict(self.values.values))
        self.falls_through = not ARM_NO_FALL_THROUGH.match(mnemonic)

    def join(self, address):
        """At a branch target, a register keeps its value only if every way in agrees on it."""
        ways_in = self.entries.pop(address, [])
        if self.falls_through:
            ways_in.append(self.values.values)
        if not ways_in:
            self.values.values = {}  # reached by no branch seen: known to hold nothing
            return
        first, *others = ways_in
        self.values.values = {register: value for register, value in first.items()
                              if all(other.get(register) == value for other in others)}
        self.falls_through = True

    def call(self, operands, where):
        values = self.values
        outline = OUTLINE_ATOMIC.search(operands)
        if outline and outline.group(2) == "4" and outline.group(1) in ("cas", "swp"):
            # libgcc's helpers take (expected, desired, address) and (value, address).
            stored = values.constant("w1" if outline.group(1) == "cas" else "w0")
            self.check_helper(outline.group(0)[1:-1], outline.group(1), outline.group(3))
            self.steps.note_rmw(outline.group(1), outline.group(3), stored,
                                f"call of {outline.group(0)[1:-1]} {where}")
        elif "<syscall@plt>" in operands and values.constant("x0") == ARM_SYS_FUTEX:
            operation, word = values.constant("w2"), values.of("x1")
            if operation == FUTEX_WAKE_PRIVATE:
                for base, stored, order, at in self.stores:
                    if base == word and stored == WAITER_RELEASED:
                        self.steps.note("mark", order, at)
            elif operation == FUTEX_WAIT_PRIVATE and values.constant("w3") == WAITER_WAITING:
                for base, order, at in self.loads:
                    if base == word:
                        self.steps.note("seen", order, at)


def arm_address_words(objdump, binary):
    """{address of a word: the address the loader puts in it}, from the position-independent
    program's relative relocations."""
    records = subprocess.run([objdump, "-R", binary], check=True, capture_output=True,
                             text=True).stdout
    words = {}
    for line in records.splitlines():
        match = re.match(r"^([0-9a-f]+)\s+R_AARCH64_RELATIVE\s+\*ABS\*\+0x([0-9a-f]+)$", line)
        if match:
            words[int(match.group(1), 16)] = int(match.group(2), 16)
    return words


def check_arm(objdump, binary, finding, event_steps=None):
    low, high = slots_range(objdump, binary)
    functions = disassemble(objdump, binary, "//")
    bodies = {name: body for name, body in functions}
    address_words = arm_address_words(objdump, binary)
    for function, body in functions:
        registers = ArmSlotRegisters(low, high, address_words)
        # libgcc's helpers are judged where they are called, by the order their name promises.
        is_outline_helper = function.startswith("__aarch64_")
        event = ArmEventFunction(event_steps, lambda helper, operation, order: check_helper_body(
            binary, helper, operation, order, bodies.get(helper), finding)) \
            if event_steps and not is_outline_helper else None
        for address, mnemonic, operands, _ in body:
            parts = arm_operand_list(operands)
            where = f"at {address:#x} in {short(function)}"
            check_arm_slot_access(binary, function, address, mnemonic, operands, registers,
                                  finding)
            if event:
                event.step(address, mnemonic, operands, where)
            if mnemonic == "bl":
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


EVENT_STEP_RULES = (
    # step, what it is, the orders that carry it, the order it needs
    ("lock", "the lock's taking", ("acq", "acq_rel"), "acquire"),
    ("unlock", "the lock's letting go", ("rel", "acq_rel"), "release"),
    ("mark", "the set's mark that releases a waiter", ("rel", "acq_rel"), "release"),
    ("seen", "the waiter's load that sees its mark", ("acq", "acq_rel"), "acquire"),
)


ORDER_WORDS = {"relax": "relaxed", "acq": "acquire", "rel": "release",
               "acq_rel": "acquire-release"}


def check_event_steps(binary, steps, finding):
    for step, what, orders, needed in EVENT_STEP_RULES:
        if not steps.found[step]:
            finding.faults.append(f"{binary}: {what} was not found: the check lost it, or the "
                                  f"event no longer works this way")
        for order, where in steps.found[step]:
            print(f"{binary}: {what}, {ORDER_WORDS[order]}: {where}")
            if order not in orders:
                finding.faults.append(f"{binary}: {what}, {where}, is {ORDER_WORDS[order]}, "
                                      f"not {needed}")
    for unknown in steps.unknown:
        finding.faults.append(f"{binary}: a 32-bit read-modify-write that is none of the "
                              f"event's known steps: {unknown}")


# --- A snapshot's five loads, before its formatting ---------------------------------------------

SNAPSHOT_LOADS = 5


def x86_copies_a_value(mnemonic, operands):
    """A plain move from a register or an immediate into a register or a stack slot, or the
    address of a symbol: what may stand between a snapshot's loads on x86-64. Arithmetic (lea
    included, which multiplies by 10 as well as any add), compares, branches, calls and other
    loads are formatting, or could be."""
    parts = re.split(r",(?![^(]*\))", operands) if operands else []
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


def arm_copies_a_value(mnemonic, operands):
    """The same on 64-bit Arm: moves between registers, the parts of an address (adrp, and an
    add or sub of an immediate into a 64-bit register: the values are 32-bit words), and
    stores of registers into the stack frame."""
    parts = arm_operand_list(operands)
    if mnemonic == "nop" or mnemonic == "adrp" or mnemonic == "mov" and "[" not in operands:
        return True
    if mnemonic in ("add", "sub") and len(parts) == 3 and parts[0].startswith("x") and \
            parts[2].startswith("#"):
        return True
    if mnemonic in ("str", "stur", "stp"):
        return re.search(r"\[(sp|x29)(,\s*#-?(0x)?[0-9a-f]+)?\]!?$", operands) is not None
    return False


def check_snapshot_loads(architecture, objdump, binary, finding):
    """Every load from the slots must be one of a run of loads, five per snapshot, with nothing
    but copies of values between them. A run ends at the first instruction that is neither."""
    loads = finding.slot_load_addresses.get(binary, set())
    marker, copies = ("//", arm_copies_a_value) if architecture == "aarch64" else \
        ("#", x86_copies_a_value)
    for function, body in disassemble(objdump, binary, marker):
        run = []  # the addresses of the loads of the run so far
        for address, mnemonic, operands, _ in body + [(None, "(the function's end)", "", "")]:
            if address in loads:
                run.append(address)
                continue
            if run and address is not None and copies(mnemonic, operands):
                continue
            if run and len(run) % SNAPSHOT_LOADS != 0:
                finding.faults.append(
                    f"{binary}: in {short(function)}, {len(run)} load(s) from the slots in a row "
                    f"({', '.join(f'{a:#x}' for a in run)}), then '{mnemonic} {operands}'"
                    + (f" at {address:#x}" if address is not None else "")
                    + f": a snapshot's {SNAPSHOT_LOADS} loads are not all taken before the "
                    f"work on its values starts")
            elif run:
                print(f"{binary}: a snapshot's {len(run)} loads in a row, {run[0]:#x} to "
                      f"{run[-1]:#x} in {short(function)}, before '{mnemonic} {operands}'")
            run = []
    if not loads:
        finding.faults.append(f"{binary}: no snapshot of {SNAPSHOT_LOADS} loads in a row found: "
                              f"the check lost them")


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in ("aarch64", "x86_64"):
        raise SystemExit(__doc__.split("Usage: ")[1])
    architecture, objdump, unsync_demo, event_demo = sys.argv[1:]
    finding = Finding()
    event_steps = EventSteps()
    for binary in (unsync_demo, event_demo):
        if architecture == "aarch64":
            check_arm(objdump, binary, finding, event_steps if binary == event_demo else None)
        else:
            check_x86(objdump, binary, finding)
        check_sharing(objdump, binary, finding)
        check_snapshot_loads(architecture, objdump, binary, finding)
        if binary not in finding.slot_stores:
            finding.faults.append(f"{binary}: no store to the slots found: the check lost them")
        if architecture == "aarch64" and binary not in finding.slot_loads:
            finding.faults.append(f"{binary}: no load from the slots found: the check lost them")
        for kind, table in (("store to the slots", finding.slot_stores),
                            ("load from the slots", finding.slot_loads)):
            for access in table.get(binary, []):
                print(f"{binary}: {kind}: {access}")
    if architecture == "aarch64":
        check_event_steps(event_demo, event_steps, finding)
    for fault in finding.faults:
        print(f"FAIL: {fault}", file=sys.stderr)
    if finding.faults:
        return 1
    print(f"ok: the orders hold in the {architecture} build")
    return 0


if __name__ == "__main__":
    sys.exit(main())
