"""Checks for updates through the real window: the messages in their order, the open-
file dialog, the labels and the bar, and what ends up on disk."""
import os
import shutil
import time
import unittest

import harness
from harness import (CANT_FIND, CHECK_FAILED, FETCH_FAILED, LOADED, LOCATE, UP_TO_DATE, WindowTestCase, manifest,
                     snapshot, wine_path, write_files)

setUpModule = harness.Session.start
tearDownModule = harness.Session.finish

INSTALLED = manifest("2.0", "Zendral 2.0", "Zendral.exe", "2.0", "readme.txt", "1.0", "end", "0")
# Zendral.exe and plugins.dat are newer than 2.0; readme.txt is not; the last entry is
# never handled, so it needs no file on the server.
SERVER = manifest("2.5", "Zendral 2.5", "Zendral.exe", "2.5", "readme.txt", "1.0", "plugins.dat", "2.1",
                  "never-fetched.txt", "9")
OLD_FILES = {"Zendral.exe": b"MZ old program", "readme.txt": b"old readme\r\n", "settings.ini": b"[user]\r\n"}
# Large enough to arrive in several reads; zero and high bytes must survive.
NEW_FILES = {
    "Zendral.exe": bytes(range(256)) * 4096 + b"\x00end",
    "readme.txt": b"a readme that must not be fetched\r\n",
    "plugins.dat": b"\xff\xfe plugins \x00\x1a\r\n" * 100,
}


class CheckTestCase(WindowTestCase):
    def setUp(self):
        super().setUp()
        self.install(INSTALLED, OLD_FILES)
        self.publish(SERVER, NEW_FILES)
        self.server = self.start_server()

    def chosen(self, name="version.txt"):
        return wine_path(os.path.join(self.product, name))

    def expected_after_update(self):
        files = dict(OLD_FILES)
        files.update({"version.txt": SERVER, "Zendral.exe": NEW_FILES["Zendral.exe"],
                      "plugins.dat": NEW_FILES["plugins.dat"]})
        return files

    def run_update(self, utility, chosen="version.txt"):
        """One check that finds the newer release; returns what the dialog offered."""
        utility.drive("click", "CheckMe")
        self.assertEqual(utility.answer(), LOCATE)
        offered = utility.drive("dialog-choose", self.chosen(chosen)).rstrip("\n")
        self.assertEqual(utility.message(), LOADED)
        return offered


class Cancel(CheckTestCase):
    def test_cancelling_the_dialog_touches_nothing(self):
        before = snapshot(self.product)
        utility = self.start_utility()
        utility.drive("click", "CheckMe")
        box = utility.json("wait-message", "15", "--json")
        self.assertEqual(box, {"text": LOCATE, "buttons": [{"id": 1, "text": "OK"}], "icon": False,
                               "owner_is_main": True, "main_enabled": False})
        utility.drive("answer-message")
        dialog = utility.json("dialog-info")
        self.assertEqual(dialog, {"title": "Find the file Version.txt in Zendral directory", "name": "version.txt",
                                  "types": ["version file"], "owner_is_main": True})
        utility.drive("dialog-cancel")
        self.assertEqual(utility.answer(), CANT_FIND)
        utility.no_message_within(1.5)

        self.assertEqual(utility.labels(), ("Current Version:", ""))
        self.assertEqual(snapshot(self.product), before)
        self.assertEqual(self.server.requests(), [])

