#!/usr/bin/python3
"""The served viewer page of the sample capture in a real browser.

Starts `btf-viewer --serve --points` on a capture made by scripts/sample-pipeline.sh, on a free
port of 127.0.0.1, and drives the page in headless Chromium: the readout against the float
files read here, the exposure against 2^stops, the click plot against the float files of every
light, and A/B of a texture against itself. Stops the server with SIGTERM and saves a
screenshot of a plot.

Usage: serve_test.py CAPTURE_DIR SCREENSHOT_DIR BTF_VIEWER
Chromium and ChromeDriver are found as for browser_test.py.
"""

import os
import re
import signal
import struct
import subprocess
import sys
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from browser_test import ChromiumTest

CAPTURE_DIR = ""
SCREENSHOT_DIR = ""
BTF_VIEWER = ""


def read_floats(path):
    with open(path, "rb") as f:
        data = f.read()
    return struct.unpack(f"<{len(data) // 4}f", data)


class ServedPageInChromium(ChromiumTest):
    @classmethod
    def setUpClass(cls):
        cls.take_capture(CAPTURE_DIR)
        cls.server = subprocess.Popen(
            [BTF_VIEWER, "--serve", "--points", "points", cls.sample_id, "woven sample"],
            cwd=CAPTURE_DIR, stdout=subprocess.PIPE, text=True)
        line = cls.server.stdout.readline()
        match = re.match(r"Serving .* at (http://127\.0\.0\.1:\d+/) \(Ctrl-C stops\)$", line)
        assert match, f"btf-viewer --serve printed {line!r}"
        cls.url = match.group(1)
        super().setUpClass()
        cls.driver.set_window_size(1400, 900)

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.server.send_signal(signal.SIGTERM)
        rest = cls.server.stdout.read()
        status = cls.server.wait(timeout=10)
        assert status == 0 and rest == "Stopped on SIGTERM\n", (status, rest)

    def float_file(self, light, view, time=0):
        return os.path.join(CAPTURE_DIR, f"{self.sample_id}-{time:02d}", "normalizedBTF",
                            f"norm_btf_{light:03d}_{view:02d}.float")

    def open(self, light, view, time=0):
        self.driver.get("about:blank")
        self.driver.get(self.url + f"#l={light}&v={view}&t={time}")
        key = f"{light},{view},{time}"
        WebDriverWait(self.driver, 10).until(lambda d: d.execute_script(
            "const s = window.btfViewer && window.btfViewer.state;"
            "return s && s.key === arguments[0] && s.floats !== null;", key))

    def canvas_pixel(self, i, j):
        return self.driver.execute_script(
            "const c = document.getElementById('floats');"
            "return Array.from(c.getContext('2d').getImageData(arguments[1], arguments[0], 1, 1)"
            ".data.slice(0, 3));", i, j)

    def point_at(self, i, j, click=False):
        canvas = self.driver.find_element(By.ID, "floats")
        width = canvas.size["width"]
        x = int((j + 0.5) * width / self.size - width / 2)
        y = int((i + 0.5) * width / self.size - width / 2)
        actions = ActionChains(self.driver).move_to_element_with_offset(canvas, x, y)
        (actions.click() if click else actions).perform()

    def test_float_texture_fits_the_window_and_shows_its_direction(self):
        self.open(1, 2)
        width = self.driver.find_element(By.ID, "floats").size["width"]
        window = self.driver.execute_script("return [innerWidth, innerHeight];")
        self.assertTrue(self.size < width < min(window), f"fit: {width} in a window {window}")
        self.assertRegex(self.driver.find_element(By.ID, "direction").text,
                         r"^View 02: zenith \d+\.\d°, azimuth \d+\.\d°$")
        self.assertFalse(self.driver.find_element(By.ID, "serveNote").is_displayed())

    def test_the_readout_holds_the_files_values(self):
        self.open(2, 1)
        values = read_floats(self.float_file(2, 1))
        for i, j in [(0, 0), (7, 30), (self.size - 1, self.size - 1)]:
            with self.subTest(texel=(i, j)):
                self.point_at(i, j)
                texel = self.driver.execute_script(
                    "return JSON.parse(document.getElementById('readout').dataset.texel || '{}');")
                self.assertEqual((i, j), (texel.get("i"), texel.get("j")))
                k = (i * self.size + j) * 3
                self.assertEqual(list(values[k:k + 3]), [float(v) for v in texel["floats"]])
                self.assertEqual(3, len(texel["bytes"]), "the PNG's bytes beside the floats")
                text = self.driver.find_element(By.ID, "readout").text
                self.assertIn(f"texel (i {i}, j {j})", text)

    def test_exposure_scales_the_shown_pixels_by_two_to_the_stops(self):
        self.open(0, 1)
        values = read_floats(self.float_file(0, 1))
        self.driver.execute_script(
            "document.getElementById('display').value = 'linear';"
            "document.getElementById('display').dispatchEvent(new Event('change'));")
        for stops in [0, 1, -1.5, 2]:
            with self.subTest(stops=stops):
                self.driver.execute_script(
                    "const e = document.getElementById('exposure'); e.value = arguments[0];"
                    "e.dispatchEvent(new Event('input'));", stops)
                for i, j in [(3, 4), (20, 11), (40, 40)]:
                    k = (i * self.size + j) * 3
                    expected = [min(255, max(0, round(v * 2 ** stops * 255)))
                                for v in values[k:k + 3]]
                    got = self.canvas_pixel(i, j)
                    for e, g in zip(expected, got):
                        self.assertLessEqual(abs(e - g), 1, f"texel {i}, {j}: {got} for {expected}")

    def test_the_click_plot_holds_the_floats_of_every_light(self):
        self.open(1, 3)
        i, j = 17, 29
        self.point_at(i, j, click=True)
        WebDriverWait(self.driver, 10).until(lambda d: d.execute_script(
            "const p = window.btfViewer.state.plot; return p && p.i === arguments[0] &&"
            " p.j === arguments[1];", i, j))
        plot = self.driver.execute_script("return window.btfViewer.state.plot;")
        k = (i * self.size + j) * 3
        expected = [[light] + list(read_floats(self.float_file(light, 3))[k:k + 3])
                    for light in range(self.lights)]
        self.assertEqual(expected, plot["points"])
        for light in range(self.lights):
            for view in range(self.views):
                self.assertEqual(list(read_floats(self.float_file(light, view))[k:k + 3]),
                                 plot["values"][light * self.views + view])
        self.save_screenshot(SCREENSHOT_DIR, f"{self.sample_id}_served.png", "served page")

    def test_a_texture_against_itself_differs_nowhere(self):
        self.open(2, 2)
        self.driver.find_element(By.ID, "pinA").click()
        self.driver.find_element(By.ID, "diffAB").click()
        state = self.driver.execute_script(
            "const s = window.btfViewer.state; return [s.a !== null, s.diff, s.diffMax];")
        self.assertEqual([True, True, 0], state)
        zero = self.canvas_pixel(0, 0)
        for i, j in [(5, 5), (24, 30), (self.size - 1, 0)]:
            self.assertEqual(zero, self.canvas_pixel(i, j))
        # Against another light it does differ, and flipping shows A again.
        self.driver.execute_script("window.btfViewer.go(1, 2, 0);")
        WebDriverWait(self.driver, 10).until(lambda d: d.execute_script(
            "return window.btfViewer.state.key === '1,2,0' && window.btfViewer.state.diffMax > 0;"))


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    CAPTURE_DIR, SCREENSHOT_DIR = sys.argv[1], sys.argv[2]
    BTF_VIEWER = os.path.abspath(sys.argv[3])
    unittest.main(argv=sys.argv[:1], verbosity=2)
