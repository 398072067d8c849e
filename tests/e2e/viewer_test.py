#!/usr/bin/python3
"""The viewer page of the sample capture in a real browser.

Copies the textures of a capture made by scripts/sample-pipeline.sh into a scratch folder, takes
one texture away, writes the viewer page there with btf-viewer, takes a second texture away, and
drives the page from disk in headless Chromium: the first texture, the keys, the sliders, the
map, the address fragment, both kinds of missing texture and Play. Saves a screenshot.

Usage: viewer_test.py CAPTURE_DIR SCREENSHOT_DIR BTF_VIEWER
Chromium and ChromeDriver are found as for browser_test.py.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from browser_test import ChromiumTest

CAPTURE_DIR = ""
SCREENSHOT_DIR = ""
BTF_VIEWER = ""

# What the page shows, in one look.
STATE_SCRIPT = """
const img = document.getElementById("texture"), missing = document.getElementById("missing");
const box = img.getBoundingClientRect();
return {src: img.getAttribute("src"), complete: img.complete, width: img.naturalWidth,
        height: img.naturalHeight, shownWidth: box.width, imgShown: !img.hidden,
        missingShown: !missing.hidden, missingText: missing.textContent,
        light: document.getElementById("light").value, view: document.getElementById("view").value,
        time: document.getElementById("time").value, hash: location.hash,
        file: document.getElementById("file").textContent,
        href: document.getElementById("file").getAttribute("href")};
