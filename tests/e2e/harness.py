"""What the end-to-end tests share: a display, the Wine prefix, the utility as a
running process driven by zdriver, the loopback update server, and product folders.

Every process started here is stopped by its PID when its test ends.

Environment (set by tests/e2e/CMakeLists.txt):
    ZU_E2E_EXE    the utility built for the test server
    ZU_DRIVER     zdriver.exe
    ZU_PLANTED_DLL  a DLL that leaves a marker beside itself when it is loaded
    ZU_E2E_PORT   the port that build talks to
    ZU_E2E_OUT    where screenshots and work folders go (the build folder)
    WINEPREFIX    the run's prefix; without it one is made under ZU_E2E_OUT
"""
import contextlib
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(os.path.dirname(HERE))
SUPPORT = os.path.join(SOURCE_ROOT, "tests", "support")
sys.path.insert(0, SUPPORT)
from with_server import running_server, stop_process, wine_path  # noqa: E402  (the tests import wine_path from here)

EXE = os.environ.get("ZU_E2E_EXE", "")
DRIVER = os.environ.get("ZU_DRIVER", "")
PLANTED_DLL = os.environ.get("ZU_PLANTED_DLL", "")
PORT = int(os.environ.get("ZU_E2E_PORT", "18642"))
OUT = os.path.abspath(os.environ.get("ZU_E2E_OUT", os.path.dirname(EXE) or "."))

# The texts the user sees.
LOCATE = "Please locate the version.txt file in the existing Zendral folder."
CANT_FIND = "Sorry I cant't find Zendral on your computer"
UP_TO_DATE = "You are up to date"
CHECK_FAILED = "Sorry could not connect to Zendral web site please check connection. "
FETCH_FAILED = "Sorry could not connect to Zendral web site please check connection"
LOADED = ("Updates successfully loaded, click OK then Cancel to finish then close and "
          "restart Zendral to use the new updates")

MAIN_CAPTION = "Check Zendral for Updates"
TITLE = "Zendral Update Utility"


def manifest(*lines):
    """A manifest as the product ships it: ANSI text, CR LF after every line."""
    return "".join(line + "\r\n" for line in lines).encode("cp1252")


def snapshot(folder):
    """Every file under `folder` with its bytes, but the log each check adds a line to
    (zupdate.log at the top)."""
    files = {}
    for base, _dirs, names in os.walk(folder):
        for name in names:
            path = os.path.join(base, name)
            if base == folder and name.lower() == "zupdate.log":
                continue
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder)] = f.read()
    return files


def kept_part(name):
    """Where the utility keeps the download of product file `name` between checks, as
    snapshot() spells it: in its staging folder, under the SHA-256 of the name's key
    (separators unified, upper case), so that the next check finds it from the name
    alone. Written out here so that a change of that layout, which would lose every
    part kept by the build before, fails these tests."""
    digest = hashlib.sha256(name.replace("/", "\\").upper().encode("utf-8")).hexdigest()[:32]
    return "zupdate.staging/%s/%s.part" % (digest[:2], digest)


