# SPDX-License-Identifier: MIT
"""64-bit Arm for the order check: operand syntax, the order each access instruction carries, and
what the registers of one function hold from one instruction to the next."""

import itertools
import re
from dataclasses import dataclass

RELEASE_STORES = {"stlr", "stlur"}
ACQUIRE_LOADS = {"ldar", "ldapr", "ldapur"}
# Instructions that write no general register (or, for the stores, none but an exclusive store's
# status, which `Registers` handles on its own).
NO_DESTINATION = re.compile(
    r"^(st|cmp|cmn|tst|b|bl|blr|br|ret|cbz|cbnz|tbz|tbnz|nop|prfm|dmb|dsb|isb|bti|hint|"
    r"paci|auti|ccmp|ccmn|fcmp|svc|brk|udf)")
LSE_ATOMIC = re.compile(r"^(cas|swp|ldadd|ldset|ldclr|ldeor)(a|l|al)?(b|h)?$")
OUTLINE_ATOMIC = re.compile(
    r"<__aarch64_(cas|swp|ldadd|ldset|ldclr|ldeor)(\d+)_(relax|acq|rel|acq_rel)>")
EXCLUSIVE_LOADS = re.compile(r"^ld(a)?xr$")
EXCLUSIVE_STORES = re.compile(r"^st(l)?xr$")
PAIR_LOADS = re.compile(r"^ld[a-z]*p$")
BRANCHES = re.compile(r"^(b|b\.\w+|cbz|cbnz|tbz|tbnz)$")
NO_FALL_THROUGH = re.compile(r"^(b|br|ret)$")
CALLS = ("bl", "blr")
# A memory operand: its base, its offset (an immediate, or a register with its extension) and
# whether the access writes the address back to the base.
MEMORY_OPERAND = re.compile(r"\[([xw]\d+|sp)(?:,\s*(#?-?(?:0x)?[0-9a-f]+|[xw]\d+[^\]]*))?\](!?)")
POST_INDEX = re.compile(r"\],\s*#(-?(?:0x)?[0-9a-f]+)")
# What a call may leave anything in: the argument, temporary and link registers.
CALL_CLOBBERED = tuple(range(0, 19)) + (30,)

# The orders, as libgcc's out-of-line atomics name them.
RELAXED, ACQUIRE, RELEASE, ACQUIRE_RELEASE = "relax", "acq", "rel", "acq_rel"
ORDER_WORDS = {RELAXED: "relaxed", ACQUIRE: "acquire", RELEASE: "release",
               ACQUIRE_RELEASE: "acquire-release"}


def register(name):
    """x3 and w3 are the same register, 3; sp is "sp"; xzr, wzr and anything else are None."""
    name = name.strip()
    if name == "sp":
        return "sp"
    match = re.fullmatch(r"[xw](\d+)", name)
    return int(match.group(1)) if match else None


def operand_list(operands):
    """An instruction's operands, split on the commas outside a memory operand's brackets."""
    return [part.strip() for part in re.split(r",(?![^\[]*\])", operands)] if operands else []


def immediate(text):
    """The number of an immediate operand such as "#0x10" or "#-4"."""
    return int(text.strip().lstrip("#").split()[0], 0)


def lse_order(mnemonic):
    """The order of an LSE atomic from its suffix: casa acquires, swpl releases, ..."""
    match = LSE_ATOMIC.match(mnemonic)
    suffix = match.group(2) if match else None
    return {"a": ACQUIRE, "l": RELEASE, "al": ACQUIRE_RELEASE, None: RELAXED}[suffix]


def access_order(mnemonic):
    """The order of a plain load or store instruction."""
    if mnemonic in RELEASE_STORES:
        return RELEASE
    return ACQUIRE if mnemonic in ACQUIRE_LOADS else RELAXED


@dataclass(frozen=True)
class Value:
    """What a register holds: a known `number`, or an unknown value named by `unknown` (equal
    only to itself) plus `offset`. An unknown value computed from known numbers by arithmetic the
    reading does not follow (an address plus an index, say) keeps them as its `origins`."""

    number: int | None = None
    unknown: int | None = None
    offset: int = 0
    origins: frozenset = frozenset()

    def plus(self, amount):
        if self.number is not None:
            return Value(number=self.number + amount)
        return Value(unknown=self.unknown, offset=self.offset + amount, origins=self.origins)

    def sources(self):
        """The known numbers this value is, or was computed from."""
        return {self.number} if self.number is not None else set(self.origins)


