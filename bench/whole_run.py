#!/usr/bin/python3
"""Whole-run benchmark: renders realistic captures with make-sample-capture and times, in
alternation, Warpsmith mode 4 against the decode-and-encode baseline (bench/png_baseline, libpng
decoding), against libpng alone decoding the pair's files (png_baseline --decode-only) and
against the inflate floor (png_baseline --inflate-only: ISA-L inflating the files' gathered IDAT
data into a small ring, nothing else) on the same files, in one process for all pairs and with one pair per process, and against the OpenCV
peer (bench/opencv_peer.py) single-threaded and with all threads. Prints median per-pair times,
their ratios and the peak memory of a run. With --before it also builds every output with an
earlier Warpsmith and compares them with this one's.

usage: whole_run.py --build DIR [--work DIR] [--reps R] [--cpu C] [--sizes WxHxN,...]
                    [--lights L] [--before WARPSMITH] [--floor-only | --start-only]

--floor-only times only Warpsmith, libpng decoding, the inflate floor and the fast decode
(png_baseline --fast-decode-only: Warpsmith's own reader decoding the pair's files and nothing
else, the part of a pair no texel work can remove), all on one core: the columns the goals are
set in, without the runs that load every processor. --start-only times
only Warpsmith in one process against one process per pair, in turn on one core, and prints
what a process's start costs in pairs (warpsmith-parallel sizes its shards by it).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SYSTEM_PYTHON = "/usr/bin/python3"  # Debian's, with python3-opencv and python3-numpy


def run(argv, cpu=None, out=subprocess.DEVNULL, job=None):
    """Runs argv (on one CPU when cpu is given); returns (seconds, peak RSS in bytes, CPU
    seconds: user and system). With job, the capture's inputs are read first and its output
    folder emptied, untimed."""
    if job is not None:
        job.warm()
        job.fresh_out()
    start = time.perf_counter()
    process = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT,
                               preexec_fn=(lambda: os.sched_setaffinity(0, {cpu}))
                               if cpu is not None else None)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("whole_run: failed: %s" % " ".join(argv))
    return elapsed, usage.ru_maxrss * 1024, usage.ru_utime + usage.ru_stime


def run_peer(argv, cpu):
    """The peer's own time for its pairs, without Python's start-up and imports."""
    result = subprocess.run(argv, capture_output=True, text=True, check=True,
                            preexec_fn=(lambda: os.sched_setaffinity(0, {cpu}))
                            if cpu is not None else None)
    return float(result.stdout.split(" pairs in ")[1].split(" s,")[0])


def read_settings(capture):
    settings = {}
    with open(os.path.join(capture, "capture.txt")) as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            settings[key] = value
    return settings


def make_capture(build, work, width, height, n, lights, cameras):
    """The capture and its references, made once per size and kept in work/."""
    capture = os.path.join(work, "sample-%dx%d-%d-%dx%d" % (width, height, n, lights, cameras))
    if not os.path.exists(os.path.join(capture, "references", "done")):
        shutil.rmtree(capture, ignore_errors=True)
        print("whole_run: rendering %s" % capture, flush=True)
        run([os.path.join(build, "tools", "make-sample-capture"), "--out", capture,
             "--width", str(width), "--height", str(height), "--texture-size", str(n),
             "--lights", str(lights), "--cameras", str(cameras), "--time-steps", "1"])
        # References as the lab makes them: the white target rectified, then renamed.
        rectified = os.path.join(capture, "rectifiedWhite")
        references = os.path.join(capture, "references")
        os.makedirs(rectified)
        os.makedirs(references)
        run([os.path.join(build, "builder", "Warpsmith"), os.path.join(capture, "points"),
             os.path.join(capture, "whiteTarget"), rectified, references, str(lights),
             str(cameras), "1", str(n), "1", "1", "1", "1"])
        for name in os.listdir(rectified):
            os.rename(os.path.join(rectified, name),
                      os.path.join(references, "gaussSpec_" + name[len("btf_"):]))
        # Photographs as camera software writes them, with libpng's defaults: how they are
        # compressed decides how long decoding takes, on both sides of every ratio.
        photos = os.path.join(capture, "%s-00" % read_settings(capture)["sample_id"], "photos")
        run([os.path.join(build, "bench", "png_settings"), "--rewrite-with-defaults"] +
            [os.path.join(photos, name) for name in sorted(os.listdir(photos))])
        open(os.path.join(references, "done"), "w").close()
    return capture


class Job:
    def __init__(self, build, capture, out):
        self.settings = s = read_settings(capture)
        self.lights, self.cameras = int(s["lights"]), int(s["cameras"])
        self.n = int(s["texture_size"])
        self.pairs = self.lights * self.cameras
        self.warpsmith = os.path.join(build, "builder", "Warpsmith")
        self.baseline = os.path.join(build, "bench", "png_baseline")
        self.points = os.path.join(capture, "points")
        self.photos = os.path.join(capture, "%s-00" % s["sample_id"], "photos")
        self.refs = os.path.join(capture, "references")
        self.out = out
        os.makedirs(out, exist_ok=True)

    def warm(self):
        """Reads every input of the capture, so that each timed run starts with them in the page
        cache: this machine's kernel gives cold file pages back (DAMON reclaim), a few at a time,
        and a run that met one waited for the disk at random."""
        for folder in (self.points, self.photos, self.refs):
            for name in sorted(os.listdir(folder)):
                with open(os.path.join(folder, name), "rb") as f:
                    while f.read(1 << 20):
                        pass

    def fresh_out(self):
        """Empties the output folder, as a first run finds it: renaming over last round's
        outputs would also time freeing them."""
        shutil.rmtree(self.out, ignore_errors=True)
        os.makedirs(self.out)

    def warpsmith_argv(self, binary=None, out=None, lights=None, cameras=None, skip=()):
        s = self.settings
        return [binary or self.warpsmith, self.points, self.photos, out or self.out, self.refs,
                str(lights or self.lights), str(cameras or self.cameras), "4", str(self.n),
                s["exp_val_high"], s["exp_val_low"], s["exp_val_spec"], s["scale"]] + list(skip)

    def baseline_argv(self, lights=None, cameras=None, skip=(), only=None):
        """only: None, "decode", "fast-decode" or "inflate"."""
        return [self.baseline] + (["--%s-only" % only] if only else []) + [
            self.photos, self.refs, self.out, str(lights or self.lights),
            str(cameras or self.cameras)] + list(skip)

    def pair_argvs(self, kind):
        """One argv per pair, each doing that pair only (skip to it, stop after it)."""
        argvs = []
        for c in range(self.cameras):
            for l in range(self.lights):
                skip = (str(c), str(l))
                if kind == "warpsmith":
                    argvs.append(self.warpsmith_argv(lights=l + 1, cameras=c + 1, skip=skip))
                else:
                    argvs.append(self.baseline_argv(lights=l + 1, cameras=c + 1, skip=skip))
        return argvs

    def peer_argv(self, threads):
        s = self.settings
        return [SYSTEM_PYTHON, os.path.join(HERE, "opencv_peer.py"), self.points, self.photos,
                self.out, self.refs, str(self.lights), str(self.cameras), str(self.n),
                s["exp_val_high"], s["exp_val_low"], s["exp_val_spec"], s["scale"],
                "--threads", str(threads)]


def run_parallel(argvs, processes):
    """Runs argvs with up to `processes` at once; returns the wall time."""
    start = time.perf_counter()
    running = []
    for argv in argvs:
        if len(running) == processes:
            running.pop(0).wait()
        running.append(subprocess.Popen(argv, stdout=subprocess.DEVNULL))
    for process in running:
        if process.wait() != 0:
            sys.exit("whole_run: a pair failed")
    return time.perf_counter() - start


def compare_outputs(job, before):
    """Every output of this Warpsmith against one of an earlier one: floats byte for byte,
    PNGs byte for byte or, when their encoding differs, header and pixels."""
    out_before = job.out + "-before"
    shutil.rmtree(out_before, ignore_errors=True)
    os.makedirs(out_before)
    run(job.warpsmith_argv(binary=before, out=out_before))
    run(job.warpsmith_argv())
    same_bytes = same_pixels = 0
    for name in sorted(os.listdir(out_before)):
        with open(os.path.join(out_before, name), "rb") as a, \
                open(os.path.join(job.out, name), "rb") as b:
            old, new = a.read(), b.read()
        if old == new:
            same_bytes += 1
            continue
        if not name.endswith(".png"):
            sys.exit("whole_run: %s differs from the earlier Warpsmith's" % name)
        check = subprocess.run(
            [SYSTEM_PYTHON, "-c",
             "import cv2, sys, numpy as np\n"
             "a, b = (cv2.imread(p, cv2.IMREAD_UNCHANGED) for p in sys.argv[1:])\n"
             "sys.exit(0 if a.dtype == b.dtype and a.shape == b.shape and"
             " np.array_equal(a, b) else 1)",
             os.path.join(out_before, name), os.path.join(job.out, name)])
        # IHDR: the 13 bytes after the signature and the chunk's length and type.
        if check.returncode != 0 or old[8:33] != new[8:33]:
            sys.exit("whole_run: the pixels or header of %s changed" % name)
        same_pixels += 1
    print("  outputs against %s: %d files byte-identical, %d PNGs with identical header and"
          " pixels" % (before, same_bytes, same_pixels))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", default=None)
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--cpu", type=int, default=None)
    parser.add_argument("--sizes", default="2448x2048x512,2448x2048x1024,4000x3000x512,"
                                           "4000x3000x1024")
    parser.add_argument("--lights", type=int, default=3)
    parser.add_argument("--cameras", type=int, default=2)
    parser.add_argument("--before", default=None)
    parser.add_argument("--floor-only", action="store_true")
    parser.add_argument("--start-only", action="store_true")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    work = os.path.abspath(args.work or os.path.join(build, "whole-run"))
    cpus = sorted(os.sched_getaffinity(0))
    cpu = args.cpu if args.cpu is not None else cpus[-1]
    with open("/proc/loadavg") as f:
        load = f.read().split()[:3]
    print("whole_run: %d processors, load %s; one-core runs on CPU %d; median of %d"
          % (len(cpus), " ".join(load), cpu, args.reps))
    for size in args.sizes.split(","):
        width, height, n = (int(v) for v in size.split("x"))
        capture = make_capture(build, work, width, height, n, args.lights, args.cameras)
        job = Job(build, capture, os.path.join(capture, "out"))
        times = {key: [] for key in ("warp", "base", "decode", "fast", "floor", "warp_cpu",
                                     "base_cpu", "warp_pp", "base_pp", "peer1", "warp_all",
                                     "peer_all")}
        peak = 0
        for _ in range(args.reps):
            # Alternating, so a change of load hits both sides alike.
            elapsed, rss, seconds = run(job.warpsmith_argv(), cpu, job=job)
            times["warp"].append(elapsed)
            times["warp_cpu"].append(seconds)
            peak = max(peak, rss)
            if args.start_only:
                times["warp_pp"].append(sum(run(a, cpu, job=job)[0]
                                            for a in job.pair_argvs("warpsmith")))
                continue
            elapsed, _, seconds = run(job.baseline_argv(), cpu, job=job)
            times["base"].append(elapsed)
            times["base_cpu"].append(seconds)
            times["decode"].append(run(job.baseline_argv(only="decode"), cpu, job=job)[0])
            times["floor"].append(run(job.baseline_argv(only="inflate"), cpu, job=job)[0])
            times["fast"].append(run(job.baseline_argv(only="fast-decode"), cpu, job=job)[0])
            if args.floor_only:
                continue
            times["warp_pp"].append(sum(run(a, cpu)[0] for a in job.pair_argvs("warpsmith")))
            times["base_pp"].append(sum(run(a, cpu)[0] for a in job.pair_argvs("baseline")))
            times["peer1"].append(run_peer(job.peer_argv(1), cpu))
            times["warp_all"].append(run_parallel(job.pair_argvs("warpsmith"), len(cpus)))
            times["peer_all"].append(run_peer(job.peer_argv(0), None))
        ms = {key: 1e3 * statistics.median(value) / job.pairs for key, value in times.items()
              if value}
        decoded = 2 * width * height * 3 + n * n * 3
        limit = decoded + 40 * n * n + 16 * 2**20
        print("%dx%d photos, N=%d, %d pairs (ms per pair):" % (width, height, n, job.pairs))
        if args.start_only:
            # Per round: the time a pair takes more in a process of its own, in pairs.
            costs = [p / w - 1 for w, p in zip(times["warp"], times["warp_pp"])]
            print("  one process %.1f, one pair per process %.1f; a process's start: %.1f ms,"
                  " %.2f pair (range %.2f-%.2f per round)"
                  % (ms["warp"], ms["warp_pp"], ms["warp_pp"] - ms["warp"],
                     statistics.median(costs), min(costs), max(costs)))
            sys.stdout.flush()
            continue
        if args.floor_only:
            print("  one process:    Warpsmith %7.1f [%.1f-%.1f]  libpng decode %7.1f  floor %7.1f"
                  " [%.1f-%.1f]" % (ms["warp"], 1e3 * min(times["warp"]) / job.pairs,
                                   1e3 * max(times["warp"]) / job.pairs, ms["decode"], ms["floor"],
                                   1e3 * min(times["floor"]) / job.pairs,
                                   1e3 * max(times["floor"]) / job.pairs))
            ratios = [w / f for w, f in zip(times["warp"], times["floor"])]
            print("  Warpsmith / inflate floor: median %.3f, range %.3f-%.3f (per round);"
                  " Warpsmith / libpng decode %.3f" % (statistics.median(ratios), min(ratios),
                                                       max(ratios), ms["warp"] / ms["decode"]))
            # The part of the goal the decode alone takes: Warpsmith's own reader on the pair's
            # files, with the unfiltering and checks its pixels need and nothing else.
            fast = [d / f for d, f in zip(times["fast"], times["floor"])]
            print("  fast decode:    %7.1f ms, %.3f floor (range %.3f-%.3f); Warpsmith / fast decode"
                  " %.3f" % (ms["fast"], statistics.median(fast), min(fast), max(fast),
                             ms["warp"] / ms["fast"]))
            print("  peak memory:    %.1f MiB" % (peak / 2**20))
            if args.before:
                compare_outputs(job, os.path.abspath(args.before))
            sys.stdout.flush()
            continue
        print("  one process:    Warpsmith %7.1f  baseline %7.1f  ratio %.3f"
              % (ms["warp"], ms["base"], ms["warp"] / ms["base"]))
        print("  libpng decode:  Warpsmith %7.1f  decode   %7.1f  ratio %.3f  (libpng alone"
              " decoding the pair's three files)" % (ms["warp"], ms["decode"],
                                                    ms["warp"] / ms["decode"]))
        print("  inflate floor:  Warpsmith %7.1f  floor    %7.1f  ratio %.3f  (ISA-L inflating the"
              " pair's three files' IDAT data, nothing else)"
              % (ms["warp"], ms["floor"], ms["warp"] / ms["floor"]))
        print("  CPU time:       Warpsmith %7.1f  baseline %7.1f  ratio %.3f  (user and system,"
              " one process)" % (ms["warp_cpu"], ms["base_cpu"], ms["warp_cpu"] / ms["base_cpu"]))
        print("  pair/process:   Warpsmith %7.1f  baseline %7.1f  ratio %.3f"
              % (ms["warp_pp"], ms["base_pp"], ms["warp_pp"] / ms["base_pp"]))
        print("  1 thread:       Warpsmith %7.1f  OpenCV   %7.1f  ratio %.3f"
              % (ms["warp"], ms["peer1"], ms["warp"] / ms["peer1"]))
        print("  all processors: Warpsmith %7.1f  OpenCV   %7.1f  ratio %.3f  (Warpsmith: %d"
              " processes, one pair each; OpenCV: its default threads)"
              % (ms["warp_all"], ms["peer_all"], ms["warp_all"] / ms["peer_all"],
                 min(len(cpus), job.pairs)))
        print("  peak memory:    %.1f MiB; decoded images %.1f MiB, limit %.1f MiB"
              % (peak / 2**20, decoded / 2**20, limit / 2**20))
        if args.before:
            compare_outputs(job, os.path.abspath(args.before))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
