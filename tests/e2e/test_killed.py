"""Kills the real utility part-way through an update, as a power cut would: right after
the kill the product folder must still be the old release with the downloads kept, and
the next check through the window must finish the update without starting them over."""
import hashlib
import os
import random
import signal
import time
import unittest

import harness
from harness import LOADED, LOCATE, WindowTestCase, manifest, snapshot, wine_path

setUpModule = harness.Session.start
tearDownModule = harness.Session.finish

MIB = 1 << 20
LARGE = "Zendral.pak"
# In a subfolder: kept parts there must be found and cleared too.
LAST = "plugins\\plugins.dat"
# readme.txt has not changed since 1.0 and is never fetched; the last entry is never handled.
INSTALLED = manifest("1.0", "Zendral 1.0", "Zendral.exe", "1.0", LARGE, "1.0", "readme.txt", "1.0", LAST, "1.0",
                     "end", "0")
SERVER = manifest("2.0", "Zendral 2.0", "Zendral.exe", "2.0", LARGE, "2.0", "readme.txt", "1.0", LAST, "2.0",
                  "end", "0")
FETCHED = ["Zendral.exe", LARGE, LAST]  # in the order the check fetches them
OLD_FILES = {"Zendral.exe": b"MZ old program", LARGE: b"old pack " * 1000, "readme.txt": b"old readme\r\n",
             LAST: b"old plugins", "settings.ini": b"[user]\r\n"}
# Non-repeating bytes, so a part put together at a wrong offset can't pass for the file.
_random = random.Random(20240611)
NEW_FILES = {"Zendral.exe": _random.randbytes(3 * MIB + 12345), LARGE: _random.randbytes(64 * MIB),
             LAST: _random.randbytes(12 * MIB), "readme.txt": b"a readme that must not be fetched\r\n"}

