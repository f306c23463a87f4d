# SPDX-License-Identifier: MIT
"""Reads a program through objdump: its functions instruction by instruction, its data objects,
and the words the loader fills with addresses."""

import re
import subprocess
from typing import NamedTuple

# objdump reads a demo in well under a second; a minute means it hangs.
OBJDUMP_TIMEOUT_SECONDS = 60


class Instruction(NamedTuple):
    address: int
    mnemonic: str
    operands: str
    comment: str


class Function(NamedTuple):
    name: str  # demangled, with its parameter list
    body: list  # of Instruction

    @property
    def short_name(self):
        """The name without its parameter list, which can be long."""
        anonymous = "(anonymous namespace)"
        return self.name.replace(anonymous, "\0").split("(")[0].replace("\0", anonymous)


class DataObject(NamedTuple):
    name: str
    start: int
    end: int


def _objdump(objdump, *arguments):
    return subprocess.run([objdump, *arguments], check=True, capture_output=True, text=True,
                          timeout=OBJDUMP_TIMEOUT_SECONDS).stdout


def functions(objdump, binary, comment_marker):
    """The functions of `binary`. Comments start at `comment_marker`: "//" in AArch64's syntax,
    "#" in x86's."""
    text = _objdump(objdump, "-d", "-C", "--no-show-raw-insn", binary)
    found = []
    for line in text.splitlines():
        header = re.match(r"^([0-9a-f]+) <(.+)>:$", line)
        if header:
            found.append(Function(header.group(2), []))
            continue
        instruction = re.match(r"^\s+([0-9a-f]+):\s+(\S+)\s*(.*)$", line)
        if instruction and found:
            operands, _, comment = instruction.group(3).partition(comment_marker)
            found[-1].body.append(Instruction(int(instruction.group(1), 16), instruction.group(2),
                                              operands.strip(), comment.strip()))
    return found


def data_objects(objdump, binary):
    """The program's objects in .data and .bss."""
    table = _objdump(objdump, "-t", "-C", binary)
    objects = []
    for line in table.splitlines():
        match = re.match(r"^([0-9a-f]+) .{6}O (\.bss|\.data)\s+([0-9a-f]+)\s+(.*)$", line)
        if match:
            start = int(match.group(1), 16)
            objects.append(DataObject(match.group(4).strip(), start,
                                      start + int(match.group(3), 16)))
    return objects


def address_words(objdump, binary):
    """{address of a word: the address the loader puts in it}, from the position-independent
    program's relative relocations: its global offset table among them, through which the code
    of one file reaches an object defined in another."""
    records = _objdump(objdump, "-R", binary)
    words = {}
    for line in records.splitlines():
        match = re.match(r"^([0-9a-f]+)\s+R_\w+_RELATIVE\s+\*ABS\*\+0x([0-9a-f]+)$", line)
        if match:
            words[int(match.group(1), 16)] = int(match.group(2), 16)
    return words
