#!/usr/bin/python3
"""The quality report of the sample capture in a real browser.

Copies a capture made by scripts/sample-pipeline.sh into a scratch folder and spoils two pairs
as a lab's capture goes wrong: one pair photographed clipped in both exposures (its photographs
made white and the pair built again by Warpsmith, whose output joins the logs) and one texture
removed. Writes the viewer page and the report there and checks, in headless Chromium, that
exactly those two pairs are flagged, each linked to its texture in the viewer; that the heatmaps
are drawn, with the spoiled pairs where they belong; and that the TSV table says what the page
says. Saves a screenshot.

Usage: report_test.py CAPTURE_DIR SCREENSHOT_DIR BUILD_DIR
Chromium and ChromeDriver are found as for browser_test.py.
"""

import csv
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
import zlib

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from browser_test import ChromiumTest

CAPTURE_DIR = ""
SCREENSHOT_DIR = ""
BUILD_DIR = ""


def write_white_png(path, width, height):
    """An 8-bit RGB PNG of width x height pixels, every channel 255."""
    rows = b"".join(b"\x00" + b"\xff" * (3 * width) for _ in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data)))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    with open(path, "wb") as png:
        png.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
                  + chunk(b"IEND", b""))


# The pixel of a canvas at (x, y) as [r, g, b, a].
PIXEL_SCRIPT = """
const canvas = document.querySelector(`canvas[data-stat="${arguments[0]}"][data-time="${arguments[1]}"]`);
return Array.from(canvas.getContext("2d").getImageData(arguments[2], arguments[3], 1, 1).data);
"""


