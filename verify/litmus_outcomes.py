#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Compares, for every litmus test of litmus.pml, every outcome the model of memory_model.pml
reaches with every outcome C++20's axioms allow.

The axioms are those of RC11 for relaxed, release and acquire atomics, with C++20's release
sequences (a release store followed by the chain of read-modify-writes that read from it; no
plain store continues one), and with RC11's ban on load buffering (program order and
reads-from acyclic), which the model has too. For each test, every execution is enumerated: a
store for each load and read-modify-write to read from, an order of the stores to each
location; an execution counts when it is consistent:
  - happens-before (program order, the initial stores, and synchronises-with: an acquire that
    reads from a release sequence) is acyclic, and no event happens before one it is coherence-
    before (hb ; eco irreflexive, eco the closure of reads-from, modification order and
    from-read);
  - a read-modify-write reads the store just before its own in modification order;
  - program order and reads-from are acyclic.
An outcome is the values the loads and read-modify-writes returned and the last store to each
location. The model's outcomes come from the verifier itself: with EVERY_OUTCOME each end state
fails, the verifier leaves a trail to each, and Spin's replay of each trail prints its outcome.

The tests are read from litmus.pml itself (the threads of each `#ifdef NAME` block), so that the
two sides check the same programs; each runs relaxed and, where it marks orders, with RA.

Usage: verify/litmus_outcomes.py [SPIN] [CC]. Exit status 0 when every test's two sets are the
same, 1 when one differs or a verifier gives no full answer.
"""

import concurrent.futures
import itertools
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
LOCATIONS = ("X", "Y", "Z")
REGISTERS = ("r1", "r2", "r3", "r4")
STEP_TIME_LIMIT = 120  # seconds for one translation, compilation, verification or replay

STATEMENT = re.compile(r"(store|load|fetch_add|fetch_or|exchange)\(([^()]*)\)")
RESULT = re.compile(r"^ \* Result: (.*) \*/$")
ANSWER = re.compile(r"(relaxed|RA|SC) (allowed|forbidden|rc11)$")
OPERATIONS = {
    "fetch_add": lambda old, operand: old + operand,
    "fetch_or": lambda old, operand: old | operand,
    "exchange": lambda old, operand: operand,
}


class Test:
    """One test of litmus.pml: its threads ([thread: [(operation, arguments)]]), its outcome
    (the C expression of OUTCOME) and its answers ({form: answer}) from its Result line."""

    def __init__(self):
        self.program = None  # the first line of its comment: the threads, split by ||
        self.threads = []
        self.outcome = None
        self.answers = {}

    def marks_orders(self):
        return any(token in ("REL", "ACQ") for thread in self.threads for _, arguments in thread
                   for token in arguments)


def read_tests(path):
    """The tests of litmus.pml, {name: Test}, each checked to be whole: threads, an outcome and
    an answer for each of its forms (relaxed, SC, and RA where it marks orders)."""
    tests = {}
    name = None
    for line in open(path, encoding="utf-8"):
        guard = re.match(r"#ifdef (\w+)$", line.strip())
        result = RESULT.match(line.rstrip("\n"))
        outcome = re.match(r"#define OUTCOME (.*)$", line.strip())
        if guard and guard.group(1) not in ("RA", "EVERY_OUTCOME", "SC"):
            name = guard.group(1)
            tests[name] = Test()
        elif line.startswith("#endif"):
            name = None
        elif name and tests[name].program is None and line.startswith("/* "):
            tests[name].program = line[3:].strip()
        elif name and line.startswith("proctype"):
            tests[name].threads.append([
                (kind, [argument.strip() for argument in arguments.split(",")])
                for kind, arguments in STATEMENT.findall(line)
            ])
        elif name and outcome:
            tests[name].outcome = outcome.group(1)
        elif name and result:
            for answer in result.group(1).split(", "):
                matched = ANSWER.match(answer)
                if not matched or matched.group(1) in tests[name].answers:
                    raise SystemExit("litmus_outcomes.py: %s: cannot read its Result line" % name)
                tests[name].answers[matched.group(1)] = matched.group(2)
    for name, test in tests.items():
        forms = {"relaxed", "SC"} | ({"RA"} if test.marks_orders() else set())
        if not test.threads or not test.outcome or set(test.answers) != forms:
            raise SystemExit("litmus_outcomes.py: %s: wants its threads, its OUTCOME and an "
                             "answer for each of %s" % (name, ", ".join(sorted(forms))))
    if not tests:
        raise SystemExit("litmus_outcomes.py: cannot read the tests of " + path)
    return tests


def outcome_holds(expression, outcome):
    """Whether OUTCOME's C expression holds for an outcome (r1..r4, then final x, y, z)."""
    python = expression.replace("&&", " and ").replace("||", " or ")
    python = re.sub(r"!(?!=)", " not ", python)
    python = re.sub(r"final\(([XYZ])\)", r"final_\1", python)
    names = dict(zip(REGISTERS, outcome[:len(REGISTERS)]))
    names.update(("final_" + loc, value)
                 for loc, value in zip(LOCATIONS, outcome[len(REGISTERS):]))
    return bool(eval(python, {"__builtins__": {}}, names))  # pylint: disable=eval-used


