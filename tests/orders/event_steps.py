#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Ties the Linux event's model to its code through the step table of event_expectations.py:
reads the backend's shared accesses, call by call in the code's order, from its source, and the
model's steps from the tags on them, and fails unless both are the table's, row for row.

Usage: event_steps.py BACKEND_SOURCE MODEL

The source is read as a release build compiles it (NDEBUG defined, no test points), the model
as its check under C++20's model runs it (VIEWS defined, no seeded fault). In each function, in
the order of the text:
  - an atomic operation `X.op(...)` on a word is `WORD.op(VALUE, ORDERS)`, WORD the name of the
    atomic (a member's name, `lock` of `event.lock`), VALUE what it stores (a compare-and-swap's
    desired value), ORDERS its memory orders;
  - a futex call is `futex(WORD, OPERATION)`;
  - a call of another function of the file that makes such accesses, itself or through its
    calls, is `call NAME`, or `call NAME(WORD)` for a function that is handed the word it works
    on (a word that is a parameter reads `*` inside the function).
In the model, each shared access is an atomic step that holds a tag `/* @ ROW */`, ROW as the
table writes it, and a call of an inline named as a function of the table is that call; the word
a model's inline is handed is EVENT_WORD(e), IN_USE_WORD(e) or RECORD_WORD(r).
Each tag must stand in an atomic step of its own, one tag a step, and the step must carry the
tag's orders (with
VIEWS: an acquire takes on the word's view, a release passes its thread's on, a relaxed access
does neither); so a step moved, added, dropped or weakened in either the code or the model, and
not in the table, fails the check."""

import re
import sys

import event_expectations as expected

ATOMIC_OPERATIONS = ("load", "store", "exchange", "compare_exchange_strong",
                     "compare_exchange_weak", "fetch_add", "fetch_sub", "fetch_or", "fetch_and",
                     "fetch_xor", "wait", "notify_one", "notify_all", "test_and_set", "clear")
ATOMIC_CALL = re.compile(r"(\w+)\s*(?:\.|->)\s*(" + "|".join(ATOMIC_OPERATIONS) + r")\s*\(")
FUTEX_CALL = re.compile(r"\bsyscall\s*\(\s*SYS_futex\s*,")
FUNCTION = re.compile(r"\b(\w+)\s*\(([^;{}()]*(?:\([^;{}()]*\)[^;{}()]*)*)\)\s*"
                      r"(?:const\s*)?(?:noexcept\s*)?(?:->\s*[\w:<>]+\s*)?\{")
NOT_FUNCTIONS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "alignas",
                 "static_assert", "defined"}
MODEL_INLINE = re.compile(r"^inline\s+(\w+)\s*\(([^)]*)\)\s*\{", re.M)
MODEL_WORDS = {"EVENT_WORD": "word", "IN_USE_WORD": "in_use", "RECORD_WORD": "word"}
TAG = re.compile(r"/\*\s*@\s*(.*?)\s*\*/", re.S)
GIVEN = "*"  # a word that the function is handed


class Unreadable(Exception):
    """The reader cannot follow the text: the check fails rather than guess."""


def strip_comments(text, keep_tags=False):
    """The text with its comments blanked out (newlines kept); tags kept when asked."""
    def blank(match):
        kept = match.group(0)
        if keep_tags and kept.startswith("/*") and TAG.fullmatch(kept):
            return kept
        return re.sub(r"[^\n]", " ", kept)
    return re.sub(r"//[^\n]*|/\*.*?\*/|\"(?:\\.|[^\"\\])*\"", blank, text, flags=re.S)


def preprocess(text, defined):
    """The lines of `text` that a preprocessor keeps with the macros in `defined`, the others
    blanked. Only #if, #ifdef, #ifndef, #elif, #else and #endif on defined(...) are followed."""
    kept, stack = [], []  # stack: (this branch taken, some branch taken, enclosing taken)

    def condition(expression):
        expression = re.sub(r"defined\s*\(\s*(\w+)\s*\)|defined\s+(\w+)",
                            lambda m: " 1 " if (m.group(1) or m.group(2)) in defined else " 0 ",
                            expression)
        python = expression.replace("&&", " and ").replace("||", " or ")
        python = re.sub(r"!(?!=)", " not ", python)
        if not re.fullmatch(r"[\s01()]*(?:(?:and|or|not)[\s01()]*)*", python):
            raise Unreadable(f"a condition the reader does not follow: #if {expression.strip()}")
        return bool(eval(python))  # pylint: disable=eval-used  # only 0, 1, and, or, not

    for line in text.split("\n"):
        directive = re.match(r"\s*#\s*(ifdef|ifndef|if|elif|else|endif)\b(.*)", line)
        active = all(taken for taken, _, _ in stack)
        if directive:
            word, rest = directive.group(1), directive.group(2).strip()
            if word in ("ifdef", "ifndef"):
                taken = (rest in defined) == (word == "ifdef")
                stack.append((taken, taken, active))
            elif word == "if":
                taken = condition(rest)
                stack.append((taken, taken, active))
            elif not stack:
                raise Unreadable(f"#{word} without #if")
            elif word == "elif":
                _, any_taken, enclosing = stack.pop()
                taken = not any_taken and condition(rest)
                stack.append((taken, any_taken or taken, enclosing))
            elif word == "else":
                _, any_taken, enclosing = stack.pop()
                stack.append((not any_taken, True, enclosing))
            else:
                stack.pop()
            kept.append("")
        else:
            kept.append(line if active else "")
    if stack:
        raise Unreadable("#if without #endif")
    return "\n".join(kept)