class Update(CheckTestCase):
    def test_update_fetches_the_newer_files(self):
        utility = self.start_utility()
        offered = self.run_update(utility)
        self.assertEqual(offered, "version.txt")

        # While the last message is up the status line still names the last file, on one
        # line that runs past the window's edge.
        version_label, status = utility.json("labels").values()
        self.assertEqual(status["text"], "Downloading " + wine_path(os.path.join(self.product, "plugins.dat")))
        self.assertEqual(status["rect"][3], version_label["rect"][3])
        self.assertGreater(status["rect"][0] + status["rect"][2], utility.json("geometry")["client"][0])
        self.save_screenshot(utility, "update_last_message", "screen")

        utility.drive("answer-message")
        utility.no_message_within(1.0)
        self.assertEqual(utility.labels(), ("Current Version:2.5", ""))
        self.assertEqual(utility.json("bar"), {"min": 0, "max": 1000, "pos": 1000})
        self.assertEqual(snapshot(self.product), self.expected_after_update())
        # The release's delta index, asked for once: this server has none.
        self.assertEqual(self.server.requests(), ["/e2e/files/version.txt", "/e2e/files/deltas.txt",
                                                  "/e2e/files/updates/Zendral.exe", "/e2e/files/updates/plugins.dat"])
        picture = self.save_screenshot(utility, "after_update")
        self.assertGreater(picture.width, 300)

    def test_a_second_check_offers_the_file_chosen_first(self):
        utility = self.start_utility()
        # Any file of the product folder will do; a name other than the default one
        # shows that the dialog kept it.
        self.run_update(utility, chosen="readme.txt")
        utility.drive("answer-message")

        utility.drive("click", "CheckMe")
        self.assertEqual(utility.answer(), LOCATE)
        self.assertEqual(utility.drive("dialog-accept").rstrip("\n"), "readme.txt")
        self.assertEqual(utility.answer(), UP_TO_DATE)
        self.assertEqual(utility.labels(), ("Current Version:2.5", ""))
        expected = self.expected_after_update()
        expected["newversion.txt"] = SERVER
        self.assertEqual(snapshot(self.product), expected)

    def test_the_dialog_opens_in_C_Zendral_when_it_exists(self):
        c_zendral = os.path.join(harness.Session.prefix(), "drive_c", "Zendral")
        self.assertFalse(os.path.exists(c_zendral), "C:\\Zendral left over from elsewhere")
        self.addCleanup(shutil.rmtree, c_zendral, True)
        harness.write_files(c_zendral, {"version.txt": SERVER})

        utility = self.start_utility()
        utility.drive("click", "CheckMe")
        self.assertEqual(utility.answer(), LOCATE)
        utility.drive("dialog-accept")
        self.assertEqual(utility.answer(), UP_TO_DATE)
        self.assertEqual(snapshot(c_zendral), {"version.txt": SERVER, "newversion.txt": SERVER})


