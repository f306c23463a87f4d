# SPDX-License-Identifier: MIT
"""The step table of the Linux backend of the auto-reset event
(src/platform/auto_reset_event_*.cpp), and what the order check expects of its machine code: the
words and values it uses, the steps that carry its orders, where each must be found and the
order each must carry. When the backend changes how it works, this file changes with it:
event_check.py only finds the steps, and event_steps.py holds the backend's source and its model
(verify/event_model.pml) to CALLS, the machine code's steps are rows of CALLS.

A step is found by what it does to which word, wherever the compiler put it:
  - "lock": a 32-bit compare-and-swap (the free lock taken), or a swap that stores
    LOCK_CONTENDED (the lock taken by a thread that sleeps on it): a read-modify-write that must
    acquire, so that the holder sees what the thread that unlocked last wrote;
  - "unlock": a 32-bit swap that stores LOCK_UNLOCKED: a read-modify-write that must release;
  - "release store": a 32-bit store of WAITER_RELEASED to a word that a FUTEX_WAKE is later given
    in the same function: a set releasing a listed waiter; it must be a release store, or the
    released thread may not see what the setter wrote before its set;
  - "acquire load": a 32-bit load from a word that a FUTEX_WAIT for WAITER_WAITING is later given
    in the same function: a waiter looking at its word before it sleeps; it must be an acquire
    load, or it may return from its wait without seeing what the setter wrote.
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
    "wake_one": ("futex(*, FUTEX_WAKE_PRIVATE)",),
    "lock_event": ("lock.compare_exchange_strong(kLocked, acquire, relaxed)",
                   "lock.exchange(kLockedWithSleepers, acquire)",
                   "call sleep_while_equal(lock)"),
    "lock_event_to_leave": ("call lock_event", "call lock_event"),
    "unlock_event": ("lock.exchange(kUnlocked, release)", "call wake_one(lock)"),
    "await_release": ("word.load(acquire)", "call sleep_while_equal(word)"),
    "leave_unreleased": ("call lock_event_to_leave", "call unlock_event", "call await_release"),
    "wait_until": ("call lock_event", "call unlock_event", "call unlock_event",
                   "call leave_unreleased", "word.load(acquire)", "call sleep_while_equal(word)",
                   "call leave_unreleased", "call leave_unreleased"),
    "create_auto_reset_event": ("in_use.compare_exchange_strong(true, acquire, relaxed)",
                                "lock.store(kUnlocked, relaxed)"),
    "set_event": ("call lock_event", "call unlock_event", "word.store(kReleased, release)",
                  "call wake_one(word)"),
    "wait_event": ("call wait_until",),
    "wait_event_for": ("call wait_until",),
    "close_event": ("in_use.store(false, release)",),
}

# The words' values as the backend names them, which the machine code shows as numbers.
CONSTANTS = {"kWaiting": 0, "kReleased": 1, "kUnlocked": 0, "kLocked": 1,
             "kLockedWithSleepers": 2}

# The futex call, on 64-bit Arm Linux.
SYS_FUTEX = 98
FUTEX_WAIT_PRIVATE = 0x80
FUTEX_WAKE_PRIVATE = 0x81

# A waiter's word and the lock word.
WAITER_WAITING = CONSTANTS["kWaiting"]
WAITER_RELEASED = CONSTANTS["kReleased"]
LOCK_UNLOCKED = CONSTANTS["kUnlocked"]
LOCK_CONTENDED = CONSTANTS["kLockedWithSleepers"]


class Step(NamedTuple):
    name: str  # as the check reports it
    orders: tuple  # the orders that carry it, as libgcc names them
    needs: str  # what it must carry, in words
    functions: tuple  # it must be found in each of these (short names)


# The order a row of CALLS names first (a compare-and-swap's on success), as the machine code
# may carry it.
MACHINE_ORDERS = {"acquire": (("acq", "acq_rel"), "acquire"),
                  "release": (("rel", "acq_rel"), "release")}


def machine_step(name, rows, needs, functions):
    """The step that the order check finds in the machine code as `rows` of CALLS, which must
    all be the table's and ask for one order: the orders the step must carry are theirs."""
    table_rows = {row for items in CALLS.values() for row in items}
    firsts = set()
    for row in rows:
        if row not in table_rows:
            raise ValueError(f"the machine code's {name} is '{row}', which CALLS does not list")
        orders = [word for word in re.findall(r"\w+", row.split("(", 1)[1])
                  if word in ("relaxed", "acquire", "release", "acq_rel", "seq_cst")]
        firsts.add(orders[0] if orders else None)
    if len(firsts) != 1 or next(iter(firsts)) not in MACHINE_ORDERS:
        raise ValueError(f"the rows of {name} ask for {sorted(map(str, firsts))}, not one order")
    orders, word = MACHINE_ORDERS[next(iter(firsts))]
    return Step(name, orders, needs.format(word), functions)


LOCK = machine_step("lock", ("lock.compare_exchange_strong(kLocked, acquire, relaxed)",
                             "lock.exchange(kLockedWithSleepers, acquire)"), "{}",
                    ("platform::set_event", "platform::wait_event"))
UNLOCK = machine_step("unlock", ("lock.exchange(kUnlocked, release)",), "{}",
                      ("platform::set_event", "platform::wait_event"))
RELEASE_STORE = machine_step("store of \"released\" to a waiter's word",
                             ("word.store(kReleased, release)",), "be a {} store",
                             ("platform::set_event",))
ACQUIRE_LOAD = machine_step("load of a waiter's word before it sleeps", ("word.load(acquire)",),
                            "be an {} load", ("platform::wait_event",))

STEPS = (LOCK, UNLOCK, RELEASE_STORE, ACQUIRE_LOAD)


def read_modify_write_step(kind, stored):
    """The step a 32-bit read-modify-write is: `kind` "cas" or "swp", storing `stored` (None when
    not known). None when it is none of the event's steps."""
    if kind == "cas" or (kind == "swp" and stored == LOCK_CONTENDED):
        return LOCK
    if kind == "swp" and stored == LOCK_UNLOCKED:
        return UNLOCK
    return None
