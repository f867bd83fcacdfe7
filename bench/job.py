"""The real job for scripts/bench.sh: ZendralUpdate.exe driven through its window by
zdriver, timed from pressing Open in the open-file dialog to the final message box,
commit included, beside the references measured in the same run: curl over one
kept-alive connection (alone, and followed by an fsync of every file it wrote), the
raw keep-alive Winsock loop under the same Wine with FlushFileBuffers, the bare
WinINet loop under the same Wine with the utility's session mode, request flags and
FlushFileBuffers (bench_wininet, for the cases of many files), and URLDownloadToFileW. zdriver's probe reports the longest time the window left a
message unanswered during each update.

The utility is built to ask BASE_URL/job/; www/job is a link to the release of the
case being measured, so that one build serves every case.
"""

import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from with_server import wine_path  # noqa: E402

import job_delta  # noqa: E402
import job_gzip  # noqa: E402

KB = 1024
MB = 1024 * KB
# (label, number of files, bytes each, rounds of the utility at most)
CASES = [("64 MB", 1, 64 * MB, 3), ("512 MB", 1, 512 * MB, 3), ("1,000 files", 1000, 16 * KB, 3),
         ("4,000 files", 4000, 16 * KB, 3), ("1 MB from a server sending 160 KB/s", 1, 1 * MB, 1)]
# nginx sends what is under files/updates/slow/ at 160 KB/s: only the window's answers
# are measured there, against no reference.
SLOW = "1 MB from a server sending 160 KB/s"
# (label, the case it repeats): that update by the build with a key and by the one
# without, round by round, the release signed with the bench's key.
SIGNED_CASES = [("signed 512 MB", "512 MB"), ("signed 1,000 files", "1,000 files")]
# The keyed build's speed as a share of the other's. 512 MB: no lower than README's
# last figure before the reads were made fast (0.46); the hash is CNG's, under Wine.
SIGNED_GOALS = {"signed 512 MB": 0.46, "signed 1,000 files": 0.85}
# No further round of a case once its updates took this long in all: a slow utility
# then gets fewer rounds, so that the whole run stays within minutes.
CASE_BUDGET_SECONDS = 120
LOCATE = "Please locate the version.txt file in the existing Zendral folder."
LOADED = ("Updates successfully loaded, click OK then Cancel to finish then close and "
          "restart Zendral to use the new updates")
INSTALLED_RELEASE, SERVER_RELEASE = "5.0", "6.0"


def names_of(label, count):
    if label == SLOW:
        return ["slow\\big.bin"]
    # Small files in one folder of the product, as a release of thousands of them has.
    if count == 1:
        return ["big.bin"]
    return ["data\\f%05d.dat" % i for i in range(count)]


def manifest(release, names):
    lines = [release, "Zendral %s" % release]
    for name in names:
        lines += [name, release]
    lines += ["end", "0"]  # the last entry is never handled
    return "".join(line + "\r\n" for line in lines).encode("ascii")


def local(folder, name):
    return os.path.join(folder, *name.split("\\"))