class ReportPageInChromium(ChromiumTest):
    @classmethod
    def setUpClass(cls):
        cls.take_capture(CAPTURE_DIR)
        capture = cls.capture
        assert cls.lights >= 3 and cls.views >= 3 and cls.times >= 2, "the capture is too small"
        cls.work = tempfile.mkdtemp(prefix="btf-report-")
        shutil.copytree(CAPTURE_DIR, os.path.join(cls.work, "capture"))
        cls.capture_dir = os.path.join(cls.work, "capture")
        sid = cls.sample_id
        # (time step, light, view)
        cls.clipped = (1, 1, 2)
        cls.removed = (0, 2, 0)
        t, l, v = cls.clipped
        photos = f"{sid}-{t:02d}/photos"
        for exposure in ("refl1", "refl0"):
            write_white_png(os.path.join(cls.capture_dir, photos, f"{exposure}_{l:03d}_{v:02d}.png"),
                            int(capture["width"]), int(capture["height"]))
        # Warpsmith on that pair alone: numLights l + 1, numCameras v + 1, from camera v, light l.
        with open(os.path.join(cls.capture_dir, "logs", "redo.log"), "wb") as log:
            subprocess.run([os.path.join(BUILD_DIR, "builder", "Warpsmith"), "points", photos,
                            f"{sid}-{t:02d}/normalizedBTF", "references", str(l + 1), str(v + 1),
                            "4", capture["texture_size"], capture["exp_val_high"],
                            capture["exp_val_low"], capture["exp_val_spec"], capture["scale"],
                            str(v), str(l)], cwd=cls.capture_dir, check=True, stdout=log)
        t, l, v = cls.removed
        for suffix in ("png", "float"):
            os.remove(os.path.join(cls.capture_dir,
                                   f"{sid}-{t:02d}/normalizedBTF/norm_btf_{l:03d}_{v:02d}.{suffix}"))
        subprocess.run([os.path.join(BUILD_DIR, "viewer", "btf-viewer"), sid, "woven sample"],
                       cwd=cls.capture_dir, check=True, stdout=subprocess.PIPE)
        logs = sorted(f"logs/{name}" for name in os.listdir(os.path.join(cls.capture_dir, "logs"))
                      if name.startswith("normalize_")) + ["logs/redo.log"]
        cls.report_line = subprocess.run(
            [os.path.join(BUILD_DIR, "report", "btf-report"), sid, "woven sample", "--log"] + logs,
            cwd=cls.capture_dir, check=True, stdout=subprocess.PIPE, text=True).stdout
        with open(os.path.join(cls.capture_dir, f"{sid}_report.tsv"), encoding="ascii") as table:
            cls.rows = list(csv.DictReader(table, delimiter="\t", quoting=csv.QUOTE_NONE))
        cls.page = "file://" + urllib.parse.quote(
            os.path.join(cls.capture_dir, f"{sid}_report.html"))
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.work, ignore_errors=True)

    def open(self):
        self.driver.get("about:blank")
        self.driver.get(self.page)
        WebDriverWait(self.driver, 10).until(
            lambda d: d.execute_script("return document.body.dataset.drawn === 'yes';"))

    def flagged_rows(self):
        return self.driver.execute_script("""
            return Array.from(document.querySelectorAll("#flagged tr[data-t]"), row => ({
              t: +row.dataset.t, l: +row.dataset.l, v: +row.dataset.v,
              reason: row.querySelector("a").textContent,
              href: row.querySelector("a").getAttribute("href")}));""")

    def test_exactly_the_spoiled_pairs_are_flagged_and_linked_to_the_viewer(self):
        pairs = self.lights * self.views * self.times
        self.assertEqual(
            f"Wrote {self.sample_id}_report.html and {self.sample_id}_report.tsv: {pairs - 1} "
            f"textures of {self.lights} lights x {self.views} views x {self.times} time steps, "
            "1 missing, 2 flagged\n", self.report_line)
        self.open()
        rows = self.flagged_rows()
        self.assertEqual([self.removed, self.clipped], [(r["t"], r["l"], r["v"]) for r in rows],
                         "the missing pair first, then the clipped one, and nothing else")
        self.assertEqual("missing", rows[0]["reason"])
        self.assertIn("saturated in both exposures", rows[1]["reason"])
        self.assertIn("above 1.0", rows[1]["reason"])
        for row, what in zip(rows, ("missing", "loaded")):
            with self.subTest(pair=(row["t"], row["l"], row["v"])):
                self.assertEqual(
                    f"{self.sample_id}_viewer.html#l={row['l']}&v={row['v']}&t={row['t']}",
                    row["href"])
                self.driver.find_element(By.CSS_SELECTOR,
                                         f'#flagged tr[data-t="{row["t"]}"][data-l="{row["l"]}"]'
                                         f'[data-v="{row["v"]}"] a').click()
                name = (f"{self.sample_id}-{row['t']:02d}/normalizedBTF/"
                        f"norm_btf_{row['l']:03d}_{row['v']:02d}.png")

                def shows(driver):
                    state = driver.execute_script("""
                        const img = document.getElementById("texture");
                        return {file: document.getElementById("file").textContent,
                                missing: !document.getElementById("missing").hidden,
                                loaded: !img.hidden && img.complete && img.naturalWidth > 0};""")
                    return state["file"] == name and state[what]
                WebDriverWait(self.driver, 10, poll_frequency=0.05).until(shows)
                self.open()

    def test_the_heatmaps_are_drawn_with_the_spoiled_pairs_in_place(self):
        self.open()
        canvases = self.driver.execute_script("""
            return Array.from(document.querySelectorAll("canvas[data-stat]"), c => ({
              stat: c.dataset.stat, time: +c.dataset.time, width: c.width, height: c.height,
              cell: +c.dataset.cell}));""")
        stats = ["mean_r", "mean_g", "mean_b", "black", "at_cap", "outside", "saturated"]
        self.assertEqual([(s, t) for s in stats for t in range(self.times)],
                         [(c["stat"], c["time"]) for c in canvases])
        cell = canvases[0]["cell"]
        self.assertEqual((self.views * cell, self.lights * cell),
                         (canvases[0]["width"], canvases[0]["height"]))

        def pixel(stat, time, light, view):
            # Half way across, a quarter down: off the cross of a missing cell and its frame.
            return self.driver.execute_script(PIXEL_SCRIPT, stat, time, view * cell + cell // 2,
                                              light * cell + cell // 4)[:3]
        t, l, v = self.removed
        self.assertEqual([0xbd, 0xba, 0xb5], pixel("mean_r", t, l, v), "missing: hatched grey")
        t, l, v = self.clipped
        top, bottom = [253, 231, 37], [68, 1, 84]
        for stat in ("mean_r", "at_cap", "saturated"):
            with self.subTest(stat=stat):
                self.assertEqual(top, pixel(stat, t, l, v), "the clipped pair at the top")
                self.assertEqual(bottom, pixel(stat if stat != "mean_r" else "at_cap", t,
                                               (l + 1) % self.lights, v))
        # A frame on the flagged pair, none on its neighbour.
        self.assertEqual([224, 32, 27], self.driver.execute_script(
            PIXEL_SCRIPT, "black", t, v * cell + cell // 2, l * cell + 1)[:3])
        self.assertNotEqual([224, 32, 27], self.driver.execute_script(
            PIXEL_SCRIPT, "black", t, v * cell + cell // 2, ((l + 1) % self.lights) * cell + 1)[:3])

    def test_the_table_says_what_the_page_says(self):
        self.open()
        self.assertEqual(self.lights * self.views * self.times, len(self.rows))
        data = json.loads(self.driver.find_element(By.ID, "report").get_attribute("textContent"))
        flagged_in_table = [(int(r["time_step"]), int(r["light"]), int(r["view"]))
                            for r in self.rows if r["flagged"] == "yes"]
        self.assertEqual(sorted([self.removed, self.clipped]), flagged_in_table)
        self.assertEqual(sorted(flagged_in_table),
                         sorted((r["t"], r["l"], r["v"]) for r in self.flagged_rows()))
        stats = {stat["key"]: stat["values"] for stat in data["stats"]}
        for n, row in enumerate(self.rows):
            with self.subTest(row=(row["time_step"], row["light"], row["view"])):
                self.assertEqual(row["present"] == "yes", data["state"][n] != "0")
                self.assertEqual(row["flagged"] == "yes", data["flagged"][n] == "1")
                for key in ("mean_r", "mean_g", "mean_b", "black", "at_cap"):
                    if row[key] == "":
                        self.assertIsNone(stats[key][n])
                    else:
                        self.assertAlmostEqual(float(row[key]), stats[key][n], places=4)
                for key in ("outside", "saturated"):
                    if row[key] and row["texels"]:
                        self.assertAlmostEqual(int(row[key]) / int(row["texels"]),
                                               stats[key][n], places=4)
        # The summary counts the table's lines.
        summary = self.driver.execute_script("""
            return Array.from(document.querySelectorAll("#summary tr"), row =>
              Array.from(row.cells, cell => cell.textContent));""")
        for t in range(self.times):
            rows = [r for r in self.rows if int(r["time_step"]) == t]
            self.assertEqual([f"{t:02d}", str(sum(r["present"] == "yes" for r in rows)),
                              str(sum(r["present"] == "no" for r in rows)),
                              str(sum(r["flagged"] == "yes" for r in rows))], summary[1 + t])

    def test_zz_screenshot(self):
        self.open()
        self.driver.set_window_size(1000, 1400)
        self.save_screenshot(SCREENSHOT_DIR, f"{self.sample_id}_report.png",
                             f"{self.sample_id}_report.html")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    CAPTURE_DIR, SCREENSHOT_DIR = sys.argv[1], sys.argv[2]
    BUILD_DIR = os.path.abspath(sys.argv[3])
    unittest.main(argv=sys.argv[:1], verbosity=2)
