#!/usr/bin/python3
"""Warpsmith's mode 4 as a practitioner would write it with OpenCV and numpy: the peer the
whole-run benchmark measures Warpsmith against. Same inputs and the same two outputs per pair
(an 8-bit PNG written by cv2.imwrite and the raw float file); the values agree with Warpsmith's
to within float rounding, not bit for bit (cv2.remap interpolates with its own fixed-point
weights).

usage: opencv_peer.py texPointsDir srcImagesDir destDir gaussDir numLights numCameras N
                      expHigh expLow expSpec scale [--threads T]
--threads 0 leaves OpenCV its default (all processors); 1 is single-threaded.
"""
import os
import sys
import time

import cv2
import numpy as np


def main(argv):
    threads = None
    if "--threads" in argv:
        i = argv.index("--threads")
        threads = int(argv[i + 1])
        del argv[i:i + 2]
    (tex_dir, src_dir, dest_dir, gauss_dir, lights, cameras, n, exp_high, exp_low, exp_spec,
     scale) = argv
    lights, cameras, n = int(lights), int(cameras), int(n)
    exp_high, exp_low, exp_spec, scale = map(float, (exp_high, exp_low, exp_spec, scale))
    if threads is not None and threads > 0:
        cv2.setNumThreads(threads)

    start = time.perf_counter()
    points = np.loadtxt(os.path.join(tex_dir, "texturePoints3d.txt"),
                        dtype=np.float64, max_rows=n * n).reshape(n * n, 3)
    pairs = 0
    for c in range(cameras):
        camera = np.loadtxt(os.path.join(tex_dir, "texturePoints2d_%02d.txt" % c),
                            dtype=np.float64, max_rows=4)
        centre, matrix = camera[0], camera[1:4]
        h = ((points - centre) @ matrix.T).astype(np.float32)
        map_x = (h[:, 0] / h[:, 2] - 1).reshape(n, n)
        map_y = (h[:, 1] / h[:, 2] - 1).reshape(n, n)
        for l in range(lights):
            name = "%03d_%02d" % (l, c)
            high = cv2.imread(os.path.join(src_dir, "refl1_%s.png" % name), cv2.IMREAD_UNCHANGED)
            low = cv2.imread(os.path.join(src_dir, "refl0_%s.png" % name), cv2.IMREAD_UNCHANGED)
            ref = cv2.imread(os.path.join(gauss_dir, "gaussSpec_%s.png" % name),
                             cv2.IMREAD_UNCHANGED)
            saturated = (high >= 240).any(axis=2, keepdims=True)
            merged = np.where(saturated, low.astype(np.float32) / np.float32(exp_low),
                              high.astype(np.float32) / np.float32(exp_high))
            sampled = cv2.remap(merged, map_x, map_y, cv2.INTER_LINEAR,
                                borderMode=cv2.BORDER_CONSTANT, borderValue=0)
            reference = ref.astype(np.float32) / np.float32(exp_spec)
            with np.errstate(divide="ignore", invalid="ignore"):
                ratio = sampled / reference
            ratio[np.isnan(ratio)] = 0
            ratio[(ref <= 1).all(axis=2)] = 0
            # OpenCV keeps B, G, R; the float file holds R, G, B.
            ratio[..., ::-1].astype(np.float32).tofile(
                os.path.join(dest_dir, "norm_btf_%s.float" % name))
            scaled = np.floor(np.nan_to_num(ratio * np.float32(scale), nan=0, posinf=250) + 0.5)
            cv2.imwrite(os.path.join(dest_dir, "norm_btf_%s.png" % name),
                        np.clip(scaled, 0, 250).astype(np.uint8))
            pairs += 1
    elapsed = time.perf_counter() - start
    print("opencv_peer: %d pairs in %.3f s, %.1f ms per pair, %d OpenCV threads"
          % (pairs, elapsed, 1e3 * elapsed / max(pairs, 1), cv2.getNumThreads()))


if __name__ == "__main__":
    main(sys.argv[1:])
