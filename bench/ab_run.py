#!/usr/bin/python3
"""Two Warpsmith runs on one capture, whole runs of mode 4 in alternation (A B A B ...):
median milliseconds per pair of each, their ratio with its range over the rounds, and the load.
Made for a change whose cost is small beside a pair: two builds (--a, --b), or one build with
and without an environment setting (--b-env, such as BTF_SYNC=0, which leaves out syncing each
output before its rename). The outputs go to a fresh folder in --out, on the disk to measure;
the capture is rendered once into --work by whole_run.py's make_capture.

usage: ab_run.py --build DIR --a WARPSMITH [--b WARPSMITH] [--b-env NAME=VALUE] [--work DIR]
                 [--out DIR] [--size WxHxN] [--lights L] [--cameras C] [--rounds R] [--cpu C]

--cpu pins both runs to one processor, as whole_run.py's one-core runs.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

import whole_run


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="the build that renders the capture")
    parser.add_argument("--a", required=True)
    parser.add_argument("--b", default=None, help="default: the same as --a")
    parser.add_argument("--b-env", default=None, help="NAME=VALUE in B's environment")
    parser.add_argument("--work", default=None)
    parser.add_argument("--out", default=None, help="where the outputs go (default: in --work)")
    parser.add_argument("--size", default="2448x2048x512")
    parser.add_argument("--lights", type=int, default=8)
    parser.add_argument("--cameras", type=int, default=2)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--cpu", type=int, default=None)
    args = parser.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="ab-run.")
    width, height, n = (int(v) for v in args.size.split("x"))
    capture = whole_run.make_capture(os.path.abspath(args.build), work, width, height, n,
                                     args.lights, args.cameras)
    out_root = tempfile.mkdtemp(prefix="ab-run-out.", dir=args.out or work)
    job = whole_run.Job(args.build, capture, os.path.join(out_root, "first"))
    b_env = dict(os.environ)
    if args.b_env:
        name, _, value = args.b_env.partition("=")
        b_env[name] = value
    times = {"A": [], "B": []}
    ratios = []
    for round_index in range(args.rounds + 1):
        for name, binary in (("A", args.a), ("B", args.b or args.a)):
            out = os.path.join(out_root, name)
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            job.warm()
            start = time.perf_counter()
            subprocess.run(job.warpsmith_argv(binary=binary, out=out), check=True,
                           stdout=subprocess.DEVNULL, env=b_env if name == "B" else None,
                           preexec_fn=(lambda: os.sched_setaffinity(0, {args.cpu}))
                           if args.cpu is not None else None)
            seconds = time.perf_counter() - start
            if round_index > 0:  # the first round warms the caches
                times[name].append(seconds / job.pairs)
        if round_index > 0:
            ratios.append(times["A"][-1] / times["B"][-1])
    shutil.rmtree(out_root, ignore_errors=True)
    for name in ("A", "B"):
        print("%s: median %.1f ms a pair (range %.1f-%.1f) over %d runs of %d pairs" %
              (name, 1000 * statistics.median(times[name]), 1000 * min(times[name]),
               1000 * max(times[name]), len(times[name]), job.pairs))
    print("A/B: median %.4f (range %.4f-%.4f)" % (statistics.median(ratios), min(ratios),
                                                    max(ratios)))
    print("load: %s" % " ".join("%.2f" % v for v in os.getloadavg()))


if __name__ == "__main__":
    main()