def matching(text, start, opening, closing):
    """The index just after the bracket that closes the one at `start`."""
    depth = 0
    for index in range(start, len(text)):
        if text[index] == opening:
            depth += 1
        elif text[index] == closing:
            depth -= 1
            if depth == 0:
                return index + 1
    raise Unreadable(f"no {closing} closes the {opening} at offset {start}")


def arguments(text, open_paren):
    """The top-level arguments of the call whose '(' is at `open_paren`, and where it ends."""
    end = matching(text, open_paren, "(", ")")
    inner, parts, depth, current = text[open_paren + 1:end - 1], [], 0, ""
    for char in inner:
        if char in "([{<" and not (char == "<" and depth == 0 and current.strip() == ""):
            depth += char in "([{"
        if char in ")]}":
            depth -= 1
        if char == "," and depth == 0:
            parts.append(" ".join(current.split()))
            current = ""
        else:
            current += char
    if current.strip():
        parts.append(" ".join(current.split()))
    return parts, end


def word_of(expression):
    """The atomic an expression names: `event.lock` and `&event.lock` are `lock`."""
    names = re.findall(r"\w+", expression.replace("&", ""))
    if not names:
        raise Unreadable(f"no word in '{expression}'")
    return names[-1]


def orders_of(parts):
    """The arguments that are memory orders, or choose between them, with their prefix off."""
    return [re.sub(r"std::memory_order(_|::)", "", part) for part in parts
            if "std::memory_order" in part]


def source_items(source):
    """{function: (parameters, [item, ...])} for every function of the backend's source."""
    text = preprocess(strip_comments(source), {"NDEBUG"})
    functions, position = {}, 0
    while True:
        match = FUNCTION.search(text, position)
        if not match:
            break
        name = match.group(1)
        if name in NOT_FUNCTIONS:
            position = match.start() + len(name)
            continue
        body_start = match.end() - 1
        body_end = matching(text, body_start, "{", "}")
        parameters = [word_of(p) for p in match.group(2).split(",") if p.strip()
                      and p.strip() != "void"]
        if name in functions:
            raise Unreadable(f"two functions named {name}: the table names a function once")
        functions[name] = (parameters, text[body_start:body_end])
        position = body_end
    raw, given = {}, {}  # given: the index of the parameter a function works on
    for name, (parameters, body) in functions.items():
        found = []
        for match in ATOMIC_CALL.finditer(body):
            word, operation = match.group(1), match.group(2)
            parts, _ = arguments(body, match.end() - 1)
            value = None
            if operation in ("compare_exchange_strong", "compare_exchange_weak"):
                value = parts[1] if len(parts) > 1 else None
            elif operation not in ("load", "wait", "notify_one", "notify_all", "test_and_set",
                                   "clear") and parts:
                value = parts[0]
            if word in parameters:
                given[name] = parameters.index(word)
                word = GIVEN
            shown = ", ".join(([value] if value else []) + orders_of(parts))
            found.append((match.start(), f"{word}.{operation}({shown})"))
        for match in FUTEX_CALL.finditer(body):
            parts, _ = arguments(body, match.start() + match.group(0).index("("))
            if len(parts) < 3:
                raise Unreadable(f"a futex call in {name} the reader does not follow")
            word = word_of(parts[1])
            if word in parameters:
                given[name] = parameters.index(word)
                word = GIVEN
            found.append((match.start(), f"futex({word}, {parts[2]})"))
        raw[name] = (body, found)
    return resolve_calls(raw, given, lambda caller, callee, argument: word_of(argument),
                         {name: parameters for name, (parameters, _) in functions.items()})


