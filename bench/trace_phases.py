"""Reads a Wine trace of one update (WINEDEBUG=+timestamp,+seh[,...]; Wine 8 traces
OutputDebugString on its seh channel) and tells
where the time went: the phases between the utility's own step marks ("zupdate: ..."
lines of its debug output), the cost per file in each, how that cost changes from the
first files to the last (a cost that grows with the files done is quadratic in all),
and the transitions between consecutive trace lines that took the most time in all.

    python3 bench/trace_phases.py TRACE.log [SECONDS_OPEN_TO_BOX]
"""

import collections
import re
import sys

LINE = re.compile(r"^(\d+\.\d+):(?:[0-9a-f]+:)+?(trace|warn|fixme|err):(\w+):(\S+)\s?(.*)$")
MARK = re.compile(r'zupdate: ([^"\\]*)')


def read(path):
    """[(seconds, kind, text)]: kind is the utility's step (its first word) for its own
    marks, else the traced function's name."""
    events = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = LINE.match(line)
            if not m:
                continue
            seconds = float(m.group(1))  # Wine stamps seconds, to the millisecond
            mark = MARK.search(line) if m.group(4) == "OutputDebugStringA" else None
            if mark:
                text = mark.group(1).strip()
                kind = "zupdate:" + (" ".join(text.split()[:2]) if text.startswith("journal") else text.split()[0])
                events.append((seconds, kind, text))
            elif m.group(3) != "seh":
                events.append((seconds, m.group(4), m.group(5)[:120]))
    return events


def stats(values):
    if not values:
        return "–"
    values = list(values)
    tenth = max(1, len(values) // 10)
    first, last = values[:tenth], values[-tenth:]
    return "%d × %.2f ms = %.2f s (first tenth %.2f ms each, last tenth %.2f ms each)" % (
        len(values), 1000 * sum(values) / len(values), sum(values), 1000 * sum(first) / len(first),
        1000 * sum(last) / len(last))


def summarize(path, total=None):
    events = read(path)
    marks = [(t, k, x) for t, k, x in events if k.startswith("zupdate:")]
    if not marks:
        return "no step marks in %s\n" % path
    out = []
    starts = [t for t, k, x in marks if k == "zupdate:download" and "/files/updates/" in x]
    ends = [t for t, k, x in marks if k == "zupdate:downloaded"][-len(starts):] if starts else []
    first = marks[0][0]

    def at(kind):
        found = [t for t, k, _ in marks if k == kind]
        return found[-1] if found else None

    journal_written, committed, removed = at("zupdate:journal written"), at("zupdate:committed"), \
        at("zupdate:journal removed")
    phases = []
    if starts:
        phases.append(("from the first mark (manifest request) to the first file's request", starts[0] - first))
        phases.append(("downloads: first file's request to the last file written", ends[-1] - starts[0]))
    if journal_written and ends:
        phases.append(("commit, before the journal: existence, replaceability and flush of each file, the journal",
                       journal_written - ends[-1]))
    if committed and journal_written:
        phases.append(("commit: keep the previous version (hard link) and move each file in, the done mark",
                       committed - journal_written))
    if removed and committed:
        phases.append(("commit, clean-up: remove the kept versions and part records, the journal", removed - committed))
    last = marks[-1][0]
    if total is not None:
        phases.append(("after the last mark to the final box (the walk removing kept parts, the labels, the box),"
                       " with the start before the first mark", total - (last - first)))
    out.append("| phase | s |\n|---|---|")
    for what, seconds in phases:
        out.append("| %s | %.2f |" % (what, seconds))
    out.append("")
    if starts:
        within = [e - s for s, e in zip(starts, ends)]
        between = [s - e for e, s in zip(ends, starts[1:])]
        out.append("- per file, request sent to file written (WinINet, the part record, the writes, the bar): "
                   + stats(within))
        out.append("- per file, file written to the next request (the next entry, its path checks, the staging "
                   "path, the label, opening the request, reading its part record): " + stats(between))
    # Each commit step's mark follows its work: the time since the mark before it.
    for kind, label in (("zupdate:kept", "hard link to keep the previous version (since the previous mark)"),
                        ("zupdate:moved", "move into place (since the hard link's mark)")):
        times = [t - p for (p, _, _), (t, k, _) in zip(marks, marks[1:]) if k == kind]
        if times:
            out.append("- commit, %s: %s" % (label, stats(times)))
    # The transitions between consecutive trace lines that took the most time in all.
    spent = collections.defaultdict(float)
    count = collections.Counter()
    for (t0, k0, _), (t1, k1, _) in zip(events, events[1:]):
        spent[(k0, k1)] += t1 - t0
        count[(k0, k1)] += 1
    out.append("")
    out.append("| from trace line | to the next | times | s in all | ms each |\n|---|---|---|---|---|")
    for (k0, k1), seconds in sorted(spent.items(), key=lambda item: -item[1])[:12]:
        n = count[(k0, k1)]
        out.append("| %s | %s | %d | %.2f | %.3f |" % (k0, k1, n, seconds, 1000 * seconds / n))
    return "\n".join(out) + "\n"


if __name__ == "__main__":
    print(summarize(sys.argv[1], float(sys.argv[2]) if len(sys.argv) > 2 else None))
