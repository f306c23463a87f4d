# SPDX-License-Identifier: MIT
"""The step table of the Linux backend of the auto-reset event
(src/platform/auto_reset_event_*.cpp), and what the order check expects of its machine code: the
words and values it uses, the steps that carry its orders, where each must be found and the
order each must carry. When the backend changes how it works, this file changes with it:
event_check.py only finds the steps, and event_steps.py holds the backend's source and its model
(verify/event_model.pml) to CALLS, the machine code's steps are rows of CALLS.

A step of the machine code is found by what it does, wherever the compiler put it: a 32-bit
read-modify-write by its kind ("cas", "swp", "ldclr") and the value it stores, as the reading of
the registers tells it (COMPUTED: a value the code works out at run time, which the reading
cannot tell), and by the rows of CALLS its function makes; the last 32-bit load from a word before
a FUTEX_WAIT for WAITER_WAITING on it (or a call of sleep_while_equal) is the waiter's acquire
load; a 32-bit store of RECORD_FREE in a function of the table frees a record. Each step carries
the order its rows ask for (machine_step), and so does whatever the machine code makes of it: a
setter's writes reach the released waiter through the release compare-and-swap and the waiter's
acquire load of its word, or through the exchange that turns the signal on and the acquire that
takes it; the lock's acquire and unlock's release order the list that the lock guards.
Every step must be found at least once in each function listed for it, and a 32-bit
read-modify-write that is none of these fails the check."""

import re
from typing import NamedTuple

# The backend's shared accesses, call by call, in the order of its text (branches and loops read
# straight through): an atomic operation as WORD.OPERATION(VALUE, ORDERS), a futex call as
# futex(WORD, OPERATION), and the calls of the functions that make such accesses, with the word
# a function is handed (which reads `*` inside it). What a thread does under the lock to the
# state the lock guards is no shared access. The model has an inline of each name, whose tagged
# steps and calls are these, in this order.
CALLS = {
    "sleep_while_equal": ("futex(*, FUTEX_WAIT_PRIVATE)",),
    "wake": ("futex(*, FUTEX_WAKE_PRIVATE)",),
    "wake_one": ("call wake(*)",),
    "wake_all": ("call wake(*)",),
    "lock_event": (
        "word.compare_exchange_weak(take ? seen & ~kSignalBit : seen, take ? acquire : release, "
        "relaxed)",
        "word.compare_exchange_weak(seen | kLockedBit | slept, acquire, relaxed)",
        "word.compare_exchange_weak(seen | kSleepersBit, relaxed, relaxed)",
        "call sleep_while_equal(word)", "word.load(relaxed)"),
    "unlock_event": ("word.exchange(kUnlocked, release)", "call wake_all(word)"),
    "take_signal": ("word.fetch_and(~kSignalBit, acquire)",),
    "take_record": ("word.load(relaxed)",
                    "word.compare_exchange_strong(kWaiting, acquire, relaxed)"),
    "free_record": ("word.store(kFree, release)",),
    "drop_abandoned": ("word.load(acquire)", "call free_record"),
    "leave_unreleased": ("word.compare_exchange_strong(kAbandoned, acq_rel, acquire)",
                         "call free_record", "call take_signal"),
    "wait_until": ("call take_signal", "call lock_event", "call take_signal",
                   "call drop_abandoned", "call take_record", "call unlock_event",
                   "call unlock_event", "call leave_unreleased", "word.load(acquire)",
                   "call free_record", "call sleep_while_equal(word)", "call leave_unreleased",
                   "call leave_unreleased"),
    "create_auto_reset_event": (
        "in_use.compare_exchange_strong(true, acquire, relaxed)",
        "word.store(initial_state == InitialState::kSignalled ? kSignalBit : kUnlocked, "
        "relaxed)"),
    "set_event": ("call lock_event", "call drop_abandoned", "word.exchange(kSignalBit, release)",
                  "call wake_all(word)", "call unlock_event",
                  "word.compare_exchange_strong(kReleased, release, acquire)",
                  "call free_record", "call wake_one(word)"),
    "wait_event": ("call wait_until",),
    "wait_event_for": ("call wait_until",),
    "close_event": ("call lock_event", "call drop_abandoned", "word.store(kUnlocked, release)",
                    "in_use.store(false, release)"),
}

