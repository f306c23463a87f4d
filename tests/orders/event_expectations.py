# SPDX-License-Identifier: MIT
"""What the order check expects of the Linux backend of the auto-reset event
(src/platform/auto_reset_event_*.cpp): the words and values it uses, the steps that carry its
orders, where each must be found and the order each must carry. When the backend changes how it
works, this file changes with it; event_check.py only finds the steps.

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

from typing import NamedTuple

# The futex call, on 64-bit Arm Linux.
SYS_FUTEX = 98
FUTEX_WAIT_PRIVATE = 0x80
FUTEX_WAKE_PRIVATE = 0x81

# A waiter's word (kWaiting, kReleased) and the lock word (kUnlocked, kLockedWithSleepers).
WAITER_WAITING = 0
WAITER_RELEASED = 1
LOCK_UNLOCKED = 0
LOCK_CONTENDED = 2


class Step(NamedTuple):
    name: str  # as the check reports it
    orders: tuple  # the orders that carry it, as libgcc names them
    needs: str  # what it must carry, in words
    functions: tuple  # it must be found in each of these (short names)


LOCK = Step("lock", ("acq", "acq_rel"), "acquire",
            ("platform::set_event", "platform::wait_event"))
UNLOCK = Step("unlock", ("rel", "acq_rel"), "release",
              ("platform::set_event", "platform::wait_event"))
RELEASE_STORE = Step("store of \"released\" to a waiter's word", ("rel", "acq_rel"),
                     "be a release store", ("platform::set_event",))
ACQUIRE_LOAD = Step("load of a waiter's word before it sleeps", ("acq", "acq_rel"),
                    "be an acquire load", ("platform::wait_event",))

STEPS = (LOCK, UNLOCK, RELEASE_STORE, ACQUIRE_LOAD)


def read_modify_write_step(kind, stored):
    """The step a 32-bit read-modify-write is: `kind` "cas" or "swp", storing `stored` (None when
    not known). None when it is none of the event's steps."""
    if kind == "cas" or (kind == "swp" and stored == LOCK_CONTENDED):
        return LOCK
    if kind == "swp" and stored == LOCK_UNLOCKED:
        return UNLOCK
    return None