def order(token, ra):
    if token in ("REL", "ACQ"):
        return ra
    if token in ("RLX", "false"):
        return False
    if token == "true":
        return True
    raise SystemExit("litmus_outcomes.py: unknown order " + token)


def events_of(threads, ra):
    """Events as dictionaries, the initial stores first, and program order as pairs."""
    events = [dict(kind="W", loc=loc, value=0, release=False, acquire=False)
              for loc in LOCATIONS]
    program_order = []
    for thread in threads:
        previous = None
        for kind, arguments in thread:
            if kind == "store":
                event = dict(kind="W", loc=arguments[1], value=int(arguments[2]),
                             release=order(arguments[3], ra), acquire=False)
            elif kind == "load":
                event = dict(kind="R", loc=arguments[1], register=arguments[3],
                             acquire=order(arguments[2], ra), release=False)
            else:
                event = dict(kind="U", loc=arguments[1], operand=int(arguments[2]),
                             register=arguments[3], acquire=order(arguments[4], ra),
                             release=order(arguments[5], ra), operation=OPERATIONS[kind])
            events.append(event)
            if previous is not None:
                program_order.append((previous, len(events) - 1))
            previous = len(events) - 1
    return events, program_order


def closure(relation, size):
    result = [row[:] for row in relation]
    for middle in range(size):
        for first in range(size):
            if result[first][middle]:
                row, through = result[first], result[middle]
                for last in range(size):
                    if through[last]:
                        row[last] = True
    return result


def empty(size):
    return [[False] * size for _ in range(size)]