# The words' values as the backend names them, which the machine code shows as numbers.
CONSTANTS = {"kWaiting": 0, "kReleased": 1, "kAbandoned": 2, "kFree": 3, "kUnlocked": 0,
             "kLockedBit": 1, "kSleepersBit": 2, "kSignalBit": 4}

# The futex call, on 64-bit Arm Linux.
SYS_FUTEX = 98
FUTEX_WAIT_PRIVATE = 0x80
FUTEX_WAKE_PRIVATE = 0x81

# A waiter's word and the lock word.
WAITER_WAITING = CONSTANTS["kWaiting"]
WAITER_RELEASED = CONSTANTS["kReleased"]
LOCK_UNLOCKED = CONSTANTS["kUnlocked"]
RECORD_FREE = CONSTANTS["kFree"]


class Step(NamedTuple):
    name: str  # as the check reports it
    orders: tuple  # the orders that carry it, as libgcc names them
    needs: str  # what it must carry, in words
    functions: tuple  # it must be found in each of these (short names)
    found_as: tuple = ()  # a read-modify-write's (kind, stored value) pairs
    rows: tuple = ()  # its rows of CALLS


ORDER_NAMES = {"relaxed": set(), "acquire": {"acq"}, "release": {"rel"},
               "acq_rel": {"acq", "rel"}, "seq_cst": {"acq", "rel"}}
MACHINE_ORDER = {frozenset(): "relax", frozenset({"acq"}): "acq", frozenset({"rel"}): "rel",
                 frozenset({"acq", "rel"}): "acq_rel"}
MACHINE_SETS = {"relax": set(), "acq": {"acq"}, "rel": {"rel"}, "acq_rel": {"acq", "rel"}}
ORDER_WORDS = {"relax": "relaxed", "acq": "acquire", "rel": "release",
               "acq_rel": "acquire and release"}
TABLE_ROWS = {row for items in CALLS.values() for row in items}


def machine_step(name, rows, needs, functions, found_as=(), order=None):
    """The step that the order check finds in the machine code as `rows` of CALLS, which must
    all be the table's and ask for one order: what the step must carry is that order (a
    compare-and-swap's success and failure orders together), or a stronger one. `order`: the
    order a row asks for that chooses between orders by its caller, as this step's caller's."""
    needed = set()
    for row in rows:
        if row not in TABLE_ROWS:
            raise ValueError(f"the machine code's {name} is '{row}', which CALLS does not list")
        orders = order.split() if order else [
            word for word in re.findall(r"\w+", row.split("(", 1)[1]) if word in ORDER_NAMES]
        if not orders:
            raise ValueError(f"the machine code's {name} is '{row}', which names no order")
        needed.add(MACHINE_ORDER[frozenset(set().union(*(ORDER_NAMES[o] for o in orders)))])
    if len(needed) != 1:
        raise ValueError(f"the rows of {name} ask for {sorted(needed)}, not one order")
    order = needed.pop()
    accepted = tuple(o for o in ("relax", "acq", "rel", "acq_rel")
                     if MACHINE_SETS[o] >= MACHINE_SETS[order])
    return Step(name, accepted, needs.format(ORDER_WORDS[order]), functions, found_as,
                tuple(rows))


# Where a wait's steps are: g++ keeps the wait out of line, in the anonymous namespace.
WAIT_UNTIL = "platform::(anonymous namespace)::wait_until"
SET_EVENT = "platform::set_event"
# A read-modify-write whose stored value is worked out at run time (from the value seen).
COMPUTED = None

# The reading cannot tell the stored values of the lock's compare-and-swaps, which it works out
# from the value it saw, apart: the one that takes a free lock and the one by which a wait takes
# the signal instead are one step of the machine code, which must acquire.
LOCK = machine_step("lock (or the wait's taking of the signal by it)",
                    ("word.compare_exchange_weak(seen | kLockedBit | slept, acquire, relaxed)",
                     "word.compare_exchange_weak(take ? seen & ~kSignalBit : seen, take ? "
                     "acquire : release, relaxed)"), "{}", (SET_EVENT, WAIT_UNTIL),
                    (("cas", CONSTANTS["kLockedBit"]), ("cas", COMPUTED)), "acquire relaxed")
