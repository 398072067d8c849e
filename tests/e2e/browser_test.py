#!/usr/bin/python3
"""The sample capture's overview pages in a real browser.

Opens every <sampleId>_lightLL.html of a capture made by scripts/sample-pipeline.sh from disk
in headless Chromium, checks that every thumbnail loaded with the texture's size and that every
link names an existing texture, and saves a screenshot of each page.

Usage: browser_test.py CAPTURE_DIR SCREENSHOT_DIR
Chromium and ChromeDriver are taken from $BTF_CHROMIUM and $BTF_CHROMEDRIVER, else from PATH.
"""

import glob
import os
import shutil
import sys
import tempfile
import unittest
import urllib.parse

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

CAPTURE_DIR = ""
SCREENSHOT_DIR = ""


def find_program(variable, names):
    """The program named by the environment variable, else the first of names on PATH."""
    if os.environ.get(variable):
        return os.environ[variable]
    for name in names:
        path = shutil.which(name)
        if path:
            return path
    raise RuntimeError(f"none of {', '.join(names)} on PATH and ${variable} is not set "
                       "(scripts/setup.sh browser installs them)")


def read_capture(capture_dir):
    with open(os.path.join(capture_dir, "capture.txt"), encoding="utf-8") as settings:
        return dict(line.rstrip("\n").split("=", 1) for line in settings if "=" in line)


def start_chromium(user_data_dir):
    options = webdriver.ChromeOptions()
    options.binary_location = find_program("BTF_CHROMIUM", ["chromium", "chromium-browser"])
    # A fresh profile, and nothing that would reach the network on its own.
    for argument in ["--headless", f"--user-data-dir={user_data_dir}", "--disable-gpu",
                     "--disable-quic", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--window-size=1000,800"]:
        options.add_argument(argument)
    # Chromium's sandbox refuses to start as root; anyone else keeps it.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    service = Service(executable_path=find_program("BTF_CHROMEDRIVER", ["chromedriver"]))
    driver = webdriver.Chrome(service=service, options=options)
    driver.set_page_load_timeout(60)
    return driver


def file_path_of(url):
    parsed = urllib.parse.urlparse(url)
    return urllib.parse.unquote(parsed.path) if parsed.scheme == "file" else None


class ChromiumTest(unittest.TestCase):
    """One Chromium with a fresh profile for all tests of the class, as cls.driver."""

    @classmethod
    def setUpClass(cls):
        cls.profile = tempfile.mkdtemp(prefix="btf-chromium-")
        cls.driver = start_chromium(cls.profile)

    @classmethod
    def take_capture(cls, capture_dir):
        """The capture's settings as cls.capture, and its counts as attributes of the class."""
        cls.capture = read_capture(capture_dir)
        cls.sample_id = cls.capture["sample_id"]
        cls.size = int(cls.capture["texture_size"])
        cls.lights = int(cls.capture["lights"])
        cls.views = int(cls.capture["cameras"])
        cls.times = int(cls.capture["time_steps"])

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.profile, ignore_errors=True)

    def save_screenshot(self, folder, name, what):
        """Saves what Chromium shows as folder/name, and says so with what it shows."""
        os.makedirs(folder, exist_ok=True)
        shot = os.path.join(folder, name)
        self.assertTrue(self.driver.save_screenshot(shot), shot)
        print(f"{what}: screenshot {shot}")


class OverviewPagesInChromium(ChromiumTest):
    @classmethod
    def setUpClass(cls):
        cls.take_capture(CAPTURE_DIR)
        super().setUpClass()

    def test_every_thumbnail_loads_and_every_link_names_a_texture(self):
        sample_id, size, lights = self.sample_id, self.size, self.lights
        views = self.views * self.times
        pages = sorted(glob.glob(os.path.join(CAPTURE_DIR, f"{sample_id}_light*.html")))
        self.assertEqual(lights, len(pages), "one page per light")
        os.makedirs(SCREENSHOT_DIR, exist_ok=True)
        for page in pages:
            with self.subTest(page=os.path.basename(page)):
                # get() returns after the load event, when every image has loaded or failed.
                self.driver.get("file://" + urllib.parse.quote(os.path.abspath(page)))
                images = self.driver.execute_script(
                    "return Array.from(document.images, i => ({src: i.src, complete: i.complete,"
                    " width: i.naturalWidth, height: i.naturalHeight}));")
                links = self.driver.execute_script(
                    "return Array.from(document.links, a => a.href);")
                self.assertEqual(views, len(images), "one thumbnail per view and time step")
                self.assertEqual([image["src"] for image in images], links,
                                 "each thumbnail links to its own texture")
                for image in images:
                    self.assertTrue(image["complete"], image["src"])
                    self.assertEqual((size, size), (image["width"], image["height"]),
                                     f"{image['src']} did not load as a {size} x {size} texture")
                normalized = os.path.join(os.path.abspath(CAPTURE_DIR), "")
                for link in links:
                    path = file_path_of(link)
                    self.assertIsNotNone(path, f"{link} is not a file on disk")
                    self.assertTrue(os.path.isfile(path), f"{link} names no file")
                    self.assertTrue(path.startswith(normalized) and "/normalizedBTF/norm_btf_" in path,
                                    f"{link} is not a texture of the capture")
                shot = os.path.join(SCREENSHOT_DIR, os.path.basename(page)[:-len(".html")] + ".png")
                self.assertTrue(self.driver.save_screenshot(shot), shot)
                print(f"{os.path.basename(page)}: {len(images)} thumbnails loaded, "
                      f"screenshot {shot}")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    CAPTURE_DIR, SCREENSHOT_DIR = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
