"""The patch-release cases of the update through the window: a release of DLL-like files
(slices of the Wine prefix's own system DLLs, 4 MB each), changed in a few places as a
patch release changes a program, laid out by `zendral-publish release --gzip
--deltas-from` with the installed files as the earlier release. The same build updates
the installed files by the deltas and, from the same tree without its delta index, by
the compressed whole files, round by round, which one goes first alternating. Over the
4 MB/s link the bytes saved should make the update at least ten times faster; on
loopback, where they cost nothing, no slower.
"""

import hashlib
import os
import shutil
import subprocess

MB = 1024 * 1024
FILES, FILE_SIZE = 4, 4 * MB
# (label, under files/updates/limited/, which comes over the 4 MB/s link; goal: ratio of
# speeds, by deltas over by compressed whole files)
CASES = [("deltas vs compressed, 4 MB/s link", True, 10.0), ("deltas vs compressed, loopback", False, 1.0)]
ROUNDS = 3
INSTALLED_RELEASE, SERVER_RELEASE = "5.0", "6.0"


def names_of(limited):
    return [("limited\\" if limited else "") + "pe%02d.dll" % i for i in range(FILES)]


def patched(old, seed):
    """A patch release's version: a few functions changed in place, one grown a little."""
    new = bytearray(old)
    for k in range(5):
        at = (seed * 7919 + k * 811_123) % (len(new) - 64)
        new[at:at + 24] = hashlib.sha256(b"%d %d" % (seed, k)).digest()[:24]
    at = len(new) // 3
    new[at:at] = hashlib.sha256(b"grown %d" % seed).digest() * 40
    return bytes(new)


def local(folder, name):
    return os.path.join(folder, *name.split("\\"))


def manifest(release, names):
    lines = [release, "Zendral %s" % release]
    for name in names:
        lines += [name, release]
    lines += ["end", "0"]
    return "".join(line + "\r\n" for line in lines).encode("ascii")


def prepare(job, dll_bytes):
    """Lays out both releases of every chosen case; returns {label: (names, old, new)}."""
    chosen = [c for c in CASES if c[0] in job.chosen()]
    if not chosen:
        return {}
    if not job.args.publish:
        raise job.Error("the patch-release cases need zendral-publish, which did not build")
    source = dll_bytes(job.args.prefix, FILES * FILE_SIZE)
    cases = {}
    for label, limited, _ in chosen:
        names = names_of(limited)
        old = {name: source[i * FILE_SIZE:(i + 1) * FILE_SIZE] for i, name in enumerate(names)}
        new = {name: patched(old[name], i + 1) for i, name in enumerate(names)}
        base = os.path.join(job.root, "delta-" + ("limited" if limited else "loopback"))
        shutil.rmtree(base, ignore_errors=True)
        for which, files in (("installed", old), ("product", new)):
            for name, data in files.items():
                os.makedirs(os.path.dirname(local(os.path.join(base, which), name)), exist_ok=True)
                with open(local(os.path.join(base, which), name), "wb") as f:
                    f.write(data)
        deltas = os.path.join(job.www, job.case_folder(label + " deltas"))
        whole = os.path.join(job.www, job.case_folder(label + " whole"))
        shutil.rmtree(deltas, ignore_errors=True)
        shutil.rmtree(whole, ignore_errors=True)
        subprocess.run([job.args.publish, "release", "--product", os.path.join(base, "product"), "--out", deltas,
                        "--release", SERVER_RELEASE, "--gzip", "--deltas-from", os.path.join(base, "installed")],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The same release without its index: earlier builds, and this one, fetch it whole.
        shutil.copytree(deltas, whole)
        os.remove(os.path.join(whole, "files", "deltas.txt"))
        shutil.rmtree(os.path.join(whole, "files", "deltas"))
        cases[label] = (names, old, new)
    return cases


def wire_bytes(job, label, names):
    """What crosses the wire for the release's files: the .gz files, and the deltas and their index."""
    files = os.path.join(job.www, job.case_folder(label + " deltas"), "files")
    gz = sum(os.path.getsize(local(os.path.join(files, "updates"), name) + ".gz") for name in names)
    folder = os.path.join(files, "deltas")
    deltas = sum(os.path.getsize(os.path.join(folder, f)) for f in os.listdir(folder))
    return gz, deltas + os.path.getsize(os.path.join(files, "deltas.txt"))


def app_round(job, label, names, old, new):
    """One update through the window from the installed release; the files checked after."""
    shutil.rmtree(job.product, ignore_errors=True)
    os.makedirs(job.product)
    with open(os.path.join(job.product, "version.txt"), "wb") as f:
        f.write(manifest(INSTALLED_RELEASE, names))
    for name in names:
        os.makedirs(os.path.dirname(local(job.product, name)), exist_ok=True)
        with open(local(job.product, name), "wb") as f:
            f.write(old[name])
    os.sync()
    result = job.app_update(label)
    for name in names:
        with open(local(job.product, name), "rb") as f:
            if f.read() != new[name]:
                raise job.Error("%s: %s is not the release's" % (label, name))
    return result


def measure(job, cases, log):
    results = {}
    for label, _, _ in CASES:
        if label not in cases:
            continue
        names, old, new = cases[label]
        per = {"whole": [], "deltas": [], "wire": wire_bytes(job, label, names)}
        for round_index in range(ROUNDS):
            order = ("whole", "deltas") if round_index % 2 == 0 else ("deltas", "whole")
            for which in order:
                job.serve(label + " " + which)
                per[which].append(app_round(job, label, names, old, new))
            log("bench: %s, round %d: compressed whole files %.2f s, deltas %.2f s" % (
                label, round_index + 1, per["whole"][-1]["seconds"], per["deltas"][-1]["seconds"]))
        results[label] = per
    return results


def render(results, fmt, median, paired_ratio):
    rows, details = [], []
    for label, _, goal in CASES:
        if label not in results:
            continue
        per = results[label]
        deltas = [a["seconds"] for a in per["deltas"]]
        whole = [a["seconds"] for a in per["whole"]]
        ratio = paired_ratio(deltas, whole, invert=True)
        rows.append(("patch release of %d DLL-like files of 4 MB through the window, %s: by deltas vs by "
                     "compressed whole files (s; ratio of speeds)" % (FILES, label.split(", ")[1]),
                     fmt(median(deltas)), fmt(median(whole)), fmt(ratio), "≥ %.1f" % goal,
                     None if ratio is None else ratio >= goal))
        gz_bytes, delta_bytes = per["wire"]
        details.append("| %s | %d | %s | %s | %s | %s | %s / %s |" % (
            label, len(deltas), fmt(median(whole)), fmt(median(deltas)), fmt(ratio),
            fmt(max(a["longest_unanswered"] for a in per["whole"] + per["deltas"])),
            "{:,}".format(gz_bytes), "{:,}".format(delta_bytes)))
    if details:
        details = ["| patch release | rounds | compressed whole files (s) | by deltas (s) | deltas vs whole "
                   "(speed ratio) | longest unanswered (s, worst round) | bytes on the wire, .gz files / "
                   "deltas and index |", "|---|---|---|---|---|---|---|"] + details
    return rows, details