class Registers:
    """What each general register of one function holds, by value numbering: two registers with
    the same Value hold the same number, however it got there. Constants, addresses (adrp, add,
    and loads from the words that hold an address) and copies are followed; anything else written
    to a register makes its value a new unknown.

    With `follows_branches`, what a register holds is carried along forward branches: at a
    branch target a register keeps its value only if every way in agrees on it, so that code the
    compiler placed out of line is read with the values it is entered with. Without, the function
    is read straight through: a register holds what its last write in print order left."""

    def __init__(self, address_words, follows_branches):
        self.address_words = address_words
        self.follows_branches = follows_branches
        self.values = {}
        self.unknowns = itertools.count(1)
        self.entries = {}  # branch target: what the registers held on each branch to it
        self.falls_through = True

    def walk(self, body):
        """Yields each instruction of `body`, with the registers holding what they hold before
        it runs."""
        for instruction in body:
            if self.follows_branches:
                self._join(instruction.address)
            yield instruction
            self._run(instruction)

    def of(self, name):
        """The value of the register `name`."""
        if name.strip() in ("wzr", "xzr"):
            return Value(number=0)
        key = register(name)
        if key is None:
            return self._fresh()
        if key not in self.values:
            self.values[key] = self._fresh()
        return self.values[key]

    def number(self, name):
        """The register's value, if it is a known number."""
        return self.of(name).number

    def address(self, memory):
        """The address a memory operand (a match of MEMORY_OPERAND) reaches."""
        base, offset = self.of(memory.group(1)), memory.group(2)
        if offset is None:
            return base
        if offset.startswith("#"):
            return base.plus(immediate(offset))
        index = self.of(offset.split(",")[0])
        return self._fresh(base.sources() | index.sources())

    def _fresh(self, origins=frozenset()):
        return Value(unknown=next(self.unknowns), origins=frozenset(origins))

    def _write(self, name, value=None):
        key = register(name)
        if key is not None:
            self.values[key] = value if value is not None else self._fresh()

    def _run(self, instruction):
        mnemonic, operands = instruction.mnemonic, instruction.operands
        parts = operand_list(operands)
        if mnemonic in CALLS:
            for clobbered in CALL_CLOBBERED:
                self._write(f"x{clobbered}")
        elif parts:
            self._write_results(mnemonic, parts)
        memory = MEMORY_OPERAND.search(operands)
        if memory:
            write_back = POST_INDEX.search(operands)
            if write_back:
                self._write(memory.group(1), self.of(memory.group(1)).plus(
                    immediate(write_back.group(1))))
            elif memory.group(3) == "!":
                self._write(memory.group(1), self.address(memory))
        if self.follows_branches:
            self._branch(instruction)

    def _write_results(self, mnemonic, parts):
        destination = parts[0]
        if mnemonic == "adrp":
            self._write(destination, Value(number=int(parts[1].split()[0], 16)))
        elif mnemonic == "mov" and len(parts) == 2:
            source = parts[1]
            self._write(destination, Value(number=immediate(source))
                        if source.startswith("#") else self.of(source))
        elif mnemonic in ("add", "sub") and self._immediate_form(parts):
            amount = immediate(parts[2]) << (12 if len(parts) == 4 else 0)
            self._write(destination, self.of(parts[1]).plus(amount if mnemonic == "add"
                                                            else -amount))
        elif mnemonic in ("add", "sub", "mov", "orr"):
            origins = set()
            for source in parts[1:]:
                origins |= self.of(source).sources() if register(source) is not None else set()
            self._write(destination, self._fresh(origins))
        elif mnemonic == "ldr" and (loaded := self._loaded_address(parts)) is not None:
            self._write(destination, Value(number=loaded))
        elif PAIR_LOADS.match(mnemonic):
            self._write(parts[0])
            self._write(parts[1])
        elif LSE_ATOMIC.match(mnemonic):
            # A compare-and-swap returns the old value in its first operand, the others in their
            # second.
            self._write(parts[0] if mnemonic.startswith("cas") else parts[1])
        elif EXCLUSIVE_STORES.match(mnemonic) or not NO_DESTINATION.match(mnemonic):
            self._write(destination)

    @staticmethod
    def _immediate_form(parts):
        """add/sub of an immediate, shifted by 12 or not."""
        return parts[2].startswith("#") and (len(parts) == 3 or
                                             len(parts) == 4 and parts[3] == "lsl #12")

    def _loaded_address(self, parts):
        """The address a 64-bit load leaves in its destination when it loads from a word that
        holds one; None for any other load."""
        memory = re.fullmatch(r"\[([xw]\d+)(?:,\s*#((?:0x)?[0-9a-f]+))?\]", parts[1]) \
            if len(parts) == 2 and parts[0].startswith("x") else None
        base = self.of(memory.group(1)).number if memory else None
        if base is None:
            return None
        return self.address_words.get(base + int(memory.group(2) or "0", 0))

    def _branch(self, instruction):
        """Keeps what the registers hold for the target of a forward branch."""
        target = re.search(r"\b([0-9a-f]+) <", instruction.operands)
        if BRANCHES.match(instruction.mnemonic) and target and \
                int(target.group(1), 16) > instruction.address:
            self.entries.setdefault(int(target.group(1), 16), []).append(dict(self.values))
        self.falls_through = not NO_FALL_THROUGH.match(instruction.mnemonic)

    def _join(self, address):
        """At a branch target, a register keeps its value only if every way in agrees on it."""
        ways_in = self.entries.pop(address, [])
        if self.falls_through:
            ways_in.append(self.values)
        if not ways_in:
            self.values = {}  # reached by no branch seen: known to hold nothing
            return
        first, *others = ways_in
        self.values = {key: value for key, value in first.items()
                       if all(other.get(key) == value for other in others)}
        self.falls_through = True