def resolve_calls(raw, given, word_of_argument, parameters_of=None):
    """Adds to each function's items its calls of functions that make shared accesses (through
    calls of their own, too), and drops the functions that make none. `raw`: {name: (body,
    [(offset, item)])}; `given`: {name: index of the parameter with the word it works on};
    `parameters_of`: {name: its parameters' names}, whose words a call hands on as `*`."""
    parameters_of = parameters_of or {}
    makes = {name for name, (_, found) in raw.items() if found}
    # A function that hands a word it is handed on to one that works on it works on it too.
    changed = True
    while changed:
        changed = False
        for name, (body, _) in raw.items():
            for callee, index in list(given.items()):
                for match in re.finditer(rf"(?<![\w.>]){callee}\s*\(", body):
                    parts, _ = arguments(body, match.end() - 1)
                    handed = parameters_of.get(name, [])
                    if name not in given and len(parts) > index and \
                            parts[index].replace("&", "").strip() in handed:
                        given[name] = handed.index(parts[index].replace("&", "").strip())
                        changed = True
    changed = True
    while changed:
        changed = False
        for name, (body, _) in raw.items():
            if name not in makes and any(re.search(rf"(?<![\w.>]){callee}\s*\(", body)
                                         for callee in makes if callee != name):
                makes.add(name)
                changed = True
    items = {}
    for name in makes:
        body, found = raw[name]
        found = list(found)
        for callee in makes - {name}:
            for match in re.finditer(rf"(?<![\w.>]){callee}\s*\(", body):
                if callee in given:
                    parts, _ = arguments(body, match.end() - 1)
                    if len(parts) <= given[callee]:
                        raise Unreadable(f"{name} calls {callee} without the word it works on")
                    argument = parts[given[callee]]
                    word = (GIVEN if argument.replace("&", "").strip() in
                            parameters_of.get(name, []) else
                            word_of_argument(name, callee, argument))
                    found.append((match.start(), f"call {callee}({word})"))
                else:
                    found.append((match.start(), f"call {callee}"))
        items[name] = [item for _, item in sorted(found)]
    return items


def model_items(model):
    """{inline: [item, ...]} of the model, and the faults found in how its steps are tagged."""
    text = preprocess(strip_comments(model, keep_tags=True), {"VIEWS"})
    faults = []
    raw, given, parameters_of = {}, {}, {}
    for match in MODEL_INLINE.finditer(text):
        name = match.group(1)
        parameters = [p.strip() for p in match.group(2).split(",") if p.strip()]
        parameters_of[name] = parameters
        body_start = match.end() - 1
        body = text[body_start:matching(text, body_start, "{", "}")]
        found = []
        for tag in TAG.finditer(body):
            row = " ".join(tag.group(1).split())
            step = enclosing_atomic(body, tag.start())
            if step is None:
                faults.append(f"model: {name}: '{row}' is not in an atomic step of its own")
                continue
            if len(TAG.findall(step)) != 1:
                faults.append(f"model: {name}: '{row}' shares its step with another access")
            faults.extend(f"model: {name}: {fault}" for fault in order_faults(row, step))
            word = re.match(r"(?:futex\()?(\w+)", row)
            if word and word.group(1) in parameters:
                given[name] = parameters.index(word.group(1))
                row = row[:word.start(1)] + GIVEN + row[word.end(1):]
            found.append((tag.start(), row))
        if name in raw:
            faults.append(f"model: two inlines named {name}")
        raw[name] = (strip_comments(body), found)
    return resolve_calls(raw, given, model_word, parameters_of), faults