"""


class ViewerPageInChromium(ChromiumTest):
    @classmethod
    def setUpClass(cls):
        cls.take_capture(CAPTURE_DIR)
        assert cls.lights >= 3 and cls.views >= 3 and cls.times >= 2, "the capture is too small"
        cls.work = tempfile.mkdtemp(prefix="btf-viewer-")
        for t in range(cls.times):
            folder = f"{cls.sample_id}-{t:02d}/normalizedBTF"
            shutil.copytree(os.path.join(CAPTURE_DIR, folder), os.path.join(cls.work, folder))
        # One texture gone before the page is written (in the last time step, so the screenshot
        # shows the gap on the map), one after.
        cls.gone_before = (1, 2, cls.times - 1)
        cls.gone_after = (2, 1, 1)
        os.remove(os.path.join(cls.work, cls.name_of(*cls.gone_before)))
        subprocess.run([BTF_VIEWER, cls.sample_id, "woven sample"], cwd=cls.work, check=True,
                       stdout=subprocess.PIPE)
        os.remove(os.path.join(cls.work, cls.name_of(*cls.gone_after)))
        cls.page = "file://" + urllib.parse.quote(
            os.path.join(cls.work, f"{cls.sample_id}_viewer.html"))
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def name_of(cls, light, view, time):
        return f"{cls.sample_id}-{time:02d}/normalizedBTF/norm_btf_{light:03d}_{view:02d}.png"

    def state(self):
        return self.driver.execute_script(STATE_SCRIPT)

    def open(self, fragment=""):
        # From another page, so that the viewer loads afresh rather than just moving.
        self.driver.get("about:blank")
        self.driver.get(self.page + fragment)

    def press(self, key):
        ActionChains(self.driver).send_keys(key).perform()

    def wait_for(self, light, view, time, what):
        """Waits until the page shows (light, view, time) and its fragment says so; checks the
        texture loaded at N x N, or that the missing note shows instead."""
        expected = {"light": str(light), "view": str(view), "time": str(time),
                    "hash": f"#l={light}&v={view}&t={time}"}
        name = self.name_of(light, view, time)

        def settled(_):
            state = self.state()
            if any(state[key] != value for key, value in expected.items()):
                return False
            if what == "loaded":
                return state["imgShown"] and state["complete"] and state["width"] > 0
            return state["missingShown"]

        try:
            WebDriverWait(self.driver, 10, poll_frequency=0.05).until(settled)
        except Exception:
            self.fail(f"{what} {name} never showed: {self.state()}")
        state = self.state()
        self.assertEqual(name, state["file"])
        self.assertEqual("./" + name, state["href"])
        if what == "loaded":
            self.assertEqual("./" + name, state["src"])
            self.assertEqual((self.size, self.size), (state["width"], state["height"]))
            self.assertFalse(state["missingShown"])
        else:
            self.assertFalse(state["imgShown"], "a missing texture must not show an image")
            self.assertIn("Missing", state["missingText"])
            self.assertIn(name, state["missingText"])
        return state

    def test_first_texture_loads_at_its_own_size(self):
        self.open()
        state = self.wait_for(0, 0, 0, "loaded")
        self.assertEqual(self.size, state["shownWidth"], "1x shows the texture N x N")

    def test_keys_bring_their_texture(self):
        self.open()
        self.wait_for(0, 0, 0, "loaded")
        steps = [(Keys.ARROW_RIGHT, (1, 0, 0)), (Keys.ARROW_UP, (1, 1, 0)),
                 (Keys.PAGE_UP, (1, 1, 1)), (Keys.ARROW_LEFT, (0, 1, 1)),
                 (Keys.SPACE, (0, 1, 0)), (Keys.SPACE, (0, 1, 1)),
                 (Keys.ARROW_DOWN, (0, 0, 1)), (Keys.PAGE_DOWN, (0, 0, 0)),
                 (Keys.ARROW_LEFT, (0, 0, 0))]  # stays at the first light
        for key, position in steps:
            with self.subTest(key=repr(key), position=position):
                self.press(key)
                self.wait_for(*position, "loaded")

    def test_neighbours_are_loaded_ahead(self):
        self.open("#l=1&v=3&t=1")
        self.wait_for(1, 3, 1, "loaded")
        self.driver.execute_script("return new Promise(done => setTimeout(done, 1000));")
        # Gone from disk now, the next light still shows: the page holds it already.
        os.remove(os.path.join(self.work, self.name_of(2, 3, 1)))
        self.press(Keys.ARROW_RIGHT)
        self.wait_for(2, 3, 1, "loaded")

    def test_sliders_and_the_map_bring_their_texture(self):
        self.open()
        self.wait_for(0, 0, 0, "loaded")
        # A click at the slider's right end takes it to the last light.
        slider = self.driver.find_element(By.ID, "light")
        ActionChains(self.driver).move_to_element_with_offset(
            slider, slider.size["width"] // 2 - 1, 0).click().perform()
        self.wait_for(self.lights - 1, 0, 0, "loaded")
        for slider_id, value, position in [("view", 2, (self.lights - 1, 2, 0)),
                                           ("time", 1, (self.lights - 1, 2, 1)),
                                           ("light", 0, (0, 2, 1))]:
            with self.subTest(slider=slider_id, value=value):
                self.driver.execute_script(
                    "const s = document.getElementById(arguments[0]); s.value = arguments[1];"
                    "s.dispatchEvent(new Event('input'));", slider_id, value)
                self.wait_for(*position, "loaded")
        # The map: lights across, views upwards, from its bottom left corner.
        canvas = self.driver.find_element(By.ID, "map")
        cell = canvas.size["width"] / self.lights
        ActionChains(self.driver).move_to_element_with_offset(
            canvas, int(-canvas.size["width"] / 2 + 0.5 * cell),
            int(canvas.size["height"] / 2 - 2.5 * cell)).click().perform()
        self.wait_for(0, 2, 1, "loaded")

    def test_the_fragment_brings_its_texture(self):
        self.open("#l=2&v=3&t=0")
        self.wait_for(2, 3, 0, "loaded")
        self.driver.execute_script("location.hash = '#l=1&v=1&t=1';")
        self.wait_for(1, 1, 1, "loaded")
        self.open("#l=99&v=x&t=1")  # out of range clamps, and what cannot be read is left
        self.wait_for(self.lights - 1, 0, 1, "loaded")

    def test_missing_textures_show_the_note(self):
        self.open("#l=%d&v=%d&t=%d" % self.gone_before)
        state = self.wait_for(*self.gone_before, "missing")
        self.assertIn("no such texture", state["missingText"])
        self.press(Keys.ARROW_RIGHT)  # a texture there again
        self.wait_for(2, 2, self.times - 1, "loaded")
        self.driver.execute_script("location.hash = '#l=%d&v=%d&t=%d';" % self.gone_after)
        state = self.wait_for(*self.gone_after, "missing")
        self.assertIn("could not be loaded", state["missingText"])

    def test_play_advances_the_light(self):
        self.open("#l=0&v=1&t=0")
        self.wait_for(0, 1, 0, "loaded")
        # Every light shown, however busy the machine: the page's own record of its slider.
        self.driver.execute_script(
            "window.seenLights = [];"
            "new MutationObserver(() => seenLights.push(document.getElementById('light').value))"
            ".observe(document.getElementById('lightNumber'), {childList: true});")
        self.driver.find_element(By.ID, "play").click()
        WebDriverWait(self.driver, 10).until(
            lambda d: len(d.execute_script("return seenLights;")) >= self.lights + 1)
        self.driver.find_element(By.ID, "play").click()  # Pause
        seen = [int(light) for light in self.driver.execute_script("return seenLights;")]
        expected = [(1 + n) % self.lights for n in range(len(seen))]
        self.assertEqual(expected, seen, "Play shows one light after the other, then the first")
        stopped = self.state()["light"]
        self.driver.execute_script("return new Promise(done => setTimeout(done, 700));")
        self.assertEqual(stopped, self.state()["light"], "Pause stops the lights")

    def test_one_destination_folder_has_no_time_steps(self):
        folder = os.path.join(self.work, "dst")
        shutil.copytree(os.path.join(self.work, f"{self.sample_id}-00", "normalizedBTF"), folder)
        subprocess.run([BTF_VIEWER, "--textures", folder], check=True, stdout=subprocess.PIPE)
        self.driver.get("about:blank")
        self.driver.get("file://" + urllib.parse.quote(os.path.join(folder, "viewer.html")) +
                        "#l=2&v=1&t=0")
        WebDriverWait(self.driver, 10).until(
            lambda d: d.execute_script("return document.getElementById('texture').complete"
                                       " && document.getElementById('texture').naturalWidth > 0"))
        state = self.state()
        self.assertEqual(("./norm_btf_002_01.png", self.size), (state["src"], state["width"]))
        self.assertEqual("norm_btf_002_01.png", state["file"])
        self.assertFalse(self.driver.find_element(By.ID, "timeRow").is_displayed())

    def test_zz_zoom_and_screenshot(self):
        # Named to run last: a view a lab would see, in the middle of the capture.
        self.open("#l=%d&v=1&t=%d" % (self.lights // 2, self.times - 1))
        self.wait_for(self.lights // 2, 1, self.times - 1, "loaded")
        rendering = ("return [document.getElementById('texture').getBoundingClientRect().width,"
                     " getComputedStyle(document.getElementById('texture')).imageRendering];")
        self.assertEqual([self.size, "auto"], self.driver.execute_script(rendering))
        self.driver.find_element(By.ID, "zoom2").click()
        self.assertEqual([2 * self.size, "pixelated"], self.driver.execute_script(rendering))
        self.driver.find_element(By.ID, "zoomFit").click()
        width = self.driver.execute_script(rendering)[0]
        window = self.driver.execute_script("return [innerWidth, innerHeight];")
        self.assertTrue(self.size < width < min(window), f"fit: {width} in a window {window}")
        self.save_screenshot(SCREENSHOT_DIR, f"{self.sample_id}_viewer.png",
                             f"{self.sample_id}_viewer.html")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    CAPTURE_DIR, SCREENSHOT_DIR = sys.argv[1], sys.argv[2]
    BTF_VIEWER = os.path.abspath(sys.argv[3])
    unittest.main(argv=sys.argv[:1], verbosity=2)