class Interruptions(CheckTestCase):
    def test_a_second_press_while_a_download_runs_starts_nothing(self):
        # The window is enabled and its messages are pumped while a download waits for
        # the server (unlike under a message box), so the second press does arrive.
        stalled = os.path.join(self.www, "e2e", "files", "updates", "Zendral.exe.fault")
        with open(stalled, "w") as f:
            f.write("stall 4 65536\n")
        utility = self.start_utility()
        utility.drive("click", "CheckMe")
        self.assertEqual(utility.answer(), LOCATE)
        utility.drive("dialog-choose", self.chosen())
        downloading = "Downloading " + self.chosen("Zendral.exe")
        deadline = time.monotonic() + 15
        while utility.labels()[1] != downloading:
            self.assertLess(time.monotonic(), deadline, "the download of Zendral.exe never started")
            time.sleep(0.05)

        utility.drive("click", "CheckMe")
        # A second check would ask for version.txt at once; this one goes on until the
        # server gives up on its stalled answer.
        self.assertEqual(utility.answer(), FETCH_FAILED)
        utility.no_message_within(1.5)
        self.assertEqual(self.server.requests(),
                         ["/e2e/files/version.txt", "/e2e/files/deltas.txt", "/e2e/files/updates/Zendral.exe"])

    def test_a_close_request_during_a_check_cancels_the_download_then_closes(self):
        before = snapshot(self.product)
        utility = self.start_utility()
        utility.drive("click", "CheckMe")
        self.assertEqual(utility.message(), LOCATE)
        # As taskkill asks; the window is disabled under the box, so the close box can't.
        utility.drive("request-close")
        utility.drive("answer-message")
        utility.drive("dialog-choose", self.chosen())
        # The close waited for the check, which cancelled its first download and ended
        # without a word.
        self.assertEqual(utility.wait_exit(), 0)
        self.assertEqual(snapshot(self.product), before)
        self.assertLessEqual(set(self.server.requests()), {"/e2e/files/version.txt"})

    def test_a_close_request_during_the_commit_waits_for_it_then_closes(self):
        # Enough files that the commit's moves take a while; the close is asked for the
        # moment its journal appears, so while the files are being moved.
        names = ["file%03d.dat" % i for i in range(400)]
        server = manifest("3.0", "Zendral 3.0", *[line for name in names for line in (name, "3.0")], "end", "0")
        new_files = {name: ("new %s\r\n" % name).encode() for name in names}
        self.install(INSTALLED, {**OLD_FILES, **{name: b"old" for name in names}})
        self.publish(server, new_files)
        utility = self.start_utility()
        utility.drive("click", "CheckMe")
        self.assertEqual(utility.answer(), LOCATE)
        closed = utility.drive_in_background(
            "request-close", "--when", wine_path(os.path.join(self.product, "zupdate.journal")), "120", timeout=150)
        utility.drive("dialog-choose", self.chosen())
        self.assertEqual(closed().strip(), "there", "the close was asked for after the commit")
        # The commit went on to its end, and the check to its last word; then the window
        # closed without being asked again.
        self.assertEqual(utility.message(60), LOADED)
        utility.drive("answer-message")
        self.assertEqual(utility.wait_exit(), 0)
        self.assertEqual(snapshot(self.product), {**OLD_FILES, **new_files, "version.txt": server})

    def test_the_window_answers_during_a_slow_download_and_closing_it_ends_the_check_quietly(self):
        before = snapshot(self.product)
        # 40 KB a second: the 1 MB program would take 26 s.
        harness.write_files(os.path.join(self.www, "e2e", "files", "updates"), {"Zendral.exe.fault": b"trickle 40000\n"})
        utility = self.start_utility()
        utility.drive("click", "CheckMe")
        self.assertEqual(utility.answer(), LOCATE)
        utility.drive("dialog-choose", self.chosen())
        deadline = time.monotonic() + 20
        while not utility.labels()[1].endswith("Zendral.exe"):
            self.assertLess(time.monotonic(), deadline, "the download of Zendral.exe did not start")
            time.sleep(0.1)
        # The bar answers the driver (which gives up after 5 s) and moves on.
        positions = []
        for _ in range(6):
            positions.append(utility.json("bar")["pos"])
            time.sleep(0.3)
        self.assertGreater(positions[-1], positions[0])

        utility.drive("request-close")
        self.assertEqual(utility.wait_exit(), 0)
        # The release as it was; the fetched manifest and the program's part wait for
        # the next check.
        after = snapshot(self.product)
        part_name = harness.kept_part("Zendral.exe")
        kept = {"newversion.txt", part_name, part_name + ".info"}
        self.assertEqual({k: v for k, v in after.items() if k not in kept}, before)
        part = after[part_name]
        self.assertGreater(len(part), 0)
        self.assertEqual(part, NEW_FILES["Zendral.exe"][:len(part)])

    # A server that accepts and then says nothing would hold the check for its 30 s
    # stall time: the window answers throughout, and a close ends the program at once,
    # without a word, the release as it was.
    def test_silence_before_the_first_answer(self):
        self.check_a_silent_server("version.txt", "silent")

    def test_silence_before_a_later_answer(self):
        self.check_a_silent_server("updates/Zendral.exe", "silent")

    def test_silence_after_part_of_a_body(self):
        self.check_a_silent_server("updates/Zendral.exe", "stall 60 65536", part_bytes=65536)

    def check_a_silent_server(self, path, fault, part_bytes=None):
        before = snapshot(self.product)
        write_files(os.path.join(self.www, "e2e", "files"), {path + ".fault": fault.encode() + b"\n"})
        utility = self.start_utility()
        utility.drive("click", "CheckMe")
        self.assertEqual(utility.answer(), LOCATE)
        utility.drive("dialog-choose", self.chosen())
        # The silent server logs a request as it arrives; the stalled body's first bytes
        # are in its part once the part has their size.
        part_name = harness.kept_part("Zendral.exe")
        part = os.path.join(self.product, part_name)
        deadline = time.monotonic() + 15
        while not (("/e2e/files/" + path) in self.server.requests() if part_bytes is None
                   else os.path.exists(part) and os.path.getsize(part) >= part_bytes):
            self.assertLess(time.monotonic(), deadline, "the request for %s never came" % path)
            time.sleep(0.05)

        answering = utility.drive("answering", "2").split()
        self.assertLess(float(answering[0].split("=")[1]), 1.0, answering)
        closed = utility.drive("close-timed", "40").strip()
        # Quietly: a message box would have kept the program from ending.
        self.assertLess(float(closed.split("=")[1]), 1.0, closed)
        self.assertEqual(utility.proc.wait(timeout=15), 0)

        after = snapshot(self.product)
        kept = {"newversion.txt", part_name, part_name + ".info"}
        self.assertEqual({k: v for k, v in after.items() if k not in kept}, before)
        if part_bytes is None:
            self.assertNotIn(part_name, after)
        else:
            self.assertEqual(after[part_name], NEW_FILES["Zendral.exe"][:part_bytes])

    def test_an_error_nothing_handles_shows_the_error_box_and_the_window_lives_on(self):
        # A folder whose version.txt path is longer than 259 characters, holding a file
        # whose own path is short enough to be chosen.
        folder = self.product
        while len(wine_path(folder)) < 250:
            folder = os.path.join(folder, "d" * min(40, 250 - len(wine_path(folder))))
        harness.write_files(folder, {"v": b"2.0\r\n"})
        utility = self.start_utility()
        utility.drive("click", "CheckMe")
        self.assertEqual(utility.answer(), LOCATE)
        utility.drive("dialog-choose", wine_path(os.path.join(folder, "v")))
        box = utility.json("wait-message", "15", "--json")
        self.assertEqual((box["text"], box["icon"], box["owner_is_main"]), ("Invalid filename.", True, True))
        utility.drive("answer-message")

        utility.drive("click", "CheckMe")
        self.assertEqual(utility.answer(), LOCATE)
        utility.drive("dialog-cancel")
        self.assertEqual(utility.answer(), CANT_FIND)


