#!/usr/bin/env python3
"""Writes src/action/action_type_rows.inc: the rows of the action type table.

Input on standard input: the design text of the action type table (Markdown),
which holds three tables and one sentence this tool reads:
- the type table, one row per creator: | Id | `Class` | Priority | Heap |
  Subsystem | Role |, where Id is a single id or "A to B" (one creator for
  the range);
- the priority list: | Priority | Ids |, ids as a comma list of single ids
  and "A to B" ranges (the row of priority 20 gives only its count,
  "158 rows: ...");
- the heap sentence "Heap categories in use: 2 (212 ids, ...), 11 (109 ids,
  ...), ... 5 (the stage, 8, and ..., 9) and 4 (the sequence root, 1)."
- the ids without a creator: "These 15 ids have no creator; ...: 7, 61, ...".

Run from the repository root:

    python3 tools/gen_action_table/gen_action_table.py < type_table.md \
        > src/action/action_type_rows.inc

The output is committed; run the tool again only to regenerate it. It checks
what it reads and exits with an error (writing nothing to standard output)
when a check fails:
- 375 rows; the ranges are disjoint and lie in 0..405;
- the ids without a creator are exactly the ids 0..405 that no row covers;
- every id of the priority list has that priority in the type table, every id
  of the type table appears in the priority list (priority 20 by its count);
- the number of ids per heap category is the one the heap sentence states.
"""

import re
import sys

ROW_COUNT = 375
ID_COUNT = 406


def fail(message):
    sys.stderr.write("gen_action_table: " + message + "\n")
    sys.exit(1)


def parse_ids(text):
    """'1, 104, 162 to 169' -> list of ids."""
    ids = []
    text = re.sub(r"\([^()]*\)", "", text)  # remarks such as "(the camera manager)"
    for part in text.split(","):
        part = part.strip()
        if not part:
            continue
        m = re.fullmatch(r"(\d+) to (\d+)", part)
        if m:
            ids.extend(range(int(m.group(1)), int(m.group(2)) + 1))
        elif re.fullmatch(r"\d+", part):
            ids.append(int(part))
        else:
            fail("cannot read id list item %r" % part)
    return ids


def cells(line):
    return [c.strip() for c in line.strip().strip("|").split("|")]


def main():
    text = sys.stdin.read()
    lines = text.splitlines()

    rows = []            # (lowest, highest, class, priority, heap, subsystem)
    priority_list = {}   # priority -> ids (None for the counted row)
    counted = {}         # priority -> count given instead of ids
    for line in lines:
        if not line.startswith("|"):
            continue
        c = cells(line)
        if len(c) == 6 and re.fullmatch(r"\d+( to \d+)?", c[0]):
            m = re.fullmatch(r"`(\w+)`", c[1])
            if not m:
                fail("class cell %r of row %s" % (c[1], c[0]))
            ids = parse_ids(c[0])
            lo, hi = ids[0], ids[-1]
            try:
                priority, heap, subsystem = int(c[2]), int(c[3]), int(c[4])
            except ValueError:
                fail("number cells of row %s" % c[0])
            rows.append((lo, hi, m.group(1), priority, heap, subsystem))
        elif len(c) == 2 and re.fullmatch(r"\d+", c[0]):
            m = re.match(r"(\d+) rows:", c[1])
            if m:
                counted[int(c[0])] = int(m.group(1))
            else:
                priority_list[int(c[0])] = parse_ids(c[1])

    if len(rows) != ROW_COUNT:
        fail("%d rows, expected %d" % (len(rows), ROW_COUNT))

    owner = {}
    for lo, hi, name, priority, heap, subsystem in rows:
        if not (0 <= lo <= hi < ID_COUNT):
            fail("row %d..%d outside 0..%d" % (lo, hi, ID_COUNT - 1))
        for i in range(lo, hi + 1):
            if i in owner:
                fail("id %d in two rows" % i)
            owner[i] = (priority, heap)

    m = re.search(r"These (\d+) ids have no creator;[^:]*: ([\d, ]+)\.", text)
    if not m:
        fail("no list of ids without a creator")
    null_ids = parse_ids(m.group(2))
    if len(null_ids) != int(m.group(1)):
        fail("the null list names %d ids, says %s" % (len(null_ids), m.group(1)))
    uncovered = [i for i in range(ID_COUNT) if i not in owner]
    if sorted(null_ids) != uncovered:
        fail("null ids %s, uncovered ids %s" % (sorted(null_ids), uncovered))

    listed = set()
    for priority, ids in priority_list.items():
        for i in ids:
            if i not in owner:
                fail("priority list names id %d, which has no row" % i)
            if owner[i][0] != priority:
                fail("id %d: priority %d in the list, %d in the table"
                     % (i, priority, owner[i][0]))
            listed.add(i)
    for priority, count in counted.items():
        ids = [i for i in owner if owner[i][0] == priority]
        if len(ids) != count:
            fail("priority %d: %d ids, the list says %d" % (priority, len(ids), count))
        listed.update(ids)
    if listed != set(owner):
        fail("ids missing from the priority list: %s" % sorted(set(owner) - listed))

    m = re.search(r"Heap categories in use: (.*)", text)
    if not m:
        fail("no heap sentence")
    sentence = m.group(1)
    stated = {int(h): int(n) for h, n in re.findall(r"(?:^|, |and )(\d+) \((\d+) ids", sentence)}
    # The categories named by their ids only: "5 (the stage, 8, and ..., 9)".
    for h, inner in re.findall(r"(?:^|, |and )(\d+) \(([^()]*)\)", sentence):
        if int(h) not in stated:
            stated[int(h)] = len(re.findall(r"\b\d+\b", inner))
    actual = {}
    for priority, heap in owner.values():
        actual[heap] = actual.get(heap, 0) + 1
    if stated != actual:
        fail("heap counts %s, the sentence says %s" % (sorted(actual.items()),
                                                       sorted(stated.items())))

    out = sys.stdout
    out.write("// Generated by tools/gen_action_table/gen_action_table.py; do not edit.\n")
    out.write("// {lowest id, highest id, priority, heap category, subsystem, class}\n")
    for lo, hi, name, priority, heap, subsystem in sorted(rows):
        out.write('{%d, %d, %d, %d, %d, "%s"},\n' % (lo, hi, priority, heap, subsystem, name))


if __name__ == "__main__":
    main()
