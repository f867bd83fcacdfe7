"""The window itself: how it starts, how it is laid out at two pixel densities, what
the executable carries, and how it ends."""
import json
import os
import shutil
import subprocess
import unittest

import harness
from harness import WindowTestCase

setUpModule = harness.Session.start
tearDownModule = harness.Session.finish

CURRENT_VERSION_LABEL, CURRENT_FILE, CHECK_ME, FINISH_UP, FILE_DOWNLOAD_BAR = 1001, 1002, 1003, 1004, 1005

# Id, class, text, left, top, width, height at 96 DPI, and whether Tab stops there, in
# creation (tab) order. A label's size follows its text, so it has none here.
LAYOUT = [
    (CURRENT_VERSION_LABEL, "Static", "Current Version:", 128, 8, None, None, False),
    (CURRENT_FILE, "Static", "", 56, 64, None, None, False),
    (CHECK_ME, "Button", "Check For Updates", 80, 32, 179, 25, True),
    (FINISH_UP, "Button", "Finish", 80, 114, 179, 25, True),
    (FILE_DOWNLOAD_BAR, "msctls_progress32", "", 80, 79, 179, 17, False),
]

WS_CAPTION, WS_SYSMENU, WS_THICKFRAME = 0x00C00000, 0x00080000, 0x00040000
WS_MINIMIZEBOX, WS_MAXIMIZEBOX = 0x00020000, 0x00010000
ICON_BLUE = (0x1F, 0x6F, 0xC8)


def scale(pixels, dpi):
    """Rounds to the nearest pixel, halves away from zero, as the window does."""
    product = pixels * dpi
    return (product + 48) // 96 if product >= 0 else -((-product + 48) // 96)


class LayoutChecks:
    def check_layout(self, geometry, dpi):
        self.assertEqual(geometry["class"], "TForm1")
        self.assertEqual(geometry["caption"], harness.MAIN_CAPTION)
        self.assertEqual(geometry["client"], [scale(320, dpi), scale(147, dpi)])
        controls = geometry["controls"]
        self.assertEqual([c["id"] for c in controls], [row[0] for row in LAYOUT], "tab order")
        for control, (cid, kind, text, left, top, width, height, tabstop) in zip(controls, LAYOUT):
            with self.subTest(control=cid):
                self.assertEqual(control["class"], kind)
                self.assertEqual(control["text"], text)
                self.assertEqual(control["rect"][:2], [scale(left, dpi), scale(top, dpi)])
                if width is not None:
                    self.assertEqual(control["rect"][2:], [scale(width, dpi), scale(height, dpi)])
                self.assertEqual(control["tabstop"], tabstop)
                self.assertTrue(control["visible"])
        label, status = controls[0]["rect"], controls[1]["rect"]
        # One line of the shared font each; the empty status line is one blank wide.
        self.assertEqual(label[3], status[3])
        self.assertGreater(label[2], 5 * status[2])
        self.assertLessEqual(status[2], scale(5, dpi))


class FirstStart(WindowTestCase, LayoutChecks):
    def test_window_before_any_check(self):
        utility = self.start_utility()
        geometry = utility.json("geometry")
        self.check_layout(geometry, 96)
        style = geometry["style"]
        for bit in (WS_CAPTION, WS_SYSMENU, WS_THICKFRAME, WS_MINIMIZEBOX, WS_MAXIMIZEBOX):
            self.assertTrue(style & bit, "style bit %#x" % bit)
        self.assertTrue(geometry["topmost"])
        self.assertFalse(geometry["owned"], "the main window is the taskbar button")
        self.assertEqual(geometry["focus"], CHECK_ME)
        self.assertEqual(utility.labels(), ("Current Version:", ""))
        self.assertEqual(utility.json("bar"), {"min": 0, "max": 100, "pos": 0})

        picture = self.save_screenshot(utility, "first_start")
        window = geometry["window"]
        self.assertEqual((picture.width, picture.height), (window[2], window[3]))
        # The caption shows the window's own icon at its left end.
        caption = picture.colours_in(0, 0, 24, window[3] - geometry["client"][1])
        self.assertTrue(any(sum(abs(a - b) for a, b in zip(colour, ICON_BLUE)) < 30 for colour in caption),
                        "no icon in the caption")

    def test_executable_resources(self):
        resources = json.loads(harness.drive("resources", harness.wine_path(harness.EXE)))
        self.assertEqual(resources["file_version"], "2.0.0.1")
        self.assertEqual(resources["product_version"], "1.0.0.0")
        self.assertTrue({16, 32}.issubset(resources["icon_sizes"]))
        manifest = " ".join(resources["manifest"].split())
        for needed in ('name="Microsoft.Windows.Common-Controls" version="6.0.0.0"', 'level="asInvoker"',
                       ">PerMonitorV2", ">true/pm<"):
            self.assertIn(needed, manifest)


class HighDensity(WindowTestCase, LayoutChecks):
    """At 144 DPI, set in a copy of the prefix so that no other test sees it."""

    def test_layout_scales_with_the_density(self):
        prefix = os.path.join(self.work, "prefix144")
        harness.copy_prefix(harness.Session.prefix(), prefix)
        self.addCleanup(shutil.rmtree, prefix, True)
        env = dict(os.environ, WINEPREFIX=prefix)
        self.addCleanup(subprocess.run, ["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
        subprocess.run(["wine", "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                        "/d", "144", "/f"], env=env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        utility = self.start_utility(env=env)
        geometry = utility.json("geometry")
        self.check_layout(geometry, 144)
        # The font grows with the density: -17 pixels instead of -11.
        self.assertGreaterEqual(geometry["controls"][0]["rect"][3], 17)
        self.save_screenshot(utility, "first_start_144dpi")


class Ending(WindowTestCase):
    def test_each_way_to_close_ends_the_program(self):
        for how, command in [("Finish button", ["click", "FinishUp"]), ("close box", ["close"])]:
            with self.subTest(how):
                utility = self.start_utility()
                utility.drive(*command)
                self.assertEqual(utility.wait_exit(), 0)

    def test_keyboard_moves_between_and_presses_the_buttons(self):
        utility = self.start_utility()
        utility.drive("keys", "TAB")
        self.assertEqual(utility.json("geometry")["focus"], FINISH_UP)
        utility.drive("keys", "SHIFT+TAB")
        self.assertEqual(utility.json("geometry")["focus"], CHECK_ME)
        utility.drive("keys", "SPACE")
        self.assertEqual(utility.answer(), harness.LOCATE)
        utility.drive("dialog-cancel")
        self.assertEqual(utility.answer(), harness.CANT_FIND)
        utility.drive("keys", "TAB", "ENTER")
        self.assertEqual(utility.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