def axiomatic_outcomes(threads, ra):
    events, program_order = events_of(threads, ra)
    size = len(events)
    initial = len(LOCATIONS)
    writes = [index for index, event in enumerate(events) if event["kind"] in "WU"]
    reads = [index for index, event in enumerate(events) if event["kind"] in "RU"]
    sequenced = empty(size)
    for first, second in program_order:
        sequenced[first][second] = True
    sequenced = closure(sequenced, size)
    base = [row[:] for row in sequenced]  # the initial stores happen before everything
    for first in range(initial):
        for second in range(initial, size):
            base[first][second] = True
    sources = [[w for w in writes if events[w]["loc"] == events[r]["loc"] and w != r]
               for r in reads]
    orders = [[list(p) for p in itertools.permutations(
        [w for w in writes if w >= initial and events[w]["loc"] == loc])] for loc in LOCATIONS]
    outcomes = set()
    for choice in itertools.product(*sources):
        read_from = dict(zip(reads, choice))
        porf = [row[:] for row in sequenced]
        for read, write in read_from.items():
            porf[write][read] = True
        if any(closure(porf, size)[index][index] for index in range(size)):
            continue
        value = {w: events[w]["value"] for w in writes if events[w]["kind"] == "W"}
        returned = {}
        for _ in range(size):  # porf is acyclic: values settle within size rounds
            for read in reads:
                if read_from[read] in value:
                    returned[read] = value[read_from[read]]
                    if events[read]["kind"] == "U":
                        value[read] = events[read]["operation"](returned[read],
                                                                events[read]["operand"])
        for per_location in itertools.product(*orders):
            modification = empty(size)
            chains = {}
            for loc_index, chain in enumerate(per_location):
                chain = [loc_index] + chain
                chains[LOCATIONS[loc_index]] = chain
                for a, b in itertools.combinations(chain, 2):
                    modification[a][b] = True
            if any(not modification[read_from[u]][u] or any(
                    modification[read_from[u]][w] and modification[w][u] for w in writes)
                   for u in reads if events[u]["kind"] == "U"):
                continue
            sequence = empty(size)  # release sequences: the head, then reads-from ; rmw
            for w in writes:
                sequence[w][w] = True
            grown = True
            while grown:
                grown = False
                for head in writes:
                    for u in reads:
                        if events[u]["kind"] == "U" and not sequence[head][u] \
                                and sequence[head][read_from[u]]:
                            sequence[head][u] = grown = True
            happens = [row[:] for row in base]
            for head in writes:
                if events[head]["release"]:
                    for read in reads:
                        if events[read]["acquire"] and sequence[head][read_from[read]]:
                            happens[head][read] = True
            happens = closure(happens, size)
            coherence = [row[:] for row in modification]
            for read, write in read_from.items():
                coherence[write][read] = True
                for later in range(size):
                    if modification[write][later] and later != read:
                        coherence[read][later] = True
            coherence = closure(coherence, size)
            if any(happens[a][a] or any(happens[a][b] and coherence[b][a] for b in range(size))
                   for a in range(size)):
                continue
            registers = {events[read]["register"]: returned[read] for read in reads}
            outcomes.add(tuple(registers.get(name, 0) for name in REGISTERS) + tuple(
                value.get(chains[loc][-1], 0) for loc in LOCATIONS))
    return outcomes


def interleaved_outcomes(threads):
    """The outcomes of every interleaving of the threads' operations, each at once on one
    memory: sequential consistency."""
    outcomes = set()

    def step(positions, memory, registers):
        ended = True
        for index, thread in enumerate(threads):
            if positions[index] == len(thread):
                continue
            ended = False
            kind, arguments = thread[positions[index]]
            loc = arguments[1]
            memory_after, registers_after = dict(memory), dict(registers)
            if kind == "store":
                memory_after[loc] = int(arguments[2])
            elif kind == "load":
                registers_after[arguments[3]] = memory[loc]
            else:
                registers_after[arguments[3]] = memory[loc]
                memory_after[loc] = OPERATIONS[kind](memory[loc], int(arguments[2]))
            step(positions[:index] + (positions[index] + 1,) + positions[index + 1:],
                 memory_after, registers_after)
        if ended:
            outcomes.add(tuple(registers.get(name, 0) for name in REGISTERS) +
                         tuple(memory[loc] for loc in LOCATIONS))

    step((0,) * len(threads), {loc: 0 for loc in LOCATIONS}, {})
    return outcomes


def run(arguments, directory):
    return subprocess.run(arguments, cwd=directory, capture_output=True, text=True,
                          timeout=STEP_TIME_LIMIT, check=False)


