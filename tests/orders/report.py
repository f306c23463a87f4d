# SPDX-License-Identifier: MIT
"""What the order check found: the faults, the slot accesses and the lines it reports."""

from typing import NamedTuple


class SlotAccess(NamedTuple):
    is_store: bool
    mnemonic: str
    address: int
    function: str  # short name


class Report:
    def __init__(self):
        self.faults = []
        self.lines = []  # what was found, in the order found
        self.accesses = {}  # binary: [SlotAccess]

    def fault(self, text):
        self.faults.append(text)

    def say(self, text):
        self.lines.append(text)

    def note_access(self, binary, access):
        self.accesses.setdefault(binary, []).append(access)

    def stores(self, binary):
        return [access for access in self.accesses.get(binary, []) if access.is_store]

    def loads(self, binary):
        return [access for access in self.accesses.get(binary, []) if not access.is_store]
