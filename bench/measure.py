#!/usr/bin/env python3
"""Runs the measurements of scripts/bench.sh and renders their tables.

Called by scripts/bench.sh once nginx, Xvfb and the Wine server are up; starts
no long-lived process itself. Every figure is the median over several rounds;
each ratio is the median of the ratios taken round by round, so that a slow
spell of the shared machine hits both sides of a ratio alike.
"""

import argparse
import datetime
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from with_server import wine_path  # noqa: E402
import job

MB = 1024 * 1024
SIZES = [("1 MB", "1M.bin", 1 * MB), ("64 MB", "64M.bin", 64 * MB), ("1 GB", "1G.bin", 1024 * MB)]
# Each "walk" check reads every entry of its manifest; its "uptodate" twin fetches the
# same number of bytes but reads only the first line, so their difference is the walk.
CHECKS = [("walk-10000", 10000, "loaded"), ("walk-100000", 100000, "loaded"),
          ("uptodate-10000", 10000, "uptodate"), ("uptodate-100000", 100000, "uptodate")]
MINIMAL_CAPTION = "Bench Minimal Window"
APP_CAPTION = "Check Zendral for Updates"
RUN_TIMEOUT = 90


class BenchError(RuntimeError):
    pass


def parse_words(text):
    """The "key=value" words of a bench program's last output line."""
    lines = [ln for ln in text.splitlines() if "=" in ln]
    if not lines:
        raise BenchError("no result line in: %r" % text[-300:])
    values = {}
    for word in lines[-1].split():
        key, _, value = word.partition("=")
        values[key] = value
    return values


HUNG = []  # the runs that did not end in time and were started again


def run(command, env=None, timeout=RUN_TIMEOUT):
    """Runs one command; returns (stdout, wall seconds measured from outside). A run
    that hangs is killed and started once more; the hang is reported, not hidden."""
    # Output goes to files, not pipes: a process the command starts and leaves running
    # would keep a pipe open, and the wait would last as long as that process.
    for attempt in (1, 2):
        with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
            start = time.perf_counter()
            try:
                returncode = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=env,
                                            timeout=timeout).returncode
            except subprocess.TimeoutExpired:
                out.seek(0)
                HUNG.append("%s (output so far: %r)" % (" ".join(command[:3]), out.read()[-200:]))
                if timeout > RUN_TIMEOUT:  # a long step is not worth a second try
                    raise BenchError("%s did not end in %d s" % (" ".join(command[:3]), timeout)) from None
                if attempt == 2:
                    raise BenchError("%s hung twice" % " ".join(command[:3])) from None
                continue
            seconds = time.perf_counter() - start
            out.seek(0)
            err.seek(0)
            stdout, stderr = out.read(), err.read()
        if returncode != 0:
            raise BenchError("%s exited %d: %s %s" % (" ".join(command[:2]), returncode, stdout.strip()[-300:],
                                                     stderr.strip()[-300:]))
        return stdout, seconds


def median(values):
    return statistics.median(values) if values else None


