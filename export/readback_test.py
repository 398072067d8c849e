"""Reads the exports of readback_test.sh back with h5py and OpenImageIO and compares every
value with the float files: bit for bit, NaN where the texture was removed, and within half's
rounding for --half."""
import glob
import os
import sys

import h5py
import numpy as np
import OpenImageIO as oiio

capture, scratch = sys.argv[1], sys.argv[2]
N = 256
REMOVED = (1, 2, 1)  # time step, light, view
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def float_file(time, light, view):
    return os.path.join(capture, f"woven-{time:02d}", "normalizedBTF",
                        f"norm_btf_{light:03d}_{view:02d}.float")


def texture(time, light, view):
    return np.fromfile(float_file(time, light, view), dtype="<f4").reshape(N, N, 3)


with h5py.File(os.path.join(scratch, "cube.h5"), "r") as cube:
    reflectance = cube["reflectance"]
    check(reflectance.shape == (2, N, N, 4, 4, 3), f"shape {reflectance.shape}")
    check(reflectance.dtype == np.float32, f"dtype {reflectance.dtype}")
    check(reflectance.chunks[3:] == (4, 4, 3), f"chunks {reflectance.chunks}")
    check(cube.attrs["sampleID"] == "woven", "sampleID")
    check(cube.attrs["N"] == N, "N")
    check(cube.attrs["sourceFolder"] == os.path.realpath(capture), "sourceFolder")
    times, lights, views = cube["times"][()], cube["lights"][()], cube["views/index"][()]
    check(list(times) == [0, 1] and list(lights) == [0, 1, 2, 3] and list(views) == [0, 1, 2, 3],
          "indices")
    check(cube["missing"][()].tolist() == [list(REMOVED)], f"missing {cube['missing'][()]}")
    check(cube["views/direction"].shape == (4, 3), "directions")
    check(abs(cube["views/zenith"][0]) < 1e-6, "camera 0 is straight above")
    whole = reflectance[()]
    for time in times:
        for light in lights:
            for view in views:
                got = whole[time, :, :, light, view, :]
                if (time, light, view) == REMOVED:
                    check(np.isnan(got).all(), "NaN for the removed texture")
                    check(not os.path.exists(float_file(time, light, view)), "removed")
                else:
                    want = texture(time, light, view)
                    check(np.array_equal(got.view(np.uint32), want.view(np.uint32)),
                          f"cube texel values of {time} {light} {view}")
    # One texel's light x view x 3 block, as a fit reads it.
    block = reflectance[0, 100, 37]
    check(np.array_equal(block[3, 2], texture(0, 3, 2)[100, 37]), "one texel's block")
    with h5py.File(os.path.join(scratch, "banded.h5"), "r") as banded:
        check(np.array_equal(banded["reflectance"][()].view(np.uint32), whole.view(np.uint32)),
              "64 KiB of memory gives the same values")

exr_files = sorted(glob.glob(os.path.join(scratch, "float", "woven-*", "*.exr")))
check(len(exr_files) == 31, f"{len(exr_files)} EXR files")
for half in (False, True):
    folder = os.path.join(scratch, "half" if half else "float")
    for path in sorted(glob.glob(os.path.join(folder, "woven-*", "*.exr"))):
        image = oiio.ImageBuf(path)
        header = image.nativespec()  # the file's own header, attributes included
        light, view, time = (header.getattribute(name) for name in ("light", "view", "timeStep"))
        check(header.getattribute("N") == N, f"N of {path}")
        check(header.getattribute("sourceFile") == os.path.realpath(float_file(time, light, view)),
              f"sourceFile of {path}")
        check(header.getattribute("software").startswith("btf-export "), f"software of {path}")
        check(path.endswith(f"woven-{time:02d}/norm_btf_{light:03d}_{view:02d}.exr"),
              f"name of {path}")
        if not half:
            check(header.getattribute("viewZenith") is not None, f"viewZenith of {path}")
            check(len(header.getattribute("viewDirection")) == 3, f"viewDirection of {path}")
        pixels = image.get_pixels(oiio.HALF if half else oiio.FLOAT)
        want = texture(time, light, view)
        if half:
            check(np.array_equal(pixels, want.astype(np.float16)), f"half values of {path}")
        else:
            check(np.array_equal(pixels.view(np.uint32), want.view(np.uint32)),
                  f"float values of {path}")

for failure in failures[:20]:
    print("readback_test: " + failure, file=sys.stderr)
sys.exit(1 if failures else 0)