def write_files(folder, files):
    for name, data in files.items():
        path = os.path.join(folder, *name.split("\\"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def copy_prefix(source, target):
    """A prefix of its own for a test that changes settings. Files are linked, not
    copied, but for the registry, the one thing Wine writes to."""
    def link_or_copy(src, dst):
        try:
            os.link(src, dst)
        except OSError:
            shutil.copy2(src, dst)

    shutil.copytree(source, target, symlinks=True, copy_function=link_or_copy)
    for name in os.listdir(target):
        if name.endswith(".reg"):
            os.remove(os.path.join(target, name))
            shutil.copy2(os.path.join(source, name), os.path.join(target, name))


class Session:
    """The display and the prefix, for one test module."""

    xvfb = None
    own_prefix = False

    @classmethod
    def start(cls):
        if not (EXE and DRIVER):
            raise unittest.SkipTest("ZU_E2E_EXE and ZU_DRIVER are not set; run through ctest")
        os.environ["WINEDEBUG"] = "-all"
        if not os.environ.get("DISPLAY"):
            cls._start_xvfb()
        prefix = os.environ.get("WINEPREFIX")
        if not prefix:
            prefix = os.path.join(OUT, "wineprefix")
            os.environ["WINEPREFIX"] = prefix
            cls.own_prefix = True
        if not os.path.exists(os.path.join(prefix, "system.reg")):
            subprocess.run(["bash", os.path.join(SUPPORT, "wine_prefix.sh"), "create", prefix],
                           check=True, stdout=subprocess.DEVNULL)

    @classmethod
    def finish(cls):
        if cls.own_prefix:
            subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
        stop_process(cls.xvfb)
        cls.xvfb = None

    @classmethod
    def _start_xvfb(cls):
        # Xvfb picks a free display and writes its number to the pipe.
        read_end, write_end = os.pipe()
        cls.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=[write_end], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start")
                number += chunk
        os.environ["DISPLAY"] = ":" + number.decode().strip()

    @staticmethod
    def prefix():
        return os.environ["WINEPREFIX"]


class DriverError(AssertionError):
    pass


def drive(*args, timeout=90, env=None):
    """Runs zdriver with `args`; its stdout, or DriverError when it fails.

    zdriver always says why it fails. A failure with nothing said is Wine failing to
    start it (seen now and then right after a process was killed), so that one start
    is tried again once."""
    try:
        return _drive_once(args, timeout, env)
    except _UnexplainedExit:
        pass
    try:
        return _drive_once(args, timeout, env)
    except _UnexplainedExit as failure:
        raise DriverError("zdriver %s: exit %d, twice, with nothing said" % (" ".join(args), failure.returncode))


class _UnexplainedExit(Exception):
    def __init__(self, returncode):
        super().__init__(returncode)
        self.returncode = returncode


def _start_driver(args, env):
    """zdriver started with `args`; its output goes to files. Files, not pipes: a wine
    process that starts the wineserver hands its standard handles on to the services it
    starts, so a pipe would not close until they end."""
    out, err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
    proc = subprocess.Popen(["wine", DRIVER, *args], stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=env)
    return proc, out, err


def _finish_driver(args, started, timeout):
    """Waits for a zdriver started by _start_driver and gives its output, or raises
    DriverError, or _UnexplainedExit for a failure it said nothing about."""
    proc, out, err = started
    with out, err:
        try:
            returncode = proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            stop_process(proc)
            raise DriverError("zdriver %s: no answer in %d s" % (" ".join(args), timeout))
        out.seek(0)
        err.seek(0)
        if returncode != 0:
            said = err.read().decode("utf-8", "replace").strip()
            if not said:
                raise _UnexplainedExit(returncode)
            raise DriverError("zdriver %s: exit %d: %s" % (" ".join(args), returncode, said))
        return out.read().decode("utf-8")


def _drive_once(args, timeout, env):
    return _finish_driver(args, _start_driver(args, env), timeout)


class Utility:
    """ZendralUpdate running under Wine, started in `cwd`."""

    def __init__(self, cwd, env=None, exe=None):
        self.cwd = cwd
        self.env = env
        self.exe = exe or EXE
        self.proc = None

    def start(self):
        os.makedirs(self.cwd, exist_ok=True)
        self.proc = subprocess.Popen(["wine", self.exe], cwd=self.cwd, env=self.env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.drive("wait-window", "60")
        except BaseException:
            self.stop()
            raise
        return self

    def stop(self):
        stop_process(self.proc)

    def drive(self, *args, timeout=90):
        return drive(*args, timeout=timeout, env=self.env)

    def drive_in_background(self, *args, timeout=90):
        """Starts zdriver with `args` and returns at once; calling the result waits for it
        and gives its stdout, or raises DriverError."""
        started = _start_driver(args, self.env)

        def finish():
            try:
                return _finish_driver(args, started, timeout)
            except _UnexplainedExit as failure:
                raise DriverError("zdriver %s: exit %d: " % (" ".join(args), failure.returncode))
        return finish

    def json(self, *args):
        return json.loads(self.drive(*args))

    def message(self, timeout=15):
        """The text of the next message box, which stays up."""
        return self.drive("wait-message", str(timeout)).rstrip("\n")

    def answer(self):
        """Reads the message box that is up, presses OK, returns its text."""
        text = self.message()
        self.drive("answer-message")
        return text

    def no_message_within(self, seconds):
        try:
            text = self.message(seconds)
        except DriverError:
            return True
        raise AssertionError("unexpected message box: %r" % text)

    def labels(self):
        labels = self.json("labels")
        return labels["CurrentVersionLabel"]["text"], labels["CurrentFile"]["text"]

    def wait_exit(self, timeout=15):
        self.drive("wait-exit", str(timeout))
        return self.proc.wait(timeout=timeout)


class UpdateServer:
    """tests/support/update_server.py on the port the utility was built for, started as
    with_server.py starts it for the other tests."""

    def __init__(self, root, log):
        self.root = root
        self.log = log
        self._running = contextlib.ExitStack()

    def start(self):
        os.makedirs(self.root, exist_ok=True)
        if os.path.exists(self.log):
            os.remove(self.log)
        self._running.enter_context(running_server(self.root, log=self.log, http_port=PORT))
        return self

    def stop(self):
        self._running.close()

    def logged(self):
        """The requests answered, in order, as the server logged them (path, bytes_sent, ...)."""
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def requests(self):
        """The paths asked for, in order."""
        return [entry["path"] for entry in self.logged()]


class WindowTestCase(unittest.TestCase):
    """A work folder per test under the build folder, and the processes of the test."""

    def setUp(self):
        self.work = os.path.join(OUT, "work", self.id().split(".", 1)[-1])
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.product = os.path.join(self.work, "Zendral")
        self.www = os.path.join(self.work, "www")

    def start_utility(self, env=None, exe=None):
        utility = Utility(os.path.join(self.work, "cwd"), env=env, exe=exe)
        self.addCleanup(utility.stop)
        return utility.start()

    def start_server(self, log_name="requests.log"):
        server = UpdateServer(self.www, os.path.join(self.work, log_name))
        self.addCleanup(server.stop)
        return server.start()

    def publish(self, manifest_bytes, files=None):
        """The server's release: its manifest and its product files."""
        files_dir = os.path.join(self.www, "e2e", "files")
        write_files(files_dir, {"version.txt": manifest_bytes})
        write_files(os.path.join(files_dir, "updates"), files or {})

    def install(self, manifest_bytes, files=None):
        """The installed release in the product folder."""
        write_files(self.product, {"version.txt": manifest_bytes, **(files or {})})

    def save_screenshot(self, utility, name, which="main"):
        """Saves a PNG of the window in the build folder and returns the picture."""
        from pictures import bmp_to_png
        folder = os.path.join(OUT, "screenshots")
        os.makedirs(folder, exist_ok=True)
        bmp = os.path.join(self.work, name + ".bmp")
        utility.drive("screenshot", wine_path(bmp), which)
        return bmp_to_png(bmp, os.path.join(folder, name + ".png"))