class Bench:
    def __init__(self, args):
        self.args = args
        self.tools = args.tools
        self.out = os.path.join(args.work, "out")
        self.request = 0
        os.makedirs(self.out, exist_ok=True)
        self.wine_cache = os.path.join(args.prefix, "drive_c", "users")

    def url(self, path):
        # A fresh query per request: no client can answer from a cache of an earlier round.
        self.request += 1
        return "%s%s?round=%d" % (self.args.base_url, path, self.request)

    def wine(self, exe, *arguments):
        stdout, outside = run(["wine", os.path.join(self.tools, exe)] + list(arguments))
        return parse_words(stdout), outside

    def forget_downloads(self):
        """Removes what a run left on disk and settles the page cache, so that one
        client's write-back does not slow down the next one."""
        for name in os.listdir(self.out):
            os.remove(os.path.join(self.out, name))
        # URLDownloadToFileW keeps a copy of every download in the prefix's cache.
        for folder, _, files in os.walk(self.wine_cache):
            if "INetCache" in folder:
                for name in files:
                    if not name.endswith(".dat"):
                        os.remove(os.path.join(folder, name))
        os.sync()

    # ---- 1, 2: downloads ---------------------------------------------------

    def download_clients(self):
        """(name, runner, rounds) for every client; a runner returns
        (in-process seconds, outside seconds, peak working set or None)."""
        def curl(path, target):
            stdout, outside = run(["curl", "-s", "-f", "-o", target, "-w", "time_total=%{time_total}\n", self.url(path)])
            return float(parse_words(stdout)["time_total"]), outside, None

        def wine_client(exe, *extra):
            def runner(path, target):
                values, outside = self.wine(exe, self.url(path), wine_path(target), *extra)
                return float(values["seconds"]), outside, int(values["peak_working_set"])
            return runner

        main, extra = self.args.runs, self.args.variant_runs
        clients = [("curl", curl, main), ("TDownLoadURL", wine_client("bench_download.exe"), main),
                   ("URLDownloadToFileW", wine_client("bench_urlmon.exe"), main)]
        for name in self.args.buffer_variants:
            clients.append(("TDownLoadURL, kBufferSize %s" % name, wine_client("bench_download_%s.exe" % name), extra))
        # What Wine's sockets and files allow at all, with no WinINet: the ceiling for any fix.
        clients.append(("raw Winsock + WriteFile, 256 KB (no WinINet)", wine_client("bench_winsock.exe", "256"), extra))
        for kb in self.args.pipeline_kb:
            clients.append(("writer thread, 2 x %s" % ("%d KB" % kb if kb < 1024 else "%d MB" % (kb // 1024)),
                            wine_client("bench_pipeline.exe", str(kb)), extra))
        return clients

    def downloads(self):
        clients = self.download_clients()
        results = {}
        for label, name, size in SIZES:
            per = {client: [] for client, _, _ in clients}
            rounds = max(r for _, _, r in clients)
            for round_index in range(rounds):
                # A different client goes first each round: the one after a large
                # download may meet the kernel still writing that one back.
                shift = round_index % len(clients)
                for client, runner, client_rounds in clients[shift:] + clients[:shift]:
                    # The slowest client is sampled less on the largest file.
                    if client == "URLDownloadToFileW" and size >= 1024 * MB:
                        client_rounds = min(client_rounds, self.args.slow_runs)
                    if round_index >= client_rounds:
                        per[client].append(None)
                        continue
                    target = os.path.join(self.out, "download.bin")
                    inside, outside, peak = runner("dl/" + name, target)
                    got = os.path.getsize(target)
                    if got != size:
                        raise BenchError("%s delivered %d of %d bytes" % (client, got, size))
                    if size <= MB and round_index == 0:
                        subprocess.run(["cmp", "-s", target, os.path.join(self.args.www, "dl", name)], check=True)
                    per[client].append((inside, outside, peak))
                    self.forget_downloads()
            results[label] = (size, per)
            print("bench: downloads of %s measured" % label, file=sys.stderr, flush=True)
        return results

    # ---- 3: the whole check ------------------------------------------------

    def checks(self):
        product = os.path.join(self.args.work, "product")
        shutil.rmtree(product, ignore_errors=True)
        os.makedirs(product)
        folder = wine_path(product) + "\\"
        per = {name: [] for name, _, _ in CHECKS}
        start_only = []
        # One unmeasured pass: the first run of a program pays for loading it from disk.
        for name, _, expect in CHECKS:
            self.wine("bench_check.exe", self.args.base_url + "check-%s/" % name, folder, expect)
        for _ in range(self.args.runs):
            for name, _, expect in CHECKS:
                values, outside = self.wine("bench_check.exe", self.args.base_url + "check-%s/" % name, folder, expect)
                per[name].append((float(values["seconds"]), outside))
            # The same program started and ended at once: the cost of the start alone.
            done_start = time.perf_counter()
            subprocess.run(["wine", os.path.join(self.tools, "bench_check.exe")], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=RUN_TIMEOUT)
            start_only.append(time.perf_counter() - done_start)
        shutil.rmtree(product, ignore_errors=True)
        print("bench: update checks measured", file=sys.stderr, flush=True)
        return per, start_only

    # ---- 4: start-up -------------------------------------------------------

    def startup(self):
        programs = [("minimal", MINIMAL_CAPTION, os.path.join(self.tools, "MinimalWindow.exe"))]
        if self.args.app:
            programs.append(("app", APP_CAPTION, self.args.app))
        per = {name: [] for name, _, _ in programs}
        for round_index in range(self.args.runs + 1):
            for name, caption, exe in programs:
                values, _ = self.wine("bench_launch.exe", "30", caption, wine_path(exe))
                if round_index > 0:  # the first round only loads the programs from disk
                    per[name].append((float(values["shown"]), float(values["idle"])))
        print("bench: start-up measured", file=sys.stderr, flush=True)
        return per


# ---- rendering ---------------------------------------------------------------

def fmt(value, digits=2):
    return "–" if value is None else "%.*f" % (digits, value)


def paired_ratio(numerators, denominators, invert=False):
    """Median of the per-round ratios numerator/denominator (or its inverse), to the
    two places the tables show, so that a goal is judged on the figure printed."""
    ratios = []
    for a, b in zip(numerators, denominators):
        if a is None or b is None or a <= 0 or b <= 0:
            continue
        ratios.append(b / a if invert else a / b)
    return None if not ratios else round(median(ratios), 2)


def render(job_results, downloads, checks, startup, sizes, only):
    rows = []
    details = []

    def row(number, what, ours, reference, ratio, goal, met):
        verdict = "–" if met is None else ("yes" if met else "**no**")
        rows.append("| %s | %s | %s | %s | %s | %s | %s |" % (number, what, ours, reference, ratio, goal, verdict))

    if job_results:
        job_rows, job_details = job.render(job_results, fmt, median, paired_ratio)
        for what, ours, reference, ratio, goal, met in job_rows:
            row("0", what, ours, reference, ratio, goal, met)
        details.extend(job_details)
        details.append("")
    elif "job" in only:
        row("0", "the update through the window", "failed" if job_results is None else "pending: not built", "",
            "", "", None)

    if "downloads" not in only:
        pass
    elif downloads:
        details.append("| file | client | MB/s in process | MB/s whole process | ratio to curl (in process) "
                       "| ratio to curl (whole process) | peak working set |")
        details.append("|---|---|---|---|---|---|---|")
        for label, (size, per) in downloads.items():
            curl = per["curl"]
            for client, samples in per.items():
                inside = [s[0] if s else None for s in samples]
                outside = [s[1] if s else None for s in samples]
                peaks = [s[2] for s in samples if s and s[2]]
                mbps_in = median([size / MB / t for t in inside if t])
                mbps_out = median([size / MB / t for t in outside if t])
                ratio_in = paired_ratio(inside, [c[0] for c in curl], invert=True)
                ratio_out = paired_ratio(outside, [c[1] for c in curl], invert=True)
                peak = "%.1f MB" % (median(peaks) / MB) if peaks else "–"
                details.append("| %s | %s | %s | %s | %s | %s | %s |" % (
                    label, client, fmt(mbps_in, 0), fmt(mbps_out, 0),
                    fmt(ratio_in) if client != "curl" else "1", fmt(ratio_out) if client != "curl" else "1", peak))
            ours = [s[0] for s in per["TDownLoadURL"]]
            urlmon = [s[0] if s else None for s in per["URLDownloadToFileW"]]
            ratio = paired_ratio(ours, [c[0] for c in curl], invert=True)
            row("1", "download %s: TDownLoadURL vs curl (MB/s, in process)" % label,
                fmt(median([size / MB / t for t in ours]), 0), fmt(median([size / MB / c[0] for c in curl]), 0),
                fmt(ratio), "≥ 0.9", ratio is not None and ratio >= 0.9)
            ratio_u = paired_ratio(ours, urlmon, invert=True)
            row("1", "download %s: TDownLoadURL vs URLDownloadToFileW (MB/s, in process)" % label,
                fmt(median([size / MB / t for t in ours]), 0),
                fmt(median([size / MB / t for t in urlmon if t]), 0), fmt(ratio_u), "well above 1",
                ratio_u is not None and ratio_u >= 1.5)
        big = [s[2] for s in downloads["1 GB"][1]["TDownLoadURL"]]
        small = [s[2] for s in downloads["1 MB"][1]["TDownLoadURL"]]
        ratio = round(median(big) / median(small), 2)
        row("2", "peak working set, TDownLoadURL: 1 GB vs 1 MB download", "%.1f MB" % (median(big) / MB),
            "%.1f MB" % (median(small) / MB), fmt(ratio), "1 (no growth)", ratio <= 1.1)
    else:
        row("1, 2", "downloads", "failed", "", "", "", None)

    if "check" not in only:
        pass
    elif checks:
        per, start_only = checks
        inside = {name: [s[0] for s in samples] for name, samples in per.items()}
        outside = {name: [s[1] for s in samples] for name, samples in per.items()}
        ratio = paired_ratio(inside["walk-100000"], inside["walk-10000"])
        row("3", "update check, 100,000 vs 10,000 entries (s, in process)", fmt(median(inside["walk-100000"]), 3),
            fmt(median(inside["walk-10000"]), 3), fmt(ratio, 1), "~10 (linear)", ratio <= 11)
        walk = {n: [a - b for a, b in zip(inside["walk-%d" % n], inside["uptodate-%d" % n])] for n in (10000, 100000)}
        ratio = paired_ratio(walk[100000], walk[10000])
        row("3", "reading the entries alone (walk minus up-to-date check), 100,000 vs 10,000 (s)",
            fmt(median(walk[100000]), 3), fmt(median(walk[10000]), 3), fmt(ratio, 1), "~10 (linear)",
            None if ratio is None else ratio <= 11)
        total = median(outside["walk-100000"])
        row("3", "update check of 100,000 entries, whole process vs start alone (s)", fmt(total, 3),
            fmt(median(start_only), 3), fmt(paired_ratio(outside["walk-100000"], start_only)), "total well under 1 s",
            total < 1.0)
        details.append("")
        details.append("| update check (CheckMeClick) | s in process | s whole process |")
        details.append("|---|---|---|")
        for name, entries, expect in CHECKS:
            what = "%s entries, %s" % ("{:,}".format(entries),
                                       "server release newer, every entry read, none newer, nothing fetched"
                                       if expect == "loaded" else "server release not newer (up to date)")
            details.append("| %s | %s | %s |" % (what, fmt(median(inside[name]), 3), fmt(median(outside[name]), 3)))
        details.append("| the program started and ended at once (no check) | – | %s |" % fmt(median(start_only), 3))
    else:
        row("3", "update check", "failed", "", "", "", None)

    if "startup" not in only:
        pass
    elif startup and "app" in startup:
        app = [s[0] for s in startup["app"]]
        minimal = [s[0] for s in startup["minimal"]]
        ratio = paired_ratio(app, minimal)
        row("4", "start-up to main window shown: ZendralUpdate.exe vs MinimalWindow.exe (s)", fmt(median(app), 3),
            fmt(median(minimal), 3), fmt(ratio), "≤ 1.5", ratio is not None and ratio <= 1.5)
        app_idle = [s[1] for s in startup["app"]]
        minimal_idle = [s[1] for s in startup["minimal"]]
        ratio = paired_ratio(app_idle, minimal_idle)
        row("4", "start-up to waiting for input: ZendralUpdate.exe vs MinimalWindow.exe (s)", fmt(median(app_idle), 3),
            fmt(median(minimal_idle), 3), fmt(ratio), "≤ 1.5", ratio is not None and ratio <= 1.5)
    else:
        reason = "pending: ZendralUpdate.exe did not build" if startup else "failed"
        row("4", "start-up to main window shown", reason, fmt(median([s[0] for s in startup["minimal"]]), 3)
            if startup else "", "", "≤ 1.5", None)

    if "app" in sizes:
        row("5", "size of ZendralUpdate.exe vs MinimalWindow.exe (bytes; stripped in brackets)",
            "{:,} ({:,})".format(*sizes["app"]), "{:,} ({:,})".format(*sizes["minimal"]),
            fmt(sizes["app"][0] / sizes["minimal"][0], 1), "–", None)
    else:
        row("5", "size of ZendralUpdate.exe", "pending: not built", "{:,}".format(sizes["minimal"][0]), "", "–", None)

    header = ["| # | measurement | ours | reference | ratio | goal | met |", "|---|---|---|---|---|---|---|"]
    return header + rows, details


def exe_sizes(args):
    def both(path):
        stripped = os.path.join(args.work, "stripped.exe")
        shutil.copyfile(path, stripped)
        subprocess.run(["x86_64-w64-mingw32-strip", stripped], check=True)
        size = (os.path.getsize(path), os.path.getsize(stripped))
        os.remove(stripped)
        return size

    sizes = {"minimal": both(os.path.join(args.tools, "MinimalWindow.exe"))}
    if args.app:
        sizes["app"] = both(args.app)
    return sizes


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--base-url", required=True, help="http://127.0.0.1:PORT/ of the bench's nginx")
    p.add_argument("--work", required=True, help="the bench build folder")
    p.add_argument("--www", required=True)
    p.add_argument("--tools", required=True, help="folder of the bench programs")
    p.add_argument("--prefix", required=True, help="the Wine prefix")
    p.add_argument("--app", default="", help="ZendralUpdate.exe, empty when it did not build")
    p.add_argument("--app-note", default="")
    p.add_argument("--driver", default="", help="zdriver.exe, built beside the app")
    p.add_argument("--app-signed", default="", help="ZendralUpdate.exe with the bench's key built in, or empty")
    p.add_argument("--publish", default="", help="zendral-publish, to sign the releases of the signed cases")
    p.add_argument("--sign-key", default="", help="the bench's private key")
    p.add_argument("--only", default="job,downloads,check,startup", help="which parts to measure, comma-separated")
    p.add_argument("--profile", default="", help="instead of measuring: one traced update of each of these cases "
                   "(';'-separated labels, e.g. '1,000 files;512 MB')")
    p.add_argument("--profile-channels", default="+seh", help="Wine debug channels of the profile")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--variant-runs", type=int, default=3)
    p.add_argument("--slow-runs", type=int, default=3)
    p.add_argument("--buffer-variants", nargs="*", default=[])
    p.add_argument("--pipeline-kb", nargs="*", type=int, default=[1024, 4096])
    p.add_argument("--buffer-size", default="?", help="kBufferSize as the source has it")
    p.add_argument("--results", required=True, help="Markdown file to (re)write")
    p.add_argument("--command", default="bash scripts/bench.sh")
    p.add_argument("--started", type=float, default=0, help="when the whole run began (Unix time)")
    args = p.parse_args()

    bench = Bench(args)
    failures = []
    if args.profile:
        folder = os.path.join(args.work, "profile")
        summaries = job.Job(bench, run, parse_words, BenchError).profile(args.profile.split(";"),
                                                                          args.profile_channels, folder)
        with open(os.path.join(folder, "summary.md"), "w", encoding="utf-8") as f:
            f.write("\n".join(summaries))
        return 0

    def attempt(what, step):
        try:
            return step()
        except (BenchError, subprocess.SubprocessError, OSError, KeyError, ValueError) as error:
            failures.append("%s: %s" % (what, error))
            print("bench: %s failed: %s" % (what, error), file=sys.stderr, flush=True)
            return None

    only = args.only.split(",")
    load_before = os.getloadavg()[1]
    job_results = None
    if "job" in only and args.app and args.driver:
        job_results = attempt("the update through the window",
                              lambda: job.Job(bench, run, parse_words, BenchError).measure())
    elif "job" in only:
        job_results = {}
    downloads = attempt("downloads", bench.downloads) if "downloads" in only else None
    checks = attempt("update check", bench.checks) if "check" in only else None
    startup = attempt("start-up", bench.startup) if "startup" in only else None
    sizes = exe_sizes(args)

    # Every sample, for a second look at a figure: written before the table, so that a
    # run whose table fails to render is not lost.
    with open(os.path.join(args.work, "samples.json"), "w", encoding="utf-8") as f:
        json.dump({"job": job_results, "downloads": downloads, "checks": checks, "startup": startup, "sizes": sizes}, f, indent=1)

    table, details = render(job_results, downloads, checks, startup, sizes, only)
    wine_version = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
    minutes = (time.time() - args.started) / 60 if args.started else None
    notes = [
        "Measured on %s%s: %d CPUs (5-minute load average %.1f before, %.1f after), %s, nginx on 127.0.0.1 "
        "(sendfile on), Xvfb." % (
            datetime.date.today().isoformat(), "" if minutes is None else ", in %.0f minutes" % minutes,
            os.cpu_count(), load_before, os.getloadavg()[1], wine_version),
        "Figures are medians of %d runs (%d for the alternatives, %d for URLDownloadToFileW on 1 GB); each "
        "ratio is the median of the ratios taken run by run against the reference measured right beside it, "
        "since the machine is shared." % (args.runs, args.variant_runs, args.slow_runs),
        "\"In process\" is timed inside the program (QueryPerformanceCounter; curl's own time_total); "
        "\"whole process\" from outside, with Wine's process start. TDownLoadURL's kBufferSize is `%s` as "
        "built; the alternatives change only that constant, or write on a second thread." % args.buffer_size,
    ]
    if job_results:
        notes.insert(1, "Rows 0, the whole update through the window, their references and goals: "
                     "[README.md](README.md). A case stopped taking rounds once its updates took %d s in all."
                     % job.CASE_BUDGET_SECONDS)
    if args.app_note:
        notes.append(args.app_note)
    for hang in HUNG:
        notes.append("Hung, killed after %d s and run again: %s" % (RUN_TIMEOUT, hang))
    for failure in failures:
        notes.append("Failed: %s" % failure)

    print("\n".join(table))
    print()
    print("\n".join(details))
    print()
    print("\n".join(notes))

    with open(args.results, "w", encoding="utf-8") as f:
        f.write("# Latest figures\n\nFrom one run of `%s`, which rewrites this file; the method, the cases "
                "and the goals are in [README.md](README.md), the history in [PROFILE.md](PROFILE.md).\n\n"
                % args.command)
        f.write("\n".join(table) + "\n\n")
        f.write("\n\n".join(notes) + "\n\n")
        f.write("In detail: the whole update through the window (medians; ratios are medians of the round-by-round "
                "ratios, higher is faster), then every download client of the routine alone, and the update "
                "check:\n\n")
        f.write("\n".join(details) + "\n")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
