# SPDX-License-Identifier: MIT
"""Finds the event's steps in event_demo's 64-bit Arm code and judges each by what
event_expectations.py says it must carry. The read-modify-writes may be LSE atomics, exclusive
pairs or calls of libgcc's out-of-line atomics; a 32-bit load or store is tied to the futex call
that a function later makes on the same word."""

import re
from typing import NamedTuple

import event_expectations as expected
from arm64_registers import (
    ACQUIRE, ACQUIRE_RELEASE, CALLS, EXCLUSIVE_LOADS, EXCLUSIVE_STORES, LSE_ATOMIC,
    MEMORY_OPERAND, ORDER_WORDS, OUTLINE_ATOMIC, RELAXED, RELEASE, Registers, access_order,
    lse_order, operand_list)

LOADS_32 = {"ldr", "ldur", "ldar", "ldapr", "ldapur"}
STORES_32 = {"str", "stur", "stlr", "stlur"}


class Found(NamedTuple):
    order: str
    where: str  # the instruction and its place, as reported
    function: str  # short name


class EventSteps:
    """The steps found so far, and the read-modify-writes that are none of them."""

    def __init__(self):
        self.found = {step: [] for step in expected.STEPS}
        self.unknown = []

    def note(self, step, found):
        if found not in self.found[step]:  # a load may precede several sleeps
            self.found[step].append(found)

    def note_read_modify_write(self, kind, order, stored, found):
        candidates = expected.read_modify_write_steps(kind, stored, found.function)
        step = expected.read_modify_write_step(kind, stored, order, found.function)
        shown = "a value the reading cannot tell" if stored is None else stored
        if step is None:
            self.unknown.append(f"{kind} ({ORDER_WORDS[order]}, storing {shown}) {found.where}")
        elif order not in step.orders and len(candidates) > 1:
            self.unknown.append(f"{kind} ({ORDER_WORDS[order]}, storing {shown}) {found.where},"
                                f" which none of the steps it may be allows: " + ", ".join(
                                    f"{each.name} ({each.needs})" for each in candidates))
        else:
            self.note(step, found)


class FunctionReading:
    """Reads one function for the event's steps."""

    def __init__(self, function, address_words, steps, check_helper):
        self.function = function
        self.steps = steps
        self.check_helper = check_helper  # (helper, operation, order): judges a helper's body
        self.registers = Registers(address_words, follows_branches=True)
        self.stores = []  # (word, stored value, Found)
        self.loads = []  # (word, Found)
        self.exclusive = None  # an open exclusive pair: (its load's order, mnemonics between)
        self.instruction = None

    def read(self):
        for instruction in self.registers.walk(self.function.body):
            self.instruction = instruction
            self.access(instruction)
            if instruction.mnemonic in CALLS:
                self.call(instruction.operands)

    def found(self, order, what):
        """The instruction being read, as a step found with `order`."""
        name = self.function.short_name
        return Found(order, f"{what} at {self.instruction.address:#x} in {name}", name)

    def access(self, instruction):
        mnemonic, operands = instruction.mnemonic, instruction.operands
        parts = operand_list(operands)
        registers = self.registers
        is_32_bit = bool(parts) and parts[0].startswith("w")
        memory = MEMORY_OPERAND.search(operands)
        self.exclusive_pair(mnemonic, parts)
        lse = LSE_ATOMIC.match(mnemonic)
        if lse and lse.group(1) in ("cas", "swp", "ldclr") and lse.group(3) is None and \
                is_32_bit:
            stored = registers.number(parts[1] if lse.group(1) == "cas" else parts[0])
            self.steps.note_read_modify_write(lse.group(1), lse_order(mnemonic), stored,
                                              self.found(lse_order(mnemonic), mnemonic))
        elif memory and is_32_bit and mnemonic in STORES_32:
            self.stores.append((registers.address(memory), registers.number(parts[0]),
                                self.found(access_order(mnemonic), mnemonic)))
            if registers.number(parts[0]) == expected.RECORD_FREE and \
                    expected.reachable_rows(self.function.short_name) is not None:
                self.steps.note(expected.FREE_STORE, self.stores[-1][2])
        elif memory and is_32_bit and mnemonic in LOADS_32:
            self.loads.append((registers.address(memory),
                               self.found(access_order(mnemonic), mnemonic)))

    def exclusive_pair(self, mnemonic, parts):
        """An exclusive load and store: a compare-and-swap when the loaded value is compared (or
        branched on) before the store, a swap when nothing stands between them."""
        if EXCLUSIVE_LOADS.match(mnemonic):
            self.exclusive = (ACQUIRE if mnemonic == "ldaxr" else RELAXED, [])
        elif self.exclusive is not None and EXCLUSIVE_STORES.match(mnemonic):
            load_order, between = self.exclusive
            self.exclusive = None
            if len(parts) >= 2 and parts[1].startswith("w"):
                releases = mnemonic == "stlxr"
                order = {(RELAXED, False): RELAXED, (ACQUIRE, False): ACQUIRE,
                         (RELAXED, True): RELEASE, (ACQUIRE, True): ACQUIRE_RELEASE}[
                             (load_order, releases)]
                compares = any(m in ("cmp", "cbz", "cbnz") or m.startswith("b.")
                               for m in between)
                kind = "cas" if compares else "swp" if not between else None
                if kind:
                    self.steps.note_read_modify_write(kind, order,
                                                      self.registers.number(parts[1]),
                                                      self.found(order, mnemonic))
        elif self.exclusive is not None:
            self.exclusive[1].append(mnemonic)

    def call(self, operands):
        registers = self.registers
        outline = OUTLINE_ATOMIC.search(operands)
        if outline and outline.group(2) == "4" and outline.group(1) in ("cas", "swp", "ldclr"):
            helper, operation, order = outline.group(0)[1:-1], outline.group(1), outline.group(3)
            # libgcc's helpers take (expected, desired, address) and (value, address).
            stored = registers.number("w1" if operation == "cas" else "w0")
            self.check_helper(helper, operation, order)
            self.steps.note_read_modify_write(operation, order, stored,
                                              self.found(order, f"call of {helper}"))
        elif re.search(r"<[^>]*\bsleep_while_equal\(", operands) and \
                registers.number("w1") == expected.WAITER_WAITING:
            # The futex sleep out of line: sleep_while_equal(word, expected, timeout).
            self.note_load_before_sleep(registers.of("x0"))
        elif "<syscall@plt>" in operands and registers.number("x0") == expected.SYS_FUTEX:
            operation, word = registers.number("w2"), registers.of("x1")
            if operation == expected.FUTEX_WAKE_PRIVATE:
                pass  # a wake hands the kernel an address: no order of ours to check
            elif operation == expected.FUTEX_WAIT_PRIVATE and \
                    registers.number("w3") == expected.WAITER_WAITING:
                self.note_load_before_sleep(word)


    def note_load_before_sleep(self, word):
        """The waiter's look at its word before a sleep on it: the last load from that word
        before the call (an earlier one, such as the relaxed look of a search of the pool for a
        free record, is another step)."""
        looks = [at for loaded_from, at in self.loads if loaded_from == word]
        if looks:
            self.steps.note(expected.ACQUIRE_LOAD, looks[-1])


