#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Calibration by construction: litmus tests generated over whole families of shapes, and the
hand-written tests of litmus.pml, run in batches on litmus_machine.pml, each test's whole
outcome set compared with the set C++20's axioms allow.

The families (see FAMILIES): two or three threads of one to three accesses each, over two or
three locations, every access a relaxed or acquire load, a relaxed or release store, or a
fetch_add or exchange that is relaxed, acquire, release or both; and the same shapes over one
or two words (as event_model.pml uses them: read at their newest value, changed by
read-modify-writes and plain stores) mixed with one or two locations. Each store and exchange of
a test writes a value of its own, so that an outcome names the stores it read.

The axioms are RC11's for relaxed, release and acquire atomics with C++20's release sequences
(the head and the chain of read-modify-writes that read from it), and RC11's ban on load
buffering, as litmus_outcomes.py states them. Words are locations with one more rule: there is
an order of all accesses of each word, in which each read of it reads the last store before it
and its stores are in modification order, and program order, reads-from and these orders
together are acyclic (the word is read at its newest value in a run of the threads' steps).
Under SC the outcome sets are those of every interleaving.

Subcommands (run_models.sh drives them):
  batch SELECTION FORM MODEL EXPECTED [...]  writes each batch model and the axioms' outcome
      sets
  compare EXPECTED REPORT NONCE [FAULT [CATCHER]]  prints "calibrated", "departs: ..." or
      "broken: ..." for the outcome lines of a verifier's report
SELECTION is litmus (litmus.pml's tests), quick (a fixed, seeded selection of the families) or
sweep (a larger one); FORM is C++20 or SC.
"""

import itertools
import json
import os
import random
import re
import sys

import litmus_outcomes

HERE = os.path.dirname(os.path.abspath(__file__))
NLOC, NTHR, NWORD, MAXOPS = 3, 4, 2, 3
NSLOT = NTHR * MAXOPS
LOAD, STORE, RMW, WORD_LOAD, WORD_STORE, WORD_RMW = 1, 2, 3, 4, 5, 6
RMW_ADD, RMW_OR, RMW_EXCHANGE = 0, 2, 4
ADDEND = 16
SEEDS = {"quick": (20261231, 100), "sweep": (7, 1500)}
# Families: (name, threads, accesses per thread, locations, words).
FAMILIES = [("locations", (2, 3), (1, 3), (2, 3), 0), ("words", (2, 3), (1, 3), (1, 2), (1, 2))]
MAX_ACCESSES = 7  # accesses in all, and
MAX_WRITES = 4  # stores and read-modify-writes to one location or word: keeps the axioms fast


class Op:
    """One access: kind, target (a location or a word), value (or addend), rmw kind, orders."""

    def __init__(self, kind, target, value=0, rmw=RMW_ADD, acquire=False, release=False):
        self.kind, self.target, self.value, self.rmw = kind, target, value, rmw
        self.acquire, self.release = acquire, release

    def on_word(self):
        return self.kind in (WORD_LOAD, WORD_STORE, WORD_RMW)

    def reads(self):
        return self.kind in (LOAD, RMW, WORD_LOAD, WORD_RMW)

    def writes(self):
        return self.kind in (STORE, RMW, WORD_STORE, WORD_RMW)

    def is_rmw(self):
        return self.kind in (RMW, WORD_RMW)

    def show(self):
        place = "w%d" % self.target if self.on_word() else "xyz"[self.target]
        orders = "/".join(o for o, on in (("acq", self.acquire), ("rel", self.release)) if on)
        orders = " (%s)" % orders if orders else ""
        if self.kind in (LOAD, WORD_LOAD):
            return "r=%s%s" % (place, orders)
        if self.kind in (STORE, WORD_STORE):
            return "%s=%d%s" % (place, self.value, orders)
        name = {RMW_ADD: "fetch_add", RMW_OR: "fetch_or", RMW_EXCHANGE: "exchange"}[self.rmw]
        return "r=%s(%s,%d)%s" % (name, place, self.value, orders)


def show(threads):
    return " || ".join("; ".join(op.show() for op in thread) for thread in threads)


def apply(rmw, old, value):
    if rmw == RMW_ADD:
        return (old + value) % 256
    if rmw == RMW_OR:
        return old | value
    return value


# ---- The axioms ----

def closure(rows):
    rows = rows[:]
    for middle in range(len(rows)):
        bit = 1 << middle
        through = rows[middle]
        for first, row in enumerate(rows):
            if row & bit:
                rows[first] = row | through
        through = rows[middle]
    return rows


def acyclic(rows):
    return not any(row >> index & 1 for index, row in enumerate(closure(rows)))


def merges(sequences):
    """Every interleaving of the sequences, each kept in its order."""
    sequences = [s for s in sequences if s]
    if not sequences:
        yield []
        return
    for index, sequence in enumerate(sequences):
        rest = sequences[:index] + [sequence[1:]] + sequences[index + 1:]
        for tail in merges(rest):
            yield [sequence[0]] + tail


def axiomatic_outcomes(threads):
    """Every outcome (the 12 slots' registers, the final value of each location and word) of a
    consistent execution."""
    # Events: the initial stores (locations, then words), then the threads' accesses.
    events = [Op(STORE, loc) for loc in range(NLOC)] + [Op(WORD_STORE, w) for w in range(NWORD)]
    slot_of = {}
    program_order = []
    for t, thread in enumerate(threads):
        previous = None
        for i, op in enumerate(thread):
            events.append(op)
            slot_of[len(events) - 1] = t * MAXOPS + i
            if previous is not None:
                program_order.append((previous, len(events) - 1))
            previous = len(events) - 1
    size = len(events)
    initial = NLOC + NWORD
    everything = (1 << size) - 1
    sequenced = [0] * size
    for a, b in program_order:
        sequenced[a] |= 1 << b
    sequenced = closure(sequenced)
    base = sequenced[:]
    for first in range(initial):
        base[first] |= everything & ~((1 << initial) - 1)

    def key(index):
        op = events[index]
        return ("w" if op.on_word() else "l", op.target)

    loc_reads = [e for e in range(initial, size) if events[e].reads() and not events[e].on_word()]
    loc_writes = {}
    for e in range(size):
        if events[e].writes():
            loc_writes.setdefault(key(e), []).append(e)
    sources = [[w for w in loc_writes[key(r)] if w != r] for r in loc_reads]
    mo_choices = []
    for loc in range(NLOC):
        writes = [w for w in loc_writes.get(("l", loc), []) if w >= initial]
        mo_choices.append([[loc] + list(p) for p in itertools.permutations(writes)])
    wo_choices = []
    for w in range(NWORD):
        per_thread = []
        for t in range(len(threads)):
            per_thread.append([e for e in range(initial, size) if slot_of[e] // MAXOPS == t
                               and events[e].on_word() and events[e].target == w])
        wo_choices.append([[NLOC + w] + m for m in merges(per_thread)])
    outcomes = set()
    for rf_choice in itertools.product(*sources):
        read_from = dict(zip(loc_reads, rf_choice))
        for wo in itertools.product(*wo_choices):
            rf = dict(read_from)
            order_rows = sequenced[:]
            word_mo = []
            for chain in wo:
                last = chain[0]
                for a, b in zip(chain, chain[1:]):
                    order_rows[a] |= 1 << b
                for e in chain[1:]:
                    if events[e].reads():
                        rf[e] = last
                    if events[e].writes():
                        last = e
                word_mo.append([e for e in chain if events[e].writes()])
            for r, w in rf.items():
                order_rows[w] |= 1 << r
            if not acyclic(order_rows):
                continue
            # Values: in a topological order of program order, reads-from and the words' orders.
            value = {}
            returned = {}
            rows = closure(order_rows)
            for e in sorted(range(size), key=lambda e: bin(_column(rows, e, size)).count("1")):
                op = events[e]
                if op.reads():
                    returned[e] = value[rf[e]]
                if op.writes():
                    value[e] = apply(op.rmw, returned[e], op.value) if op.is_rmw() else (
                        op.value if e >= initial else 0)
            for loc_mo in itertools.product(*mo_choices):
                chains = list(loc_mo) + word_mo
                modification = [0] * size
                immediately = {}
                for chain in chains:
                    for index, a in enumerate(chain):
                        for b in chain[index + 1:]:
                            modification[a] |= 1 << b
                        if index + 1 < len(chain):
                            immediately[chain[index + 1]] = a
                # A read-modify-write reads the store just before its own.
                if any(events[u].is_rmw() and immediately.get(u) != rf[u] for u in rf):
                    continue
                sequence = [1 << w for w in range(size)]  # release sequences by head
                grown = True
                while grown:
                    grown = False
                    for head in range(size):
                        for u in rf:
                            if events[u].is_rmw() and not sequence[head] >> u & 1 and \
                                    sequence[head] >> rf[u] & 1:
                                sequence[head] |= 1 << u
                                grown = True
                happens = base[:]
                for head in range(size):
                    if events[head].writes() and events[head].release:
                        for r in rf:
                            if events[r].acquire and sequence[head] >> rf[r] & 1:
                                happens[head] |= 1 << r
                happens = closure(happens)
                coherence = modification[:]
                for r, w in rf.items():
                    coherence[w] |= 1 << r
                    coherence[r] |= modification[w] & ~(1 << r)
                coherence = closure(coherence)
                if any(happens[a] >> a & 1 or happens[a] & _column(coherence, a, size)
                       for a in range(size)):
                    continue
                registers = [0] * NSLOT
                for e, v in returned.items():
                    registers[slot_of[e]] = v
                finals = [value[chain[-1]] for chain in chains]
                outcomes.add(tuple(registers + finals))
    return outcomes


def _column(rows, target, size):
    """The events b with rows[b] holding target, as a bit set."""
    return sum(1 << b for b in range(size) if rows[b] >> target & 1)


def interleaved_outcomes(threads):
    outcomes = set()

    def step(positions, memory, registers):
        ended = True
        for t, thread in enumerate(threads):
            if positions[t] == len(thread):
                continue
            ended = False
            op = thread[positions[t]]
            place = ("w" if op.on_word() else "l", op.target)
            memory_after, registers_after = dict(memory), list(registers)
            if op.reads():
                registers_after[t * MAXOPS + positions[t]] = memory[place]
            if op.writes():
                memory_after[place] = apply(op.rmw, memory[place], op.value) if op.is_rmw() \
                    else op.value
            step(positions[:t] + (positions[t] + 1,) + positions[t + 1:], memory_after,
                 registers_after)
        if ended:
            outcomes.add(tuple(registers) + tuple(memory[("l", l)] for l in range(NLOC)) +
                         tuple(memory[("w", w)] for w in range(NWORD)))

    memory = {("l", l): 0 for l in range(NLOC)}
    memory.update({("w", w): 0 for w in range(NWORD)})
    step((0,) * len(threads), memory, [0] * NSLOT)
    return outcomes


# ---- The tests ----

def hand_written():
    """litmus.pml's tests in each of their forms, as machine programs: [(name, threads,
    registers, outcome expression, answer)] with registers {"r1": slot, ...}."""
    tests = litmus_outcomes.read_tests(os.path.join(HERE, "litmus.pml"))
    made = []
    for name, test in tests.items():
        for form in ("relaxed", "RA"):
            if form not in test.answers:
                continue
            threads, registers = [], {}
            for t, thread in enumerate(test.threads):
                ops = []
                for i, (kind, arguments) in enumerate(thread):
                    order = lambda token: litmus_outcomes.order(token, form == "RA")
                    target = "XYZ".index(arguments[1])
                    if kind == "store":
                        ops.append(Op(STORE, target, int(arguments[2]),
                                      release=order(arguments[3])))
                    elif kind == "load":
                        ops.append(Op(LOAD, target, acquire=order(arguments[2])))
                        registers[arguments[3]] = t * MAXOPS + i
                    else:
                        rmw = {"fetch_add": RMW_ADD, "fetch_or": RMW_OR,
                               "exchange": RMW_EXCHANGE}[kind]
                        ops.append(Op(RMW, target, int(arguments[2]), rmw,
                                      order(arguments[4]), order(arguments[5])))
                        registers[arguments[3]] = t * MAXOPS + i
                threads.append(ops)
            made.append(("%s %s" % (name, form) if form == "RA" else name, threads, registers,
                         test.outcome, test.answers[form]))
    return made


ORDERS = ((False, False), (True, False), (False, True), (True, True))


def flag_writes(target, on_word, value):
    """Every way to write a flag: a relaxed or release store, a fetch_add or exchange of every
    order."""
    shift = WORD_LOAD - LOAD if on_word else 0
    yield Op(STORE + shift, target, value)
    yield Op(STORE + shift, target, value, release=True)
    for rmw, operand in ((RMW_ADD, ADDEND), (RMW_EXCHANGE, value)):
        for acquire, release in ORDERS:
            yield Op(RMW + shift, target, operand, rmw, acquire, release)


def flag_reads(target, on_word):
    """Every way to read a flag: a relaxed or acquire load, a fetch_add or exchange of every
    order."""
    shift = WORD_LOAD - LOAD if on_word else 0
    yield Op(LOAD + shift, target)
    yield Op(LOAD + shift, target, acquire=True)
    for rmw, operand in ((RMW_ADD, ADDEND), (RMW_EXCHANGE, 7)):
        for acquire, release in ORDERS:
            yield Op(RMW + shift, target, operand, rmw, acquire, release)


def message_passing():
    """The message-passing family, whole: a writer stores the data and writes a flag (a location
    or a word) in every way; a middle thread does nothing, writes the flag in every way, stores
    to the data location (a store that may be placed before the writer's), or both; a reader
    reads the flag in every way and then the data. The data is at the first or the last
    location, so that each is moved and passed on."""
    for data, flag, on_word in ((0, 1, False), (2, 0, False), (0, 0, True), (2, 1, True)):
        for write in flag_writes(flag, on_word, 1):
            middles = [[]] + [[op] for op in flag_writes(flag, on_word, 2)] + \
                [[Op(STORE, data, 2)]] + \
                [[Op(STORE, data, 2), op] for op in flag_writes(flag, on_word, 2)]
            for middle in middles:
                for read in flag_reads(flag, on_word):
                    threads = [[Op(STORE, data, 1), write]]
                    if middle:
                        threads.append(middle)
                    threads.append([read, Op(LOAD, data)])
                    yield threads


def generated(selection):
    """The seeded selection of the families: [(name, threads)]."""
    seed, count = SEEDS[selection]
    chooser = random.Random(seed)
    passing = list(message_passing())
    made = [("message passing %d" % index, passing[index])
            for index in sorted(chooser.sample(range(len(passing)), count))]
    while len(made) < 2 * count:
        family, thread_counts, op_counts, loc_counts, word_counts = FAMILIES[len(made) % 2]
        nthreads = chooser.randint(*thread_counts)
        nlocs = chooser.randint(*loc_counts)
        nwords = chooser.randint(*word_counts) if word_counts else 0
        lengths = [chooser.randint(*op_counts) for _ in range(nthreads)]
        if sum(lengths) > MAX_ACCESSES:
            continue
        values = {}
        threads = []
        for length in lengths:
            ops = []
            for _ in range(length):
                on_word = nwords and chooser.random() < 0.5
                target = chooser.randrange(nwords if on_word else nlocs)
                shape = chooser.choice(("load", "store", "fetch_add", "exchange"))
                acquire = chooser.random() < 0.5 and shape != "store"
                release = chooser.random() < 0.5 and shape != "load"
                if shape in ("store", "exchange"):
                    values[(on_word, target)] = values.get((on_word, target), 0) + 1
                    value = values[(on_word, target)]
                else:
                    value = ADDEND
                kind = {"load": LOAD, "store": STORE}.get(shape, RMW)
                if on_word:
                    kind += WORD_LOAD - LOAD
                ops.append(Op(kind, target, value,
                              RMW_EXCHANGE if shape == "exchange" else RMW_ADD, acquire,
                              release))
            threads.append(ops)
        targets = [(op.on_word(), op.target) for thread in threads for op in thread
                   if op.writes()]
        if any(targets.count(target) > MAX_WRITES for target in targets):
            continue
        made.append(("%s %d" % (family, len(made)), threads))
    return made


def batch(selection, form, model, expected):
    """Writes the batch of SELECTION's tests, 4096 at most (litmus: those of litmus.pml;
    NAME,...: those of litmus.pml so named, as "MP RA"; quick or sweep: the generated
    families'), and their outcome sets under FORM (C++20 or SC)."""
    if selection not in SEEDS:
        chosen = selection.split(",") if selection != "litmus" else None
        tests = [(name, threads, registers, outcome, answer)
                 for name, threads, registers, outcome, answer in hand_written()
                 if (form == "C++20" or not name.endswith(" RA")) and
                 (chosen is None or name in chosen)]
        if not tests or chosen and len(tests) != len(chosen):
            raise SystemExit("litmus_families.py: no tests %s in litmus.pml" % selection)
        if form == "SC":
            tests = [(name, threads, registers, outcome, litmus_outcomes.read_tests(
                os.path.join(HERE, "litmus.pml"))[name].answers["SC"])
                     for name, threads, registers, outcome, _ in tests]
    else:
        tests = [(name, threads, None, None, None) for name, threads in generated(selection)]
    most = max(sum(op.writes() and not op.on_word() and op.target == loc
                   for thread in threads for op in thread)
               for _, threads, _, _, _ in tests for loc in range(NLOC))
    assert len(tests) <= 4096, "litmus_machine.pml picks one of 4096 tests at most"
    table, lengths, records = [], [], []
    for name, threads, registers, outcome, answer in tests:
        assert len(threads) <= NTHR and all(len(thread) <= MAXOPS for thread in threads), name
        row = [0] * (NSLOT * 6)
        for t, thread in enumerate(threads):
            for i, op in enumerate(thread):
                row[(t * MAXOPS + i) * 6:(t * MAXOPS + i + 1) * 6] = [
                    op.kind, op.target, op.value, op.rmw, int(op.acquire), int(op.release)]
        table.append(row)
        lengths.append([len(t) for t in threads] + [0] * (NTHR - len(threads)))
        allowed = interleaved_outcomes(threads) if form == "SC" else \
            axiomatic_outcomes(threads)
        records.append(dict(name=name, program=show(threads), registers=registers,
                            outcome=outcome, answer=answer, allowed=sorted(allowed)))
    # The table goes to the verifier's compiler (-include MODEL.h): Spin bounds the text of a
    # c_code block, and a sweep's table is longer.
    with open(model, "w", encoding="utf-8") as out:
        out.write("/* SPDX-License-Identifier: MIT */\n")
        out.write("/* A batch of %d litmus tests (%s, %s), written by litmus_families.py; its\n"
                  " * table is %s. */\n" % (len(tests), selection, form,
                                            os.path.basename(model)[:-4] + ".h"))
        out.write("#define NTESTS %d\n#define NMSG %d\n" % (len(tests), most + 1))
        out.write('#include "%s"\n' % os.path.join(HERE, "litmus_machine.pml"))
    with open(model[:-4] + ".h", "w", encoding="utf-8") as out:
        out.write("/* SPDX-License-Identifier: MIT */\n")
        out.write("static const unsigned char litmus_table[%d][%d] = {\n"
                  % (len(tests), NSLOT * 6))
        out.write(",\n".join("    {%s}" % ", ".join(map(str, row)) for row in table))
        out.write("};\nstatic const unsigned char litmus_lengths[%d][%d] = {\n"
                  % (len(tests), NTHR))
        out.write(",\n".join("    {%s}" % ", ".join(map(str, row)) for row in lengths))
        out.write("};\n")
    with open(expected, "w", encoding="utf-8") as out:
        json.dump(dict(selection=selection, form=form, tests=records), out)
    return 0


OUTCOME_LINE = re.compile(r"^outcome (\d+) (\d+): ((?:\d+ ){11}\d+): (\d+ \d+ \d+): (\d+ \d+)$")


def holds(expression, registers, outcome):
    values = {name: outcome[slot] for name, slot in registers.items()}
    for name in litmus_outcomes.REGISTERS:
        values.setdefault(name, 0)
    finals = outcome[NSLOT:NSLOT + NLOC]
    return litmus_outcomes.outcome_holds(expression, tuple(
        values[name] for name in litmus_outcomes.REGISTERS) + tuple(finals))


def compare(expected, report, nonce, fault=None, catcher=None):
    """The verdict on one report: every test's outcome set against the axioms'."""
    with open(expected, encoding="utf-8") as source:
        wanted = json.load(source)
    tests = wanted["tests"]
    reached = [set() for _ in tests]
    for line in open(report, encoding="utf-8", errors="replace"):
        line = line.rstrip("\n")
        if not line.startswith("outcome "):
            continue
        matched = OUTCOME_LINE.match(line)
        if not matched:
            return "broken: an outcome line it cannot read: " + line[:200]
        if matched.group(1) != nonce:
            return "broken: an outcome line of another run (%s, not %s)" % (
                matched.group(1), nonce)
        index = int(matched.group(2))
        if index >= len(tests):
            return "broken: an outcome of test %d of %d" % (index, len(tests))
        reached[index].add(tuple(int(v) for v in " ".join(matched.group(3, 4, 5)).split()))
    differing = [index for index, test in enumerate(tests)
                 if reached[index] != set(map(tuple, test["allowed"]))]
    if any(not outcomes for outcomes in reached):
        missing = sum(1 for outcomes in reached if not outcomes)
        if not fault or len(differing) == len(tests):
            return "broken: %d of %d tests printed no outcome" % (missing, len(tests))
    # Each hand-written test's Result line against the axioms' own set.
    for test in tests:
        if test["outcome"] is not None:
            allowed = any(holds(test["outcome"], test["registers"], o) for o in test["allowed"])
            if allowed != (test["answer"] == "allowed"):
                return "broken: litmus %s: its Result line says %s, the axioms %s it" % (
                    test["name"], test["answer"], "allow" if allowed else "forbid")
    if not fault:
        if not differing:
            return "calibrated: %d tests, each reaching exactly the outcomes the axioms allow" \
                % len(tests)
        lines = []
        for index in differing[:5]:
            test = tests[index]
            allowed = set(map(tuple, test["allowed"]))
            lines.append("%s: %s: reached, not allowed: %s; allowed, not reached: %s" % (
                test["name"], test["program"], sorted(reached[index] - allowed)[:3],
                sorted(allowed - reached[index])[:3]))
        return "departs: %d tests differ: %s" % (len(differing), " | ".join(lines))
    if catcher == "GENERATED":
        caught = [tests[i]["name"] for i in differing if tests[i]["outcome"] is None]
        if caught:
            return "departs: %d generated tests differ, first %s: %s" % (
                len(caught), caught[0], tests[[t["name"] for t in tests].index(caught[0])][
                    "program"])
        return "calibrated: no generated test differs"
    turned = []
    for one in catcher.split(","):
        name, want = one.strip().rsplit(" ", 1)
        names = [test["name"] for test in tests]
        if name not in names or want not in ("reached", "never"):
            return "broken: no test %s in the batch" % name
        test = tests[names.index(name)]
        seen = any(holds(test["outcome"], test["registers"], o)
                   for o in reached[names.index(name)])
        if seen != (want == "reached"):
            return "calibrated: litmus %s: the outcome %s" % (
                name, "reached" if seen else "not reached")
        turned.append("litmus %s: the outcome %s" % (name, "reached" if seen else "never reached"))
    return "departs: " + ", ".join(turned)


def main():
    arguments = sys.argv[1:]
    if arguments[:1] == ["batch"] and len(arguments) > 1 and len(arguments) % 4 == 1:
        for index in range(1, len(arguments), 4):
            batch(*arguments[index:index + 4])
        return 0
    if arguments[:1] == ["compare"] and 4 <= len(arguments) <= 6:
        print(compare(*arguments[1:]))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