# Where the update is killed: the server stalls the named file after that many bytes, so
# the utility sits there until killed. Whole MiB, a multiple of any power-of-two read
# size up to that, so the kept part reaches the stall point exactly; and a multiple of
# 8 MiB, where the part's record is brought up to date (it counts only bytes flushed to
# disk, so a kill elsewhere costs up to 8 MiB or 2 s of transfer more).
CASES = [
    # test name, file that stalls, bytes sent before the stall
    ("half_way_through_the_large_file", LARGE, len(NEW_FILES[LARGE]) // 2),
    ("on_the_last_file_after_the_large_one", LAST, 8 * MIB),
]

PART = ".part"
INFO = ".part.info"


def local(name):
    """A manifest name as snapshot() spells it."""
    return name.replace("\\", "/")


def digests(files):
    """Sizes and hashes: comparable without printing 64 MB when they differ."""
    return {name: (len(data), hashlib.sha256(data).hexdigest()[:16]) for name, data in files.items()}


class KilledDuringUpdate(WindowTestCase):
    def setUp(self):
        super().setUp()
        self.install(INSTALLED, OLD_FILES)
        self.publish(SERVER, NEW_FILES)
        self.chosen = wine_path(os.path.join(self.product, "version.txt"))

    def fault_path(self, name):
        return os.path.join(self.www, "e2e", "files", "updates", *name.split("\\")) + ".fault"

    def check_killed(self, stalled, stall_at):
        fetched_before = FETCHED[:FETCHED.index(stalled)]
        with open(self.fault_path(stalled), "w") as f:
            f.write("stall 120 %d\n" % stall_at)
        server = self.start_server()

        utility = self.start_utility()
        utility.drive("click", "CheckMe")
        self.assertEqual(utility.answer(), LOCATE)
        utility.drive("dialog-choose", self.chosen)
        self.wait_until_stalled(utility, stalled, stall_at)
        self.kill(utility)

        after = snapshot(self.product)
        self.assertEqual([n for n in after if n.endswith(("zupdate.journal", "zupdate.done", ".zupdate-old")) or
                          (n.startswith("zupdate.staging/") and n.endswith(".old"))], [])
        self.assertEqual(after.get("version.txt"), INSTALLED)
        old = {local(name): data for name, data in OLD_FILES.items()}
        self.assertEqual(digests({n: after[n] for n in old}), digests(old))
        # Every download so far is kept for the next check; nothing of the files after it.
        kept = {harness.kept_part(name): NEW_FILES[name] for name in fetched_before}
        kept[harness.kept_part(stalled)] = NEW_FILES[stalled][:stall_at]
        self.assertEqual(digests({n: after[n] for n in after if n.endswith(PART)}), digests(kept))
        self.assertEqual(sorted(n for n in after if n.endswith(INFO)),
                         sorted(harness.kept_part(name) + ".info" for name in fetched_before + [stalled]))

        # The stall goes; a new server gives the next check a log of its own.
        os.remove(self.fault_path(stalled))
        server.stop()
        server = self.start_server("requests-after-kill.log")
        utility = self.start_utility()
        utility.drive("click", "CheckMe")
        self.assertEqual(utility.answer(), LOCATE)
        utility.drive("dialog-choose", self.chosen)
        self.assertEqual(utility.answer(), LOADED)
        utility.no_message_within(1.0)
        self.assertEqual(utility.labels(), ("Current Version:2.0", ""))

        updated = dict(OLD_FILES, **{name: NEW_FILES[name] for name in FETCHED})
        updated = {local(name): data for name, data in updated.items()}
        updated["version.txt"] = SERVER
        final = snapshot(self.product)
        self.assertEqual([n for n in final if ".zupdate" in n or n.startswith("zupdate.")], [])
        self.assertEqual(digests(final), digests(updated))

        requests = [(entry["path"], entry["bytes_sent"]) for entry in server.logged()]
        # The release's delta index is asked for once, before the first file that has no
        # kept part; this server has none.
        paths = [path for path, _ in requests]
        self.assertLessEqual(paths.count("/e2e/files/deltas.txt"), 1)
        self.assertEqual([path for path in paths if path != "/e2e/files/deltas.txt"],
                         ["/e2e/files/version.txt"] + ["/e2e/files/updates/" + local(name) for name in FETCHED])
        sent = dict(requests)
        for name in FETCHED:
            size = len(NEW_FILES[name])
            got = sent["/e2e/files/updates/" + local(name)]
            if name in fetched_before:
                # Complete before the kill: one byte confirms the server still has it.
                self.assertLessEqual(got, 1, name)
            elif name == stalled:
                # Continued where it stopped, give or take a twentieth of the file.
                self.assertLessEqual(got, size - stall_at + size // 20, name)
            else:
                self.assertEqual(got, size, name)

    def wait_until_stalled(self, utility, stalled, stall_at, timeout=30):
        """Waits until the status line names the stalled file, its kept part holds every
        byte the server sends before the stall and the part's record counts them: the
        record follows the bytes only once they are flushed, and a busy machine widens
        that moment."""
        status = "Downloading " + wine_path(os.path.join(self.product, stalled))
        part = os.path.join(self.product, harness.kept_part(stalled))
        deadline = time.monotonic() + timeout
        shown = size = None
        while time.monotonic() < deadline:
            # The status line is read without a message to the window, which doesn't
            # answer while its download waits for the server.
            shown = utility.labels()[1]
            size = os.path.getsize(part) if os.path.exists(part) else None
            if shown == status and size == stall_at and self.recorded(part) == stall_at:
                return
            time.sleep(0.05)
        held = {name: len(data) for name, data in snapshot(self.product).items()}
        self.fail("not stalled at %d bytes of %s: status %r, part %r bytes; the folder holds %r"
                  % (stall_at, stalled, shown, size, held))

    @staticmethod
    def recorded(part):
        """How many bytes of a kept part its record counts as on disk (its last line)."""
        try:
            with open(part + ".info", "rb") as f:
                return int(f.read().splitlines()[-1])
        except (OSError, ValueError, IndexError):
            return None

    def kill(self, utility):
        """SIGKILL to the Wine process, which is the Windows process itself."""
        os.kill(utility.proc.pid, signal.SIGKILL)
        self.assertEqual(utility.proc.wait(timeout=15), -signal.SIGKILL)
        # The window goes only once the wineserver has seen the process end.
        harness.drive("wait-exit", "15")


for _name, _stalled, _stall_at in CASES:
    setattr(KilledDuringUpdate, "test_killed_" + _name,
            lambda self, stalled=_stalled, stall_at=_stall_at: self.check_killed(stalled, stall_at))


if __name__ == "__main__":
    unittest.main()