def check_helper_body(binary, helper, operation, order, body, report):
    """libgcc's out-of-line atomic: its LSE and exclusive-pair paths must both have the order its
    name promises."""
    if body is None:
        report.fault(f"{binary}: {helper} is called but not in the binary")
        return
    mnemonics = [instruction.mnemonic for instruction in body]
    lse = [m for m in mnemonics if LSE_ATOMIC.match(m) and m.startswith(operation)]
    pair = [m for m in mnemonics if EXCLUSIVE_LOADS.match(m) or EXCLUSIVE_STORES.match(m)]
    for mnemonic in lse:
        if lse_order(mnemonic) != order:
            report.fault(f"{binary}: {helper} does its work with {mnemonic}, not "
                         f"{ORDER_WORDS[order]}")
    acquires = order in (ACQUIRE, ACQUIRE_RELEASE)
    releases = order in (RELEASE, ACQUIRE_RELEASE)
    if acquires and "ldaxr" not in pair or releases and "stlxr" not in pair:
        report.fault(f"{binary}: {helper}'s exclusive pair ({pair}) lacks {ORDER_WORDS[order]}")
    if not lse or not pair:
        report.fault(f"{binary}: {helper} is not the helper it is named after: {mnemonics}")


def find_event_steps(binary, functions, address_words, report):
    """Reads every function of `binary` but libgcc's helpers, which are judged where they are
    called, by the order their name promises."""
    bodies = {function.name: function.body for function in functions}
    steps = EventSteps()
    for function in functions:
        if function.name.startswith("__aarch64_"):
            continue
        FunctionReading(function, address_words, steps, lambda helper, operation, order:
                        check_helper_body(binary, helper, operation, order, bodies.get(helper),
                                          report)).read()
    return steps


def judge_event_steps(binary, steps, report):
    for step in expected.STEPS:
        found = steps.found[step]
        if not found:
            report.fault(f"{binary}: no {step.name} found: the check lost it, or the event no "
                         f"longer works this way")
        for function in step.functions:
            if not any(each.function == function for each in found):
                report.fault(f"{binary}: no {step.name} found in {function}: the check lost "
                             f"it, or the event no longer works this way")
        for each in found:
            report.say(f"{binary}: {step.name}, {ORDER_WORDS[each.order]}: {each.where}")
            if each.order not in step.orders:
                report.fault(f"{binary}: {step.name}, {each.where}, is "
                             f"{ORDER_WORDS[each.order]}: it must {step.needs}")
    for unknown in steps.unknown:
        report.fault(f"{binary}: a 32-bit read-modify-write that is none of the event's steps: "
                     f"{unknown}")