class Job:
    def __init__(self, bench, run, parse_words, error_class):
        self.bench = bench
        self.args = bench.args
        self.run = run
        self.parse_words = parse_words
        self.Error = error_class
        self.www = self.args.www
        self.root = os.path.join(self.args.work, "job")
        self.product = os.path.join(self.root, "Zendral")
        self.out = os.path.join(self.root, "out")
        self.app_proc = None
        self.app_exe = None

    # ---- the releases ------------------------------------------------------

    def chosen(self):
        """The labels of the cases to measure: BENCH_JOB_CASES, or all of them."""
        labels = ([c[0] for c in CASES] + [label for label, _ in SIGNED_CASES] + [c[0] for c in job_gzip.CASES] +
                  [c[0] for c in job_delta.CASES])
        chosen = os.environ.get("BENCH_JOB_CASES")
        return [label for label in labels if label in chosen.split(";")] if chosen else labels

    def prepare(self, labels=None):
        """Writes the server release of each case in `labels` (all by default), signs
        those the signed cases repeat, and returns {label: names}."""
        labels = labels or [c[0] for c in CASES]
        signed = [base for label, base in SIGNED_CASES if label in labels]
        cases = {}
        for label, count, size, _ in CASES:
            if label not in labels and label not in signed:
                continue
            names = names_of(label, count)
            release = os.path.join(self.www, self.case_folder(label), "files")
            os.makedirs(os.path.join(release, "updates"), exist_ok=True)
            with open(os.path.join(release, "version.txt"), "wb") as f:
                f.write(manifest(SERVER_RELEASE, names))
            if count == 1:
                # Each large file once on disk, linked into its release.
                source = os.path.join(self.www, "dl", "job-%d.bin" % size)
                if not os.path.exists(source):
                    subprocess.run(["dd", "if=/dev/urandom", "of=" + source, "bs=1M", "count=%d" % (size // MB),
                                    "status=none"], check=True)
                target = local(os.path.join(release, "updates"), names[0])
                os.makedirs(os.path.dirname(target), exist_ok=True)
                if not os.path.exists(target):
                    os.link(source, target)
            else:
                for name in names:
                    target = local(os.path.join(release, "updates"), name)
                    os.makedirs(os.path.dirname(target), exist_ok=True)
                    with open(target, "wb") as f:
                        f.write(os.urandom(size))
            with open(os.path.join(self.root_for_lists(), self.case_folder(label) + ".txt"), "w", newline="\n") as f:
                f.write("".join(name + "\n" for name in names))
            cases[label] = names
            if label in signed and self.args.app_signed:
                # The unsigned build never asks for the signature file beside the manifest.
                self.run([self.args.publish, "sign", self.args.sign_key, os.path.dirname(release)], timeout=600)
        return cases

    def root_for_lists(self):
        os.makedirs(self.root, exist_ok=True)
        return self.root

    @staticmethod
    def case_folder(label):
        return "job-" + re.sub(r"[^a-z0-9]+", "-", label.replace(",", "").lower())

    def serve(self, label):
        link = os.path.join(self.www, "job")
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(self.case_folder(label), link)

    def install(self, names):
        """The installed release 5.0: every file of the case in an older version."""
        shutil.rmtree(self.product, ignore_errors=True)
        os.makedirs(self.product)
        with open(os.path.join(self.product, "version.txt"), "wb") as f:
            f.write(manifest(INSTALLED_RELEASE, names))
        old = b"old release\r\n" * 1260  # 16 KB and a little
        for name in names:
            path = local(self.product, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(old)
        os.sync()

    def fresh_out(self, names):
        shutil.rmtree(self.out, ignore_errors=True)
        for name in names:
            os.makedirs(os.path.dirname(local(self.out, name)), exist_ok=True)
        os.sync()

    def check_files(self, folder, label, names, size, who):
        for name in names:
            path = local(folder, name)
            got = os.path.getsize(path) if os.path.exists(path) else -1
            if got != size:
                raise self.Error("%s, %s: %s has %d bytes, not %d" % (who, label, name, got, size))

    # ---- the utility through its window ------------------------------------

    def drive(self, *arguments, timeout=900):
        stdout, _ = self.run(["wine", self.args.driver] + list(arguments), timeout=timeout)
        return stdout

    def start_app(self, winedebug=None, log=None, exe=None):
        cwd = os.path.join(self.root, "cwd")
        os.makedirs(cwd, exist_ok=True)
        env = dict(os.environ)
        if winedebug:
            env["WINEDEBUG"] = winedebug
            env["ZUPDATE_TRACE_STEPS"] = "1"  # the step marks the profile is cut by
        with open(log or os.devnull, "wb") as err:
            self.app_proc = subprocess.Popen(["wine", exe or self.args.app], cwd=cwd, env=env,
                                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        self.app_exe = exe or self.args.app
        self.drive("wait-window", "60")

    def use_app(self, exe):
        """Makes `exe` the running utility; one window at a time, for zdriver to find."""
        if self.app_proc is not None and self.app_exe == exe:
            return
        self.stop_app()
        self.start_app(exe=exe)

    def stop_app(self):
        proc, self.app_proc = self.app_proc, None
        if proc is None or proc.poll() is not None:
            return
        try:
            self.drive("request-close", timeout=30)
            proc.wait(timeout=30)
        except (self.Error, subprocess.SubprocessError):
            proc.kill()
            proc.wait()

    def app_round(self, label, names, size):
        self.install(names)
        values = self.app_update(label)
        self.check_files(self.product, label, names, size, "ZendralUpdate.exe")
        return values

    def app_update(self, label):
        """One update through the window of the release installed in the product folder."""
        self.drive("click", "CheckMe")
        text = self.drive("wait-message", "30").strip()
        if text != LOCATE:
            raise self.Error("the utility said %r, not the request to locate version.txt" % text)
        self.drive("answer-message", "30")
        values = self.bench_words(self.drive("time-update", wine_path(os.path.join(self.product, "version.txt")),
                                             "900"))
        text = self.drive("wait-message", "30").strip()
        self.drive("answer-message", "30")
        if text != LOADED:
            raise self.Error("%s: the utility ended with %r" % (label, text))
        return {key: float(value) for key, value in values.items()}

    def bench_words(self, text):
        return self.parse_words(text)

    # ---- the references ----------------------------------------------------

    def base(self, label):
        return "%s%s/files/updates/" % (self.args.base_url, self.case_folder(label))

    def list_file(self, label):
        return os.path.join(self.root, self.case_folder(label) + ".txt")

    def curl(self, label, names, size):
        """curl over one kept-alive connection; then the fsync of every file it wrote."""
        self.fresh_out(names)
        config = os.path.join(self.root, "curl.cfg")
        with open(config, "w") as f:
            for name in names:
                f.write('url = "%s%s"\noutput = "%s"\n' % (self.base(label), name.replace("\\", "/"),
                                                          local(self.out, name)))
        start = time.perf_counter()
        subprocess.run(["curl", "-s", "-f", "-K", config], check=True, stdin=subprocess.DEVNULL)
        fetched = time.perf_counter()
        for name in names:
            fd = os.open(local(self.out, name), os.O_RDONLY)
            try:
                os.fsync(fd)
            finally:
                os.close(fd)
        synced = time.perf_counter()
        self.check_files(self.out, label, names, size, "curl")
        return fetched - start, synced - start

    def winsock(self, label, names, size):
        self.fresh_out(names)
        values, _ = self.bench.wine("bench_winsock.exe", "--files", self.base(label), wine_path(self.out),
                                    wine_path(self.list_file(label)), "256", "--flush")
        self.check_files(self.out, label, names, size, "bench_winsock")
        return float(values["seconds"])

    def wininet(self, label, names, size):
        """The same WinINet calls as the utility's download, one session, each file
        flushed: what the library itself costs, without the utility's own work."""
        self.fresh_out(names)
        values, _ = self.bench.wine("bench_wininet.exe", "--files", self.base(label), wine_path(self.out),
                                    wine_path(self.list_file(label)), "--flush")
        self.check_files(self.out, label, names, size, "bench_wininet")
        return float(values["seconds"])

    def urlmon(self, label, names, size):
        self.fresh_out(names)
        values, _ = self.bench.wine("bench_urlmon.exe", "--files", self.base(label), wine_path(self.out),
                                    wine_path(self.list_file(label)))
        self.check_files(self.out, label, names, size, "URLDownloadToFileW")
        self.bench.forget_downloads()
        return float(values["seconds"])

    # ---- a profile -----------------------------------------------------------

    def profile(self, labels, channels, folder):
        """One update of each case with Wine's timestamped trace of `channels`; the
        traces go to `folder`, and their summary (trace_phases.py) to stdout."""
        import trace_phases
        cases = self.prepare(labels)
        os.makedirs(folder, exist_ok=True)
        summaries = []
        for label in labels:
            names = cases[label]
            size = dict((c[0], c[2]) for c in CASES)[label]
            self.serve(label)
            log = os.path.join(folder, self.case_folder(label) + ".log")
            self.start_app("+timestamp," + channels, log)
            try:
                values = self.app_round(label, names, size)
            finally:
                self.stop_app()
            summary = "## %s (%s)\n\nOpen to final box %.2f s under the trace, longest unanswered %.2f s.\n\n%s" % (
                label, channels, values["seconds"], values["longest_unanswered"],
                trace_phases.summarize(log, values["seconds"]))
            print(summary, flush=True)
            summaries.append(summary)
        shutil.rmtree(self.product, ignore_errors=True)
        # What the single calls cost, apart from any update.
        costs, _ = self.run(["wine", os.path.join(self.args.tools, "bench_wine_costs.exe"),
                             wine_path(os.path.join(folder, "costs"))], timeout=600)
        summary = "## Single calls under this Wine (bench_wine_costs)\n\n" + "".join(
            "- %s\n" % line for line in costs.splitlines() if "=" in line)
        print(summary, flush=True)
        summaries.append(summary)
        return summaries

    # ---- all of it ---------------------------------------------------------

    def measure_signed(self, label, base, names, size, rounds):
        """The update of `base` by the build without a key and by the one with, round by
        round, each going first every other round."""
        per = {"unsigned": [], "signed": []}
        builds = [("unsigned", self.args.app), ("signed", self.args.app_signed)]
        for round_index in range(rounds):
            if sum(a["seconds"] for side in per.values() for a in side) > CASE_BUDGET_SECONDS:
                break
            for which, exe in builds if round_index % 2 == 0 else builds[::-1]:
                self.use_app(exe)
                per[which].append(self.app_round(base, names, size))
            print("bench: %s, round %d: unsigned %.2f s, signed %.2f s (longest unanswered %.2f s, %.2f s)" % (
                label, round_index + 1, per["unsigned"][-1]["seconds"], per["signed"][-1]["seconds"],
                per["unsigned"][-1]["longest_unanswered"], per["signed"][-1]["longest_unanswered"]),
                file=sys.stderr, flush=True)
        # What the keyed build adds: a SHA-256 of every byte, at the pace of the system's CNG.
        values, _ = self.bench.wine("bench_sha256.exe", "256")
        per["sha256_mb_per_s"] = float(values["mb_per_s"])
        return per

    def measure(self):
        chosen = self.chosen()
        cases = self.prepare([base for label, base in SIGNED_CASES if label in chosen] + chosen)
        results = {}
        self.start_app()
        try:
            for label, base in SIGNED_CASES:
                if label not in chosen:
                    continue
                if not self.args.app_signed:
                    results[label] = None  # the keyed build did not build: pending
                    continue
                count, size, rounds = next((c[1], c[2], c[3]) for c in CASES if c[0] == base)
                self.serve(base)
                results[label] = self.measure_signed(label, base, cases[base], size, rounds)
            self.use_app(self.args.app)
            for label, count, size, rounds in CASES:
                if label not in chosen:
                    continue
                names = cases[label]
                self.serve(label)
                per = {"app": [], "curl": [], "curl+fsync": [], "winsock": [], "wininet": [], "urlmon": []}
                for round_index in range(rounds):
                    if sum(a["seconds"] for a in per["app"]) > CASE_BUDGET_SECONDS:
                        break
                    app = self.app_round(label, names, size)
                    per["app"].append(app)
                    if label == SLOW:
                        print("bench: %s: utility %.2f s (longest unanswered %.2f s)" % (
                            label, app["seconds"], app["longest_unanswered"]), file=sys.stderr, flush=True)
                        continue
                    fetched, synced = self.curl(label, names, size)
                    per["curl"].append(fetched)
                    per["curl+fsync"].append(synced)
                    per["winsock"].append(self.winsock(label, names, size))
                    per["wininet"].append(self.wininet(label, names, size) if count > 1 else None)
                    # The system's way is slow on thousands of files: sampled once there.
                    per["urlmon"].append(self.urlmon(label, names, size) if count < 4000 and
                                         (count == 1 or round_index == 0) else None)
                    wininet = per["wininet"][-1]
                    urlmon = per["urlmon"][-1]
                    print("bench: %s, round %d: utility %.2f s (longest unanswered %.2f s), curl %.2f s, "
                          "curl+fsync %.2f s, winsock+flush %.2f s%s%s" % (
                              label, round_index + 1, app["seconds"], app["longest_unanswered"], fetched, synced,
                              per["winsock"][-1], "" if urlmon is None else ", URLDownloadToFileW %.2f s" % urlmon,
                              "" if wininet is None else
                              ", wininet+flush %.2f s (utility at %.2f of its speed)" % (
                                  wininet, wininet / app["seconds"])), file=sys.stderr, flush=True)
                results[label] = per
                shutil.rmtree(self.out, ignore_errors=True)
            results.update(job_gzip.measure(self, job_gzip.prepare(self, manifest, SERVER_RELEASE),
                                            lambda line: print(line, file=sys.stderr, flush=True)))
            results.update(job_delta.measure(self, job_delta.prepare(self, job_gzip.dll_bytes),
                                             lambda line: print(line, file=sys.stderr, flush=True)))
        finally:
            self.stop_app()
            shutil.rmtree(self.product, ignore_errors=True)
        return results


# ---- rendering -------------------------------------------------------------------

# The utility's speed as a share of the bare WinINet loop's, on many small files.
WININET_GOAL = 0.6
# Large files: the utility's speed as a share of curl's (writing the file and flushing
# it), and as a multiple of URLDownloadToFileW's.
CURL_GOALS = {"512 MB": 0.9}
URLMON_GOALS = {"512 MB": 5, "64 MB": 3}

def render(results, fmt, median, paired_ratio):
    """(rows of the main table as (what, ours, reference, ratio, goal, met), detail lines)."""
    rows = []
    rounds = ["| update | utility, round by round (s) | bare WinINet loop + flush, round by round (s) "
              "| utility vs WinINet loop, round by round (speed ratio) |", "|---|---|---|---|"]
    signed = {label: results[label] for label, _ in SIGNED_CASES if label in results}
    compressed = {c[0]: results[c[0]] for c in job_gzip.CASES if c[0] in results}
    patches = {c[0]: results[c[0]] for c in job_delta.CASES if c[0] in results}
    results = {label: per for label, per in results.items()
               if label not in signed and label not in compressed and label not in patches}
    details = ["| update | rounds | ZendralUpdate.exe, Open to final box (s) | longest unanswered (s, worst round) "
               "| curl, one connection (s) | curl, then fsync of each file (s) "
               "| raw Winsock keep-alive loop + FlushFileBuffers, Wine (s) | URLDownloadToFileW (s) "
               "| utility vs Winsock floor (speed ratio) | utility vs curl+fsync |",
               "|---|---|---|---|---|---|---|---|---|---|"]
    for label, per in results.items():
        app = [a["seconds"] for a in per["app"]]
        worst = max(a["longest_unanswered"] for a in per["app"])
        if label == SLOW:
            details.append("| %s | %d | %s | %s | – | – | – | – | – | – |" % (label, len(app), fmt(median(app)),
                                                                       fmt(worst)))
            rows.append(("longest time the window left a message unanswered, update of %s (s)" % label, fmt(worst),
                         "–", "–", "< 1", worst < 1.0))
            continue
        floor = per["winsock"]
        ratio_floor = paired_ratio(app, floor, invert=True)
        wininet = per.get("wininet") or []
        ratio_curl = paired_ratio(app, per["curl+fsync"], invert=True)
        details.append("| %s | %d | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            label, len(app), fmt(median(app)), fmt(worst), fmt(median(per["curl"]), 3),
            fmt(median(per["curl+fsync"]), 3), fmt(median(floor)), fmt(median([u for u in per["urlmon"] if u])),
            fmt(ratio_floor), fmt(ratio_curl)))
        files = label.endswith("files")
        goal = 0.5 if files else None
        rows.append(("update of %s through the window, Open to final box: utility vs raw Winsock loop + flush "
                     "under Wine (s; ratio of speeds)" % label, fmt(median(app)), fmt(median(floor)), fmt(ratio_floor),
                     "≥ %.1f" % goal if goal else "–", None if goal is None or ratio_floor is None
                     else ratio_floor >= goal))
        if any(wininet):
            ratio_wininet = paired_ratio(app, wininet, invert=True)
            rows.append(("update of %s through the window, Open to final box: utility vs bare WinINet loop + flush "
                         "under Wine (s; ratio of speeds)" % label, fmt(median(app)),
                         fmt(median([w for w in wininet if w])), fmt(ratio_wininet), "≥ %.1f" % WININET_GOAL,
                         None if ratio_wininet is None else ratio_wininet >= WININET_GOAL))
            rounds.append("| %s | %s | %s | %s |" % (
                label, " / ".join(fmt(a) for a in app), " / ".join(fmt(w) for w in wininet),
                " / ".join(fmt(w / a) if w else "–" for a, w in zip(app, wininet))))
        if label in CURL_GOALS:
            goal = CURL_GOALS[label]
            rows.append(("update of %s through the window, Open to final box: utility vs curl, then fsync "
                         "(s; ratio of speeds)" % label, fmt(median(app)), fmt(median(per["curl+fsync"]), 3),
                         fmt(ratio_curl), "≥ %.1f" % goal, ratio_curl is not None and ratio_curl >= goal))
        if label in URLMON_GOALS:
            goal = URLMON_GOALS[label]
            urlmon = per["urlmon"]
            ratio = paired_ratio(app, urlmon, invert=True)
            rows.append(("update of %s: utility vs URLDownloadToFileW (s; ratio of speeds)" % label, fmt(median(app)),
                         fmt(median([u for u in urlmon if u])), fmt(ratio), "≥ %g" % goal,
                         ratio is not None and ratio >= goal))
        rows.append(("longest time the window left a message unanswered, update of %s (s, worst round)" % label,
                     fmt(worst), "–", "–", "< 1", worst < 1.0))
    if "1,000 files" in results and "4,000 files" in results:
        small, large = results["1,000 files"], results["4,000 files"]
        app_growth = median([a["seconds"] for a in large["app"]]) / median([a["seconds"] for a in small["app"]])
        floor_growth = median(large["winsock"]) / median(small["winsock"])
        steepness = round(app_growth / floor_growth, 2)
        rows.append(("growth from 1,000 to 4,000 files: utility vs Winsock floor (times longer)",
                     fmt(app_growth, 1), fmt(floor_growth, 1), fmt(steepness), "≤ 1.1", steepness <= 1.1))
    if len(rounds) > 2:
        details += [""] + rounds
    if signed:
        details += ["", "| update | rounds | without a key (s) | with a key, release signed (s) "
                    "| longest unanswered without / with (s, worst round) | signed vs unsigned (speed ratio) "
                    "| SHA-256 with CNG, in memory (MB/s) |",
                    "|---|---|---|---|---|---|---|"]
    for label, base in SIGNED_CASES:
        if label not in signed:
            continue
        what = "signed vs unsigned update of %s through the window, Open to final box (s; ratio of speeds)" % base
        per = signed[label]
        if per is None:
            rows.append((what, "pending: the keyed build did not build", "", "", "≥ %.2f" % SIGNED_GOALS[label], None))
            continue
        with_key = [a["seconds"] for a in per["signed"]]
        without = [a["seconds"] for a in per["unsigned"]]
        ratio = paired_ratio(with_key, without, invert=True)
        goal = SIGNED_GOALS[label]
        rows.append((what, fmt(median(with_key)), fmt(median(without)), fmt(ratio), "≥ %.2f" % goal,
                     None if ratio is None else ratio >= goal))
        details.append("| %s | %d | %s | %s | %s / %s | %s | %s |" % (
            base, len(with_key), fmt(median(without)), fmt(median(with_key)),
            fmt(max(a["longest_unanswered"] for a in per["unsigned"])),
            fmt(max(a["longest_unanswered"] for a in per["signed"])), fmt(ratio),
            fmt(per.get("sha256_mb_per_s"), 0)))
    gzip_rows, gzip_details = job_gzip.render(compressed, fmt, median, paired_ratio)
    rows += gzip_rows
    if gzip_details:
        details += [""] + gzip_details
    delta_rows, delta_details = job_delta.render(patches, fmt, median, paired_ratio)
    rows += delta_rows
    if delta_details:
        details += [""] + delta_details
    return rows, details