def model_word(caller, callee, argument):
    """The word a model's inline hands another: LOCK_WORD(e) is the lock word."""
    word = re.match(r"(\w+)\s*\(", argument)
    if not word or word.group(1) not in MODEL_WORDS:
        raise Unreadable(f"model: {caller} hands {callee} '{argument}', not one of "
                         f"{sorted(MODEL_WORDS)}")
    return MODEL_WORDS[word.group(1)]


def expand_helpers(items, functions):
    """The model's items with each call of an inline that is no function of the code (a step
    written once for several places) replaced by that inline's items."""
    def expanded(name, seen):
        if name in seen:
            raise Unreadable(f"model: {name} calls itself")
        result = []
        for item in items[name]:
            callee = re.match(r"call (\w+)", item)
            if callee and callee.group(1) not in functions:
                result.extend(expanded(callee.group(1), seen | {name}))
            else:
                result.append(item)
        return result
    return {name: expanded(name, set()) for name in items if name in functions}


def enclosing_atomic(body, offset):
    """The text of the innermost `atomic { ... }` around `offset`, or None."""
    best = None
    for match in re.finditer(r"\batomic\s*\{", body[:offset]):
        end = matching(body, match.end() - 1, "{", "}")
        if end > offset:
            best = body[match.start():end]
    return best


def order_faults(row, step):
    """The tag's orders against what its step does under VIEWS."""
    orders = re.findall(r"\b(relaxed|acquire|release|acq_rel|seq_cst)\b", row)
    if not orders:
        return []
    first = orders[0]
    acquires = "take_on_word(" in step
    releases = "give_to_word(" in step or any(
        arguments(step, match.end() - 1)[0][-1] != "false"
        for match in re.finditer(r"\bstore_to_word\s*\(", step))
    faults = []
    if first in ("acquire", "acq_rel", "seq_cst") and not acquires:
        faults.append(f"'{row}' is tagged {first}, but its step takes on nothing")
    if first in ("release", "acq_rel", "seq_cst") and not releases:
        faults.append(f"'{row}' is tagged {first}, but its step passes nothing on")
    if first == "relaxed" and (acquires or releases):
        faults.append(f"'{row}' is tagged relaxed, but its step orders more")
    return faults


def constant_faults(what, source):
    """The word values the machine code is read with, against the backend's constants."""
    found = {name: int(value, 0) for name, value in re.findall(
        r"constexpr\s+std::uint32_t\s+(k\w+)\s*=\s*(\w+)\s*;", strip_comments(source))}
    return [f"{what}: {name} is {found.get(name, 'not defined')}, the table reads it as {value}"
            for name, value in expected.CONSTANTS.items() if found.get(name) != value]


def compare(what, found, table):
    """The faults of `found` ({function: [item]}) against the table."""
    faults = []
    for name in sorted(set(found) | set(table)):
        mine, theirs = found.get(name), table.get(name)
        if mine is None:
            faults.append(f"{what}: no {name}, which the table lists: {list(theirs)}")
        elif theirs is None:
            faults.append(f"{what}: {name} makes shared accesses the table does not list: "
                          f"{mine}")
        elif list(mine) != list(theirs):
            faults.append(f"{what}: {name} makes {mine}; the table has {list(theirs)}")
    return faults


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__.split("Usage: ")[1].split("\n")[0])
    source_path, model_path = sys.argv[1:]
    with open(source_path, encoding="utf-8") as file:
        source = file.read()
    with open(model_path, encoding="utf-8") as file:
        model = file.read()
    try:
        faults = constant_faults(source_path, source)
        faults += compare(source_path, source_items(source), expected.CALLS)
        steps, tagging = model_items(model)
        steps = expand_helpers(steps, set(expected.CALLS))
        faults += tagging + compare(model_path, steps, expected.CALLS)
    except Unreadable as unreadable:
        faults = [f"cannot read: {unreadable}"]
    for name in expected.CALLS:
        print(f"{name}: {', '.join(expected.CALLS[name])}")
    for fault in faults:
        print(f"FAIL: {fault}", file=sys.stderr)
    if faults:
        return 1
    print(f"ok: the code and the model make the table's {sum(map(len, expected.CALLS.values()))} "
          f"steps, call by call, in its order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