SIGNAL_LEFT_BY_LOCK = machine_step(
    "compare-and-swap by which a set's lock leaves the signal on",
    ("word.compare_exchange_weak(take ? seen & ~kSignalBit : seen, take ? acquire : release, "
     "relaxed)",), "{}", (SET_EVENT,), (("cas", COMPUTED),), "release relaxed")
SLEEPERS = machine_step("compare-and-swap that marks the lock slept on",
                        ("word.compare_exchange_weak(seen | kSleepersBit, relaxed, relaxed)",),
                        "be {}", (), (("cas", COMPUTED),))
UNLOCK = machine_step("unlock", ("word.exchange(kUnlocked, release)",), "{}",
                      (SET_EVENT, WAIT_UNTIL), (("swp", CONSTANTS["kUnlocked"]),))
SIGNAL_EXCHANGE = machine_step("exchange that unlocks and turns the signal on",
                               ("word.exchange(kSignalBit, release)",), "{}", (SET_EVENT,),
                               (("swp", CONSTANTS["kSignalBit"]),))
TAKE_SIGNAL = machine_step("fetch-and that takes the signal",
                           ("word.fetch_and(~kSignalBit, acquire)",), "{}", (WAIT_UNTIL,),
                           (("ldclr", CONSTANTS["kSignalBit"]),))
RELEASE_CAS = machine_step("compare-and-swap that releases a waiter",
                           ("word.compare_exchange_strong(kReleased, release, acquire)",), "{}",
                           (SET_EVENT,), (("cas", CONSTANTS["kReleased"]),))
TAKE_RECORD = machine_step("compare-and-swap that takes a record",
                           ("word.compare_exchange_strong(kWaiting, acquire, relaxed)",), "{}",
                           (WAIT_UNTIL,), (("cas", CONSTANTS["kWaiting"]),))
ABANDON = machine_step("compare-and-swap that gives a record up",
                       ("word.compare_exchange_strong(kAbandoned, acq_rel, acquire)",), "{}",
                       (WAIT_UNTIL,), (("cas", CONSTANTS["kAbandoned"]),))
FREE_STORE = machine_step("store that frees a record", ("word.store(kFree, release)",),
                          "be a {} store", (WAIT_UNTIL,))
ACQUIRE_LOAD = machine_step("load of a waiter's word before it sleeps", ("word.load(acquire)",),
                            "be an {} load", (WAIT_UNTIL,))

STEPS = (LOCK, SIGNAL_LEFT_BY_LOCK, SLEEPERS, UNLOCK, SIGNAL_EXCHANGE,
         TAKE_SIGNAL, RELEASE_CAS, TAKE_RECORD, ABANDON, FREE_STORE, ACQUIRE_LOAD)


def reachable_rows(function):
    """The rows of CALLS that the backend's function `function` (a short name, namespaces and
    all) makes, itself or through its calls; None when the table has no such function."""
    name = function.rsplit("::", 1)[-1]
    if name not in CALLS:
        return None
    rows, pending = set(), [name]
    while pending:
        for row in CALLS[pending.pop()]:
            callee = re.match(r"call (\w+)", row)
            if callee:
                pending.append(callee.group(1))
            else:
                rows.add(row)
    return rows


def read_modify_write_steps(kind, stored, function):
    """The steps a 32-bit read-modify-write may be: `kind` "cas", "swp" or "ldclr", storing
    `stored` (None when the reading cannot tell), in the function named `function`, among the
    rows it makes when the function is the table's: those that store just that value, or, with
    none, those whose stored value is worked out at run time."""
    reachable = reachable_rows(function)

    def makes(step):
        return reachable is None or bool(reachable & set(step.rows))
    exact = [step for step in STEPS
             if stored is not None and (kind, stored) in step.found_as and makes(step)]
    return exact or [step for step in STEPS if (kind, COMPUTED) in step.found_as and makes(step)]


def read_modify_write_step(kind, stored, order, function=""):
    """The step a 32-bit read-modify-write is: of the steps it may be, the one whose order it
    carries (the one that needs just that order first), or, with none, the first; None when it
    is none of the event's steps."""
    candidates = read_modify_write_steps(kind, stored, function)
    if not candidates:
        return None
    carrying = [step for step in candidates if order in step.orders]
    carrying.sort(key=lambda step: step.orders[0] != order)
    return (carrying or candidates)[0]
