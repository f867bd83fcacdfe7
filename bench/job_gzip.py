"""The compressed cases of the update through the window: one release of DLL-like
files (slices of the Wine prefix's own system DLLs, 5 MB each, or one of 512 MB) served with a .gz beside
each file, as `zendral-publish release --gzip` lays it out, and without, by nginx with
gzip_static; the same build updates from each, round by round, which one goes first
alternating. Over a link of 4 MB/s (bench/link.py, between nginx and the files) the
bytes saved should pay for the inflating many times over; on loopback, where the link
costs nothing, inflating should cost little.
"""

import gzip
import os
import shutil

MB = 1024 * 1024
# (label, under files/updates/limited/, which comes over the 4 MB/s link; goal: ratio of
# speeds, compressed over plain; files; bytes each). One large file on loopback: the
# inflating alone, beside the plain download at its fastest.
CASES = [("compressed vs plain, 4 MB/s link", True, 2.5, 6, 5 * MB),
         ("compressed vs plain, loopback", False, 0.8, 6, 5 * MB),
         ("compressed vs plain 512 MB, loopback", False, 1.0, 1, 512 * MB)]
ROUNDS = 3


def names_of(limited, files):
    return [("limited\\" if limited else "") + "pe%02d.dll" % i for i in range(files)]


def size_of(label):
    return next(c[4] for c in CASES if c[0] == label)


def dll_bytes(prefix, size):
    """`size` bytes of the prefix's system DLLs, one after another in name order."""
    folder = os.path.join(prefix, "drive_c", "windows", "system32")
    out = bytearray()
    while len(out) < size:
        for name in sorted(os.listdir(folder)):
            if name.lower().endswith(".dll") and os.path.isfile(os.path.join(folder, name)):
                with open(os.path.join(folder, name), "rb") as f:
                    out += f.read()
                if len(out) >= size:
                    break
    return bytes(out[:size])


def prepare(job, manifest, release_number):
    """Writes both releases of every chosen case; returns {label: names}."""
    chosen = [c for c in CASES if c[0] in job.chosen()]
    if not chosen:
        return {}
    source = dll_bytes(job.args.prefix, 6 * 5 * MB)
    cases = {}
    for label, limited, _, files, file_size in chosen:
        names = names_of(limited, files)
        for which in ("plain", "gzip"):
            release = os.path.join(job.www, job.case_folder(label + " " + which), "files")
            shutil.rmtree(os.path.dirname(release), ignore_errors=True)
            os.makedirs(os.path.join(release, "updates", "limited"))
            with open(os.path.join(release, "version.txt"), "wb") as f:
                f.write(manifest(release_number, names))
            for i, name in enumerate(names):
                path = os.path.join(release, "updates", *name.split("\\"))
                # The DLLs' bytes over and over, each file from its own place in them.
                with open(path, "wb") as f:
                    at, left = (i * file_size) % len(source), file_size
                    while left:
                        piece = source[at:at + left]
                        f.write(piece)
                        left -= len(piece)
                        at = 0
                if which == "gzip":
                    with open(path, "rb") as f, gzip.GzipFile(path + ".gz", "wb", compresslevel=9, mtime=0) as out:
                        shutil.copyfileobj(f, out, 4 * MB)
                    stat = os.stat(path)
                    os.utime(path + ".gz", ns=(stat.st_atime_ns, stat.st_mtime_ns))
        cases[label] = names
    return cases


def wire_bytes(job, label, names):
    """What crosses the wire for the whole release, plain and compressed."""
    release = os.path.join(job.www, job.case_folder(label + " gzip"), "files", "updates")
    paths = [os.path.join(release, *name.split("\\")) for name in names]
    return sum(os.path.getsize(p) for p in paths), sum(os.path.getsize(p + ".gz") for p in paths)


def measure(job, cases, log):
    results = {}
    for label, _, _, _, file_size in CASES:
        if label not in cases:
            continue
        names = cases[label]
        per = {"plain": [], "gzip": [], "wire": wire_bytes(job, label, names)}
        for round_index in range(ROUNDS):
            order = ("plain", "gzip") if round_index % 2 == 0 else ("gzip", "plain")
            for which in order:
                job.serve(label + " " + which)
                per[which].append(job.app_round(label, names, file_size))
            log("bench: %s, round %d: plain %.2f s, compressed %.2f s" % (
                label, round_index + 1, per["plain"][-1]["seconds"], per["gzip"][-1]["seconds"]))
        results[label] = per
    return results


def render(results, fmt, median, paired_ratio):
    rows, details = [], []
    for label, _, goal, files, file_size in CASES:
        if label not in results:
            continue
        per = results[label]
        compressed = [a["seconds"] for a in per["gzip"]]
        plain = [a["seconds"] for a in per["plain"]]
        ratio = paired_ratio(compressed, plain, invert=True)
        what = "%d DLL-like files of %d MB" % (files, file_size // MB) if files > 1 else \
            "one DLL-like file of %d MB" % (file_size // MB)
        rows.append(("update of %s through the window, %s: with .gz files vs without "
                     "(s; ratio of speeds)" % (what, label.split(", ")[1]), fmt(median(compressed)),
                     fmt(median(plain)), fmt(ratio), "≥ %.1f" % goal, None if ratio is None else ratio >= goal))
        plain_bytes, gzip_bytes = per["wire"]
        details.append("| %s | %d | %s | %s | %s | %s | %s / %s |" % (
            label, len(compressed), fmt(median(plain)), fmt(median(compressed)), fmt(ratio),
            fmt(max(a["longest_unanswered"] for a in per["plain"] + per["gzip"])),
            "{:,}".format(plain_bytes), "{:,}".format(gzip_bytes)))
    if details:
        details = ["| update | rounds | without .gz files (s) | with .gz files (s) | compressed vs plain (speed ratio) "
                   "| longest unanswered (s, worst round) | bytes on the wire, plain / compressed |",
                   "|---|---|---|---|---|---|---|"] + details
    return rows, details
