#!/usr/bin/python3
"""Warpsmith builds on whole captures that whole_run.py rendered, mode 4, in alternation (A B, then
B A, ...) and pinned to one CPU: median and range of each build's wall time and peak RSS (wait4),
the load, and whether the first round's outputs of every build are the same bytes. Each run starts
after reading its inputs and emptying its output folder, as whole_run.py's runs do.

usage: ab_whole.py --work DIR --out DIR [--sizes N,N] [--rounds R] [--cpu C] NAME=WARPSMITH ...

--work holds the captures (sample-2448x2048-<N>-3x2); --out gets one output folder a build.
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import time


def settings(capture):
    with open(os.path.join(capture, "capture.txt")) as f:
        return dict(line.strip().split("=", 1) for line in f if "=" in line)


def warm(capture):
    for folder in ("points", "woven-00/photos", "references"):
        path = os.path.join(capture, folder)
        for name in sorted(os.listdir(path)):
            with open(os.path.join(path, name), "rb") as f:
                while f.read(1 << 20):
                    pass


def digests(folder):
    return {name: hashlib.sha256(open(os.path.join(folder, name), "rb").read()).hexdigest()
            for name in sorted(os.listdir(folder))}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--work", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--sizes", default="2048,1024")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--cpu", default="13")
    parser.add_argument("builds", nargs="+", help="NAME=WARPSMITH")
    args = parser.parse_args()
    builds = dict(b.split("=", 1) for b in args.builds)
    for size in args.sizes.split(","):
        capture = os.path.join(args.work, "sample-2448x2048-%s-3x2" % size)
        s = settings(capture)
        runs = {name: [] for name in builds}
        first = {}
        for r in range(args.rounds):
            for name in (list(builds) if r % 2 == 0 else list(reversed(list(builds)))):
                out = os.path.join(args.out, name)
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                warm(capture)
                argv = ["taskset", "-c", args.cpu, builds[name], os.path.join(capture, "points"),
                        os.path.join(capture, "woven-00/photos"), out,
                        os.path.join(capture, "references"), s["lights"], s["cameras"], "4", size,
                        s["exp_val_high"], s["exp_val_low"], s["exp_val_spec"], s["scale"]]
                start = time.perf_counter()
                child = subprocess.Popen(argv, stdout=subprocess.DEVNULL)
                _, status, usage = os.wait4(child.pid, 0)
                runs[name].append((time.perf_counter() - start, usage.ru_maxrss))
                if status != 0:
                    raise SystemExit("%s failed at N=%s" % (name, size))
                if r == 0:
                    first[name] = digests(out)
        same = all(d == next(iter(first.values())) for d in first.values())
        print("N=%s: first round's outputs %s" % (size, "the same bytes" if same else "DIFFER"))
        for name, values in runs.items():
            wall = [v[0] for v in values]
            rss = [v[1] for v in values]
            print("  %-8s %.3f s (%.3f-%.3f), peak RSS %d KiB (%d-%d)" % (
                name, statistics.median(wall), min(wall), max(wall), statistics.median(rss),
                min(rss), max(rss)))
    print("load", open("/proc/loadavg").read().strip())


if __name__ == "__main__":
    main()
