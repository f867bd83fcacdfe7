#!/usr/bin/env python3
"""Power cuts at every recorded step of real updates.

    powercut.py --worker EXE --work DIR [--quick] [--unordered] [--drop-flush downloads|journal]
                [--scenario NAME ...] [--jobs N]

Records each scenario's check (powercut_worker.exe under Wine, traced with its server by
strace), builds every state the model (model.py) lets a cut leave in a scratch folder,
and runs the next check on each (the real recovery code) against the same server:
after it the product folder must be one whole release, old or new; the check after that
must land the new release and leave nothing of the update's own. Identical states are
checked once. Ends with "power cuts: N crash states at M points, V violations (T s)".
"""
import argparse
import hashlib
import os
import queue
import random
import shutil
import signal
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import model  # noqa: E402
import record  # noqa: E402
from with_server import running_server, wine_path  # noqa: E402

OWN = ("zupdate.journal", "zupdate.journal.tmp", "zupdate.done", "zupdate.lock", "zupdate.staging", "newversion.txt",
       "zupdate.sig")
USER = {"settings.ini": b"[user]\r\nlanguage=de\r\n"}
OUTSIDE = b"a file beside the product folder\n"


def manifest(version, files):
    lines = [version, "Zendral " + version]
    for name in files:
        lines += [name, version]
    return "".join(l + "\r\n" for l in lines + ["end", "0"]).encode("cp1252")


def release(version, files):
    return dict(files, **{"version.txt": manifest(version, [n for n in files])})


_r = random.Random(31)
OLD = {"Zendral.exe": b"MZ old program " * 50, "data\\prices.csv": b"old;prices\r\n" * 40,
       "data\\maps\\north.map": _r.randbytes(3000), "readme.txt": b"readme, the same in both\r\n"}
NEW = {"Zendral.exe": b"MZ new program " * 90, "data\\prices.csv": b"new;prices\r\n" * 70,
       "data\\maps\\north.map": _r.randbytes(5000), "readme.txt": OLD["readme.txt"],
       "data\\maps\\south.map": _r.randbytes(2000)}
# The resumed scenario: one large file, of which a part and its record are kept.
BIG_OLD = {"Zendral.exe": b"MZ old program " * 50, "Zendral.pak": _r.randbytes(1 << 20)}
BIG_NEW = {"Zendral.exe": b"MZ new program " * 90, "Zendral.pak": _r.randbytes((1 << 20) + 4321)}


class Scenario:
    def __init__(self, name, old, new, prepare=None, key=None):
        self.name, self.old, self.new, self.prepare = name, release("1.0", old), release("2.0", new), prepare
        self.key = key  # the publisher's key the check takes releases signed with


SIGNED = os.path.join(HERE, "..", "wine", "signed-release")


def signed_scenario():
    """The release zendral-publish signed for the signature tests, over a 1.0 of the same files."""
    files, _dirs = read_tree(os.path.join(SIGNED, "www", "files", "updates"))
    new = {k.replace("/", "\\"): v for k, v in files.items()}
    sc = Scenario("signed", {k: b"old " + k.encode() for k in new}, {}, key=os.path.join(SIGNED, "keys", "current.pub"))
    with open(os.path.join(SIGNED, "www", "files", "version.txt"), "rb") as f:
        sc.new = dict(new, **{"version.txt": f.read()})
    with open(os.path.join(SIGNED, "www", "files", "version.sig"), "rb") as f:
        sc.signature = f.read()
    return sc