class PlantedDll(CheckTestCase):
    def test_dlls_beside_the_program_are_never_loaded(self):
        # As an update could leave them in a product folder that holds this program.
        # comctl32 comes through the program's manifest from the side-by-side store;
        # wininet is delay-loaded after the search was restricted to the system folder.
        folder = os.path.join(self.work, "program")
        os.makedirs(folder)
        exe = shutil.copy(harness.EXE, folder)
        planted = ("wininet", "comctl32")
        for name in planted:
            shutil.copy(harness.PLANTED_DLL, os.path.join(folder, name + ".dll"))
        # Wine prefers its own built-in DLL to one found beside a program; Windows takes
        # the one it finds first. These overrides make Wine search as Windows does.
        env = dict(os.environ, WINEDLLOVERRIDES=";".join(name + "=n,b" for name in planted))

        # A whole update, so that every download runs through WinINet.
        utility = self.start_utility(env=env, exe=exe)
        self.run_update(utility)
        utility.drive("answer-message")
        self.assertEqual(snapshot(self.product), self.expected_after_update())
        # The planted DLL leaves NAME.loaded beside itself, in the case the loader used.
        self.assertEqual([name for name in os.listdir(folder) if name.lower().endswith(".loaded")], [])


if __name__ == "__main__":
    unittest.main()
