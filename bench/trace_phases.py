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


# The calls whose entry Wine traces (+file, +wininet, +seh): the time from one to the
# next is charged to the first, with whatever untraced work follows it (a flush after
# CreateFileW, the bar and the label after OutputDebugString, our own loops).
CALLS = {"CreateFileW", "DeleteFileW", "GetFileAttributesW", "GetFileAttributesExW", "CreateHardLinkW",
         "MoveFileWithProgressW", "WriteFile", "ReadFile", "HttpSendRequestW", "InternetReadFile", "InternetConnectW",
         "HttpOpenRequestW", "HttpQueryInfoW", "InternetCrackUrlW", "InternetSetOptionW",
         "FindFirstFileExW", "OutputDebugStringA", "ProgressWindowProc"}
SUFFIX = re.compile(r'(\.zupdate-part\.info|\.zupdate-part|\.zupdate-old|\.part\.info|\.part|\.old|zupdate\.journal|'
                    r'zupdate\.done|zupdate\.staging|newversion\.txt|version\.txt|\.dat|\.bin)\\?"')


def call_label(function, text):
    if function == "OutputDebugStringA":
        mark = MARK.search(text)
        return "OutputDebugString (%s)" % (mark.group(1).split()[0] if mark else "?")
    if function in ("HttpQueryInfoW", "InternetSetOptionW", "InternetCrackUrlW"):
        return function
    if text.startswith("returning") or text.startswith("Attribute") or text.startswith("\t"):
        return None
    suffix = SUFFIX.search(text)
    label = function + (" " + suffix.group(1).lstrip("\\") if suffix else "")
    creation = re.search(r"creation (\d)", text)
    if creation:
        label += " (%s)" % {"1": "new", "2": "create always", "3": "existing", "4": "open always"}.get(
            creation.group(1), creation.group(1))
    return label


def calls_by_phase(path, bounds):
    """{phase: {call: [seconds, ...]}} between the given (name, start, end) bounds."""
    charged = collections.defaultdict(lambda: collections.defaultdict(list))
    current = None
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = LINE.match(line)
            if not m or m.group(4) not in CALLS:
                continue
            label = call_label(m.group(4), m.group(5))
            if label is None:
                continue
            t = float(m.group(1))
            if current:
                phase = next((name for name, start, end in bounds if start <= current[0] < end), None)
                if phase:
                    charged[phase][current[1]].append(t - current[0])
            current = (t, label)
    return charged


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
    bounds = []
    if starts:
        bounds.append(("downloads", starts[0], ends[-1]))
    if journal_written and ends:
        bounds.append(("commit, before the journal", ends[-1], journal_written))
    if committed and journal_written:
        bounds.append(("commit, keep and move", journal_written, committed))
    if removed and committed:
        bounds.append(("commit, clean-up", committed, removed))
    charged = calls_by_phase(path, bounds)
    if any(len(calls) > 2 for calls in charged.values()):
        out.append("")
        out.append("Traced calls, each charged with the time to the next traced call (so with the untraced work "
                   "after it), the largest per phase:")
        out.append("")
        out.append("| phase | call | times | s in all | ms each | first tenth, ms each | last tenth, ms each |")
        out.append("|---|---|---|---|---|---|---|")
        for phase, _, _ in bounds:
            calls = charged.get(phase, {})
            for label, times in sorted(calls.items(), key=lambda item: -sum(item[1]))[:8]:
                tenth = max(1, len(times) // 10)
                out.append("| %s | %s | %d | %.2f | %.3f | %.3f | %.3f |" % (
                    phase, label, len(times), sum(times), 1000 * sum(times) / len(times),
                    1000 * sum(times[:tenth]) / tenth, 1000 * sum(times[-tenth:]) / tenth))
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