def keep_a_part(wine, url, folder):
    """A check cut off half-way through Zendral.pak (the server falls silent), so that the
    recorded one resumes its kept part."""
    fault = os.path.join(WWW[0], "e2e", "files", "updates", "Zendral.pak.fault")
    with open(fault, "w") as f:
        f.write("stall 30 %d\n" % (len(BIG_NEW["Zendral.pak"]) // 2))
    try:
        wine.run_check(folder, url)
    finally:
        os.remove(fault)
    if not any(name.endswith(".part.info") for _b, _d, names in os.walk(folder) for name in names):
        raise RuntimeError("the cut-off check kept no part with its record")


RUNNING = []  # the product left running while the recorded check runs


def start_program(wine, _url, folder):
    """The old Zendral.exe (a program that waits until killed) runs from the folder."""
    RUNNING.append(subprocess.Popen(["wine", os.path.join(folder, "Zendral.exe")], env=wine.env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    time.sleep(2)


def stop_program():
    while RUNNING:
        program = RUNNING.pop()
        program.kill()
        program.wait()


def running_scenario(worker):
    """A commit that replaces a running program: it is set aside, the new one moved in. A
    cut leaves nothing running: the checks after it run alone."""
    with open(os.path.join(os.path.dirname(worker), "..", "wine", "running_product.exe"), "rb") as f:
        program = f.read()
    return Scenario("running", dict(OLD, **{"Zendral.exe": program}), dict(NEW, **{"Zendral.exe": program + b"2.0"}),
                    start_program)


WWW = [None]  # the server's root, once made
KEY = [None]  # the key of the scenario being run, if signed
SCENARIOS = [Scenario("files", OLD, NEW), Scenario("resumed", BIG_OLD, BIG_NEW, keep_a_part)]
# "recovery" is made from a state of "files": a journal an interrupted commit left.


def write_tree(folder, files, dirs=()):
    os.makedirs(folder, exist_ok=True)
    for d in sorted(dirs):
        os.makedirs(os.path.join(folder, *d.split("/")), exist_ok=True)
    for name, data in files.items():
        path = os.path.join(folder, *name.replace("\\", "/").split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def read_tree(folder):
    files, dirs = {}, set()
    for base, subdirs, names in os.walk(folder):
        for d in subdirs:
            dirs.add(os.path.relpath(os.path.join(base, d), folder))
        for n in names:
            p = os.path.join(base, n)
            with open(p, "rb") as f:
                files[os.path.relpath(p, folder)] = f.read()
    return files, dirs


def local(name):
    return name.replace("\\", "/")


class Wine:
    def __init__(self, prefix, worker):
        self.env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
        self.worker = worker
        self.server = subprocess.Popen(["wineserver", "-f", "-p"], env=self.env)
        time.sleep(0.5)
        self.run_check(None, None)  # Wine's own services up before anything is timed

    def run_check(self, folder, url, log=None, trace=None):
        """One check; its messages and exit code."""
        args = ["wine", self.worker] + ([wine_path(folder), url] if folder else []) + (
            [wine_path(KEY[0])] if folder and KEY[0] else [])
        out = log or os.devnull
        with open(out, "wb") as f:
            if trace:
                # One strace for Wine's server (attached) and the program, so that their
                # operations come in one order. It is stopped once the program ends.
                done = trace + ".done"
                cmd = ["strace", "-f", "-qq", "-y", "-xx", "-s", str(1 << 24), "-o", trace, "-e",
                       "trace=" + record.TRACED, "-p", str(self.server.pid), "--", "bash", "-c",
                       '"$@"; echo $? > %s' % done, "run"] + args
                tracer = subprocess.Popen(cmd, env=self.env, stdout=f, stderr=subprocess.DEVNULL,
                                          stdin=subprocess.DEVNULL)
                while not os.path.exists(done) or not open(done).read().strip():
                    time.sleep(0.1)
                time.sleep(0.5)  # the server's last operations of the check
                tracer.send_signal(signal.SIGINT)
                try:
                    tracer.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    # Wine's services started by the program keep it waiting: what they do
                    # after the program ended is not the check's.
                    tracer.kill()
                    tracer.wait()
                code = int(open(done).read())
            else:
                code = subprocess.call(args, env=self.env, stdout=f, stderr=subprocess.DEVNULL,
                                       stdin=subprocess.DEVNULL)
        text = open(out, "rb").read().decode("utf-8", "replace") if log else ""
        return code, text

    def stop(self):
        subprocess.call(["wineserver", "-k"], env=self.env)
        self.server.wait()


def inodes(folder):
    out = {}
    for base, _d, names in os.walk(folder):
        for n in names:
            p = os.path.join(base, n)
            out[os.path.relpath(p, folder)] = os.lstat(p).st_ino
    return out


def fnv1a(data):
    h = 0xcbf29ce484222325
    for c in data:
        h = ((h ^ c) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


def journal_ok(text):
    t = text.rfind(b"END ")
    return t > 0 and text[t:] == b"END %016x\n" % fnv1a(text[:t])


def renumber_journal(text, mapping):
    """The journal with its file numbers changed as the files were when rebuilt: a cut
    keeps a file's number, a rebuild can't. Only a journal that reads whole is touched."""
    if not journal_ok(text) or not text.startswith(b"ZENDRAL-UPDATE-JOURNAL 3\n"):
        return text
    head, body = text[:25], text[25:text.rfind(b"END ")]
    lines = []
    for line in body.split(b"\n")[:-1]:
        f = line.split(b"\t")
        for i in (3, 6):
            n = int(f[i], 16)
            if n in mapping:
                f[i] = b"%016x" % mapping[n]
        lines.append(b"\t".join(f))
    body = head + b"".join(l + b"\n" for l in lines)
    return body + b"END %016x\n" % fnv1a(body)


class Recorded:
    def __init__(self, scenario, ops, before, before_dirs, numbers):
        self.scenario, self.ops, self.before, self.before_dirs, self.numbers = scenario, ops, before, before_dirs, numbers


def record_scenario(wine, url, scenario, work, before=None, before_dirs=()):
    folder = os.path.join(work, "record-" + scenario.name, "product")
    shutil.rmtree(os.path.dirname(folder), ignore_errors=True)
    if before is None:
        before = dict({local(k): v for k, v in scenario.old.items()}, **USER)
    write_tree(folder, before, before_dirs)
    if scenario.prepare:
        scenario.prepare(wine, url, folder)
    # The folders too: a flush of one is told from a file's by them.
    before, before_dirs = read_tree(folder)
    pre = inodes(folder)
    trace = os.path.join(work, "trace-%s.txt" % scenario.name)
    try:
        code, text = wine.run_check(folder, url, log=trace + ".out", trace=trace)
    finally:
        stop_program()
    post = inodes(folder)
    with open(trace, encoding="utf-8", errors="surrogateescape") as f:
        raw = record.parse(f, os.path.realpath(folder))
    ops = model.normalise(raw, before, before_dirs)
    # Which file each recorded number was: those before by name, the new ones by where
    # they ended.
    final = model.Folder(before, before_dirs)
    for op in ops:
        if op[0] != "flushdir":
            final.apply(op)
    # A number freed during the check may be given again to a file made later: each file
    # keeps its own, and a state holds only one of the files that had it at a time.
    numbers = {}
    start = model.Folder(before, before_dirs)
    for path, fid in start.names.items():
        numbers[fid] = pre[path]
    for path, fid in final.names.items():
        if path in post:
            numbers.setdefault(fid, post[path])
    print("recorded %s: %d ops (check exit %d: %s)" % (scenario.name, len(ops), code, text.strip().splitlines()[-1:]))
    return Recorded(scenario, ops, before, before_dirs, numbers)


def expected(files):
    return {local(k): v for k, v in files.items()}


def violation_of(scenario, after1, after2, code2, out2, outside_ok):
    old, new = expected(scenario.old), expected(scenario.new)
    user = {k: v for k, v in USER.items()}

    def product_of(files):
        return {k: v for k, v in files.items() if not k.split("/")[0] in OWN and k != "zupdate.log" and k not in user}

    def release_of(files):
        product = product_of(files)
        if product == old:
            return "old"
        if product == new:
            return "new"
        return None

    if not outside_ok:
        return "a file outside the product folder changed"
    if release_of(after1) is None:
        p = product_of(after1)
        diff = sorted(k for k in set(p) | set(old) | set(new) if p.get(k) not in (old.get(k), new.get(k)))
        diff = diff or ["a mix of both: " + ", ".join(sorted(k for k in p if p[k] == old.get(k) != new.get(k)))]
        return "after the next check the product folder is no whole release: " + ", ".join(diff[:6])
    for k, v in user.items():
        if after1.get(k) != v or after2.get(k) != v:
            return "a user's file changed: " + k
    if release_of(after2) != "new" or code2 != 0:
        return "the check after that did not land the new release: " + out2.strip()[-200:]
    # An up-to-date check leaves the manifest it fetched, as every build did.
    left = sorted(k for k in after2 if k.split("/")[0] in OWN and
                  not (k == "newversion.txt" and after2[k] == new["version.txt"]))
    if left:
        return "the update's own files left: " + ", ".join(left[:6])
    return None


def materialize(product, files, dirs, number_of):
    """Builds a state in `product`; the journal names files by number, which a cut keeps
    and a rebuild can't, so its numbers follow the files as rebuilt."""
    write_tree(product, {}, dirs)
    own = ("zupdate.journal", "zupdate.done")
    first = {}
    for path in sorted(files):
        if path in own:
            continue
        fid = files.ids[path]
        if fid in first:  # a second name of one file
            os.link(os.path.join(product, *first[fid].split("/")), os.path.join(product, *path.split("/")))
        else:
            first[fid] = path
            write_tree(product, {path: files[path]})
    # The journal names files by number: a cut keeps them, a rebuild gives new ones.
    mapping = {}
    for path, fid in files.ids.items():
        if fid in number_of and path not in own:
            mapping[number_of[fid]] = os.lstat(os.path.join(product, *path.split("/"))).st_ino
    journal = files.get("zupdate.journal")
    text = renumber_journal(journal, mapping) if journal is not None else None
    if text is not None:
        write_tree(product, {"zupdate.journal": text})
    done = files.get("zupdate.done")
    if done is not None:
        if journal is not None and done == b"ZENDRAL-UPDATE-DONE %016x\n" % fnv1a(journal):
            done = b"ZENDRAL-UPDATE-DONE %016x\n" % fnv1a(text)
        write_tree(product, {"zupdate.done": done})


def kind_of(label):
    """A point's kind for the bounded run: the op, what it acts on, and how the data fared."""
    words = label.split(" (")[0].split()
    if len(words) < 4:
        return label
    op, path = words[2], words[3]
    what = ("journal" if "zupdate.journal" in path else "done mark" if "zupdate.done" in path
            else "lock" if "zupdate.lock" in path else "log" if "zupdate.log" in path
            else "part" if path.endswith(".part") else "backup" if path.endswith(".old")
            else "staging" if path.startswith("zupdate.staging") else "manifest" if "version.txt" in path
            else "product")
    return "%s %s%s" % (op, what, label[len(label.split(" (")[0]):])


def explore(wine, url, rec, args, work, drops):
    points, seen, todo = set(), {}, []
    for point, label, files, dirs in model.states(rec.ops, rec.before, rec.before_dirs, ordered=not args.unordered,
                                                  drop=drops):
        points.add(point)
        h = hashlib.sha256()
        for k in sorted(files):
            # Which names are one file counts too, and which file: the journal names them.
            h.update(k.encode() + b"\0%d\0" % files.ids[k][0] + hashlib.sha256(files[k]).digest())
        for d in sorted(dirs):
            h.update(b"d" + d.encode() + b"\0")
        key = h.hexdigest()
        if key in seen:
            continue
        seen[key] = label
        todo.append((point, label, files, dirs))
    if args.only:
        todo = [t for t in todo if args.only in t[1]]
    if args.quick and len(todo) > args.quick:
        # Seeded: every kind of point is kept, a sample of the rest.
        kinds = {}
        for t in todo:
            kinds.setdefault(kind_of(t[1]), []).append(t)
        rnd = random.Random(args.seed)
        keep = [rnd.choice(v) for v in kinds.values()]
        rest = [t for t in todo if t not in keep]
        keep += rnd.sample(rest, max(0, min(len(rest), args.quick - len(keep))))
        todo = sorted(keep, key=lambda t: t[0])
    violations = []

    free = queue.Queue()
    for slot in range(args.jobs):
        free.put(slot)
    number_of = rec.numbers

    def check(state):
        point, label, files, dirs = state
        slot = free.get()
        try:
            check_in(slot, point, label, files, dirs)
        finally:
            free.put(slot)

    def check_in(slot, point, label, files, dirs):
        root = os.path.join(work, "slot%d-%s" % (slot, rec.scenario.name))
        shutil.rmtree(root, ignore_errors=True)
        product = os.path.join(root, "product")
        write_tree(root, {"outside.txt": OUTSIDE})
        materialize(product, files, dirs, number_of)
        wine.run_check(product, url, log=os.path.join(root, "check1.log"))
        after1, _ = read_tree(product)
        code2, out2 = wine.run_check(product, url, log=os.path.join(root, "check2.log"))
        after2, _ = read_tree(product)
        with open(os.path.join(root, "outside.txt"), "rb") as f:
            outside_ok = f.read() == OUTSIDE and sorted(os.listdir(root)) == sorted(
                ["product", "outside.txt", "check1.log", "check2.log"])
        bad = violation_of(rec.scenario, after1, after2, code2, out2, outside_ok)
        if bad:
            violations.append((rec.scenario.name, point, label, bad))
            keep = os.path.join(work, "violations", "%s-%d-%d" % (rec.scenario.name, point, len(violations)))
            shutil.rmtree(keep, ignore_errors=True)
            write_tree(os.path.join(keep, "state"), files, dirs)
            for log in ("check1.log", "check2.log"):
                shutil.copy(os.path.join(root, log), keep)
        else:
            shutil.rmtree(root, ignore_errors=True)

    with ThreadPoolExecutor(args.jobs) as pool:
        list(pool.map(check, todo))
    return len(todo), len(points), violations


DROPS = {
    # The flush of each download (and of the fetched manifest) before the journal names it.
    "downloads": lambda op: op[0] == "flush" and (
        (op[1].startswith("zupdate.staging/") and op[1].endswith(".part")) or op[1] == "newversion.txt"),
    # The journal's own flush before its rename.
    "journal": lambda op: op == ("flush", "zupdate.journal.tmp"),
    # Every flush of a folder: where metadata keeps no order (--unordered), the commit's steps.
    "folders": lambda op: op[0] == "flushdir",
    # The part record's flush.
    "records": lambda op: op[0] == "flush" and op[1].endswith(".part.info"),
}


def recovery_scenario(files_rec):
    """A check that finds the journal of a commit cut short after its second move, every
    byte on disk."""
    moves = [(files, dirs) for _point, label, files, dirs in
             model.states(files_rec.ops, files_rec.before, files_rec.before_dirs)
             if "zupdate.journal" in files and "(" not in label and " rename zupdate.staging/" in label]
    files, dirs = moves[1]  # two files moved in, the others not yet
    number_of = files_rec.numbers

    def prepare(_wine, _url, folder):
        shutil.rmtree(folder)
        materialize(folder, files, dirs, number_of)

    sc = Scenario("recovery", {}, {}, prepare)
    sc.old, sc.new = files_rec.scenario.old, files_rec.scenario.new
    return sc


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--worker", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--prefix")
    ap.add_argument("--quick", type=int, nargs="?", const=60, default=0,
                    help="check a seeded sample of at most this many states a scenario, every kind of point kept")
    ap.add_argument("--seed", type=int, default=31)
    ap.add_argument("--unordered", action="store_true")
    ap.add_argument("--drop-flush", choices=sorted(DROPS), action="append", default=[])
    ap.add_argument("--scenario", action="append")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--only", help="check only the states whose label holds this text")
    args = ap.parse_args()
    started = time.time()
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    prefix = os.path.abspath(args.prefix or os.path.join(work, "prefix"))
    if not os.path.isdir(os.path.join(prefix, "drive_c")):
        subprocess.check_call(["bash", os.path.join(HERE, "..", "support", "wine_prefix.sh"), "create", prefix])
    www = os.path.join(work, "www")
    shutil.rmtree(www, ignore_errors=True)
    os.makedirs(www)
    WWW[0] = www
    wine = Wine(prefix, os.path.abspath(args.worker))
    total_states, total_points, violations = 0, 0, []
    try:
        names = args.scenario or ["files", "recovery", "resumed", "signed", "running"]
        recorded = {}
        with running_server(www) as server:
            url = "http://127.0.0.1:%d/e2e/" % server["http"]
            for sc in [s for s in SCENARIOS if s.name in names] + (
                    [signed_scenario()] if "signed" in names else []) + (
                    [running_scenario(args.worker)] if "running" in names else []) + ([None] if "recovery" in names else []):
                new = (sc or SCENARIOS[0]).new
                KEY[0] = sc.key if sc else None
                shutil.rmtree(os.path.join(www, "e2e"), ignore_errors=True)
                write_tree(os.path.join(www, "e2e", "files"), {"version.txt": new["version.txt"]})
                if sc and sc.key:
                    write_tree(os.path.join(www, "e2e", "files"), {"version.sig": sc.signature})
                write_tree(os.path.join(www, "e2e", "files", "updates"),
                           {k: v for k, v in new.items() if k != "version.txt"})
                if sc is None:
                    if "files" not in recorded:
                        recorded["files"] = record_scenario(wine, url, SCENARIOS[0], work)
                    sc = recovery_scenario(recorded["files"])
                rec = recorded.get(sc.name) or record_scenario(wine, url, sc, work)
                recorded[sc.name] = rec
                drops = [DROPS[d] for d in args.drop_flush]
                n, m, v = explore(wine, url, rec, args, work, drops)
                print("%s: %d crash states at %d points, %d violations" % (sc.name, n, m, len(v)), flush=True)
                total_states += n
                total_points += m
                violations += v
    finally:
        wine.stop()
    for name, point, label, why in violations:
        print("violation: %s, %s: %s" % (name, label, why))
    print("power cuts: {:,} crash states at {:,} points, {} violations ({:.0f} s)".format(
        total_states, total_points, len(violations), time.time() - started))
    return 1 if violations else 0


if __name__ == "__main__":
    sys.exit(main())
