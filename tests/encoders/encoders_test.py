#!/usr/bin/python3
"""Writes a few images with the encoders and optimisers a lab's software uses (Pillow, OpenCV,
ImageMagick, netpbm, optipng, zopflipng, advpng) at several levels and strategies, and has
png_compare_files read each with both PNG readers. Every file must be read alike. The fast
reader must have decoded every 8-bit RGB file without interlacing whose zlib stream has the
full 32 KiB window or a window the whole image fits in (optimisers sometimes declare a smaller
one, and those files are libpng's to read).

usage: encoders_test.py <png_compare_files> <work folder>
"""
import os
import shutil
import struct
import subprocess
import sys

import cv2
import numpy as np
from PIL import Image, PngImagePlugin


def images():
    """A rendered-looking picture (gradients, a texture, noise), one with flat areas and hard
    edges, and one of noise alone: each gives the filters and the matcher different work."""
    rng = np.random.default_rng(5)
    h, w = 97, 131
    y, x = np.mgrid[0:h, 0:w]
    smooth = np.stack([x * 255 / w, y * 255 / h, (x + y) * 127 / (w + h) +
                       60 * np.sin(x / 5.0) * np.cos(y / 7.0) + 60], axis=-1)
    smooth = np.clip(smooth + rng.normal(0, 4, smooth.shape), 0, 255).astype(np.uint8)
    flat = np.zeros((h, w, 3), np.uint8)
    flat[:, : w // 2] = (200, 30, 90)
    flat[h // 3:, w // 3:] = (10, 240, 120)
    flat[::7, ::5] = (255, 255, 255)
    noise = rng.integers(0, 256, (h, w, 3), dtype=np.uint8)
    return {"smooth": smooth, "flat": flat, "noise": noise}


def run(argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def for_the_fast_reader(path):
    """True when the file is 8-bit RGB, not interlaced, with a window the fast reader takes."""
    with open(path, "rb") as f:
        data = f.read()
    width, height = struct.unpack(">II", data[16:24])
    depth, colour, interlace = data[24], data[25], data[28]
    pos = 8
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind == b"IDAT" and length >= 1:
            window = 1 << ((data[pos + 8] >> 4) + 8)
            break
        pos += 12 + length
    else:
        return False
    return (depth, colour, interlace) == (8, 2, 0) and (
        window == 32768 or height * (3 * width + 1) <= window)


def write_all(work):
    """Writes every variant; returns their names."""
    files = []
    for name, rgb in images().items():
        base = os.path.join(work, name)
        ppm = base + ".ppm"
        Image.fromarray(rgb).save(ppm)
        for level in (0, 1, 6, 9):
            path = "%s-pillow-%d.png" % (base, level)
            Image.fromarray(rgb).save(path, compress_level=level)
            files.append(path)
        path = base + "-pillow-optimize.png"
        Image.fromarray(rgb).save(path, optimize=True)
        files.append(path)
        info = PngImagePlugin.PngInfo()
        info.add_text("Software", "a lab's capture tool")
        info.add_itxt("Description", "Probe \u00e4, 5 \u00b5m", zip=True)
        path = base + "-pillow-text-dpi.png"
        Image.fromarray(rgb).save(path, pnginfo=info, dpi=(300, 300))
        files.append(path)
        bgr = cv2.cvtColor(rgb, cv2.COLOR_RGB2BGR)
        strategies = {"default": cv2.IMWRITE_PNG_STRATEGY_DEFAULT,
                      "filtered": cv2.IMWRITE_PNG_STRATEGY_FILTERED,
                      "huffman": cv2.IMWRITE_PNG_STRATEGY_HUFFMAN_ONLY,
                      "rle": cv2.IMWRITE_PNG_STRATEGY_RLE,
                      "fixed": cv2.IMWRITE_PNG_STRATEGY_FIXED}
        for level in (0, 3, 9):
            for strategy, value in strategies.items():
                path = "%s-opencv-%d-%s.png" % (base, level, strategy)
                cv2.imwrite(path, bgr, [cv2.IMWRITE_PNG_COMPRESSION, level,
                                        cv2.IMWRITE_PNG_STRATEGY, value])
                files.append(path)
        # ImageMagick: the tens digit of -quality is zlib's level, the ones digit the filter
        # (5 adaptive); PNG24 keeps the file 8-bit RGB whatever colours it holds.
        for quality in ("00", "15", "54", "95", "99"):
            path = "%s-magick-%s.png" % (base, quality)
            run(["/usr/bin/convert", ppm, "-quality", quality, "PNG24:" + path])
            files.append(path)
        path = base + "-magick-interlaced.png"
        run(["/usr/bin/convert", ppm, "-interlace", "PNG", "PNG24:" + path])
        files.append(path)
        for options in (["-compression", "0"], ["-compression", "9"], ["-interlace"]):
            path = "%s-netpbm%s.png" % (base, "".join(options).replace("-", "_"))
            with open(path, "wb") as out:
                subprocess.run(["pnmtopng"] + options + [ppm], check=True, stdout=out,
                               stderr=subprocess.DEVNULL)
            files.append(path)
        plain = base + "-pillow-6.png"
        path = base + "-optipng.png"
        run(["optipng", "-quiet", "-o2", "-nx", "-nc", "-nb", "-np", "-out", path, plain])
        files.append(path)
        path = base + "-zopflipng.png"
        run(["zopflipng", "-y", "--iterations=3", "--filters=0me", plain, path])
        files.append(path)
        path = base + "-advpng.png"
        shutil.copy(plain, path)
        run(["advpng", "-z", "-3", "-q", path])
        files.append(path)
    return files


def main():
    tool, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    files = write_all(work)
    result = subprocess.run([tool] + sorted(files), capture_output=True, text=True)
    print(result.stdout, end="")
    failed = result.returncode != 0
    fast = 0
    for line in result.stdout.splitlines():
        path, _, verdict = line.rpartition(": ")
        fast += verdict == "fast"
        if path in files and for_the_fast_reader(path) and verdict != "fast":
            print("encoders_test: the fast reader left %s to libpng" % path)
            failed = True
    print("encoders_test: %d files, %d decoded by the fast reader, %s"
          % (len(files), fast, "FAILED" if failed else "all read alike"))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