def model_outcomes(spin, cc, name, form, scratch):
    """The model's outcomes, or a string saying why there is no full answer."""
    defines = ["-D" + name, "-DEVERY_OUTCOME"] + {"relaxed": [], "RA": ["-DRA"],
                                                  "SC": ["-DSC"]}[form]
    directory = os.path.join(scratch, name + "-" + form)
    os.mkdir(directory)
    # Spin looks for a trail beside the model it is given: the model is copied in.
    for model in ("litmus.pml", "memory_model.pml"):
        shutil.copy(os.path.join(HERE, model), directory)
    try:
        translated = run([spin, "-a"] + defines + ["litmus.pml"], directory)
        if translated.returncode != 0:
            return "spin cannot translate it: " + translated.stdout + translated.stderr
        compiled = run([cc, "-O0", "-w", "-DSAFETY", "-DNOREDUCE", "-o", "pan", "pan.c"],
                       directory)
        if compiled.returncode != 0:
            return "the verifier does not compile: " + compiled.stderr
        verified = run(["./pan", "-e", "-c0", "-m100000", "-w18"], directory)
    except subprocess.TimeoutExpired:
        return "stopped after %d s" % STEP_TIME_LIMIT
    summaries = re.findall(r"^State-vector \d+ byte, depth reached \d+, errors: (\d+)$",
                           verified.stdout, re.MULTILINE)
    summary = re.search(r"^State-vector \d+ byte, depth reached \d+, errors: (\d+)$",
                        verified.stdout, re.MULTILINE)
    whole = all(len(re.findall(line, verified.stdout, re.MULTILINE)) == 1 for line in (
        r"^\(Spin Version ", r"^Full statespace search for:$", r"^ +\d+ states, stored",
        r"^ +\d+ transitions \(= stored\+matched\)$", r"^pan: elapsed time "))
    if verified.returncode != 0 or len(summaries) != 1 or not whole or "Search not completed" \
            in verified.stdout or "search depth too small" in verified.stdout:
        return "the verifier gave no full answer: " + verified.stdout[-2000:]
    trails = sorted(f for f in os.listdir(directory) if f.endswith(".trail"))
    if int(summary.group(1)) == 0 or len(trails) != int(summary.group(1)):
        return "%s errors but %d trails" % (summary.group(1), len(trails))
    outcomes = set()
    for number in range(1, len(trails) + 1):
        try:
            replay = run([spin, "-t%d" % number] + defines + ["litmus.pml"], directory)
        except subprocess.TimeoutExpired:
            return "the replay of trail %d stopped after %d s" % (number, STEP_TIME_LIMIT)
        printed = re.findall(r"^\s*outcome((?: -?\d+){7})$", replay.stdout, re.MULTILINE)
        if replay.returncode != 0 or len(printed) != 1:
            return "the replay of trail %d printed no outcome: %s" % (number, replay.stdout)
        outcomes.add(tuple(int(v) for v in printed[0].split()))
    return outcomes


def show(outcome):
    return " ".join("%s=%d" % pair for pair in zip(REGISTERS + LOCATIONS, outcome))


def main():
    spin = sys.argv[1] if len(sys.argv) > 1 else "spin"
    cc = sys.argv[2] if len(sys.argv) > 2 else "cc"
    tests = read_tests(os.path.join(HERE, "litmus.pml"))
    text = open(os.path.join(HERE, "litmus.pml"), encoding="utf-8").read()
    forms = [(name, form) for name, test in tests.items() for form in ("relaxed", "RA", "SC")
             if form in test.answers]
    if "EVERY_OUTCOME" not in text:
        raise SystemExit("litmus_outcomes.py: litmus.pml has no EVERY_OUTCOME mode")
    status = 0
    with tempfile.TemporaryDirectory() as scratch, \
            concurrent.futures.ThreadPoolExecutor(len(os.sched_getaffinity(0))) as pool:
        answers = [pool.submit(model_outcomes, spin, cc, name, form, scratch)
                   for name, form in forms]
        for (name, form), answer in zip(forms, answers):
            test = tests[name]
            what = "litmus %s, %s" % (name, {"relaxed": "relaxed", "RA": "release/acquire",
                                             "SC": "under SC"}[form])
            if form == "SC":
                allowed = interleaved_outcomes(test.threads)
                axioms = "every interleaving gives"
            else:
                allowed = axiomatic_outcomes(test.threads, form == "RA")
                axioms = "the axioms allow"
            # The answer on the Result line, checked against the axioms' own outcomes.
            holds = any(outcome_holds(test.outcome, outcome) for outcome in allowed)
            expected = test.answers[form]
            if holds != (expected == "allowed"):
                print("FAIL: %s: its Result line says %s, but %s %s" % (
                    what, expected, axioms,
                    "an outcome where it holds" if holds else "none where it holds"))
                status = 1
            reached = answer.result()
            if isinstance(reached, str):
                print("FAIL: %s: %s" % (what, reached))
                status = 1
            elif reached == allowed:
                print("ok: %s: %s; the model reaches exactly the %d outcome%s %s"
                      % (what, expected, len(allowed), "" if len(allowed) == 1 else "s", axioms))
            else:
                print("FAIL: %s: the model and the axioms differ" % what)
                for outcome in sorted(reached - allowed):
                    print("    reached, but not allowed: " + show(outcome))
                for outcome in sorted(allowed - reached):
                    print("    allowed, but not reached: " + show(outcome))
                status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
