#!/usr/bin/python3
"""btf-report on 6,400 textures of N = 512 against decoding them all with the same reader and
threads (report_floor), in alternating runs, and its peak memory on a quarter of that capture.

A few rendered textures stand for all: every name of the 80 x 80 walk is a hard link to one of
them, so the page cache holds the files and each run decodes 6,400 PNGs as on a real capture.
Prints the medians, the ranges, the ratios of wall and of CPU time (which a loaded machine
disturbs less) and the machine's load before and after.

Usage: bench/report_bench.py [--build DIR] [--work DIR] [--rounds R] [-j N]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import time


def run(args, cwd):
    """Wall time and CPU time (user and system) in seconds, and peak resident memory in MiB, of
    one run."""
    start = time.monotonic()
    with open(os.devnull, "wb") as null:
        child = subprocess.Popen(args, cwd=cwd, stdout=null)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"failed: {' '.join(args)}")
    return elapsed, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def make_capture(build, work, sample_id, lights, views, textures):
    folder = os.path.join(work, f"{sample_id}-00", "normalizedBTF")
    os.makedirs(folder)
    for light in range(lights):
        for view in range(views):
            os.link(textures[(light * views + view) % len(textures)],
                    os.path.join(folder, f"norm_btf_{light:03d}_{view:02d}.png"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build-bench")
    parser.add_argument("--work", default=None)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("-j", type=int, default=len(os.sched_getaffinity(0)))
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    work = os.path.abspath(options.work or os.path.join(build, "report-bench"))
    if not os.path.exists(os.path.join(work, "ready")):
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        one = os.path.join(work, "one")
        subprocess.run([os.path.join(os.path.dirname(__file__), "..", "scripts",
                                     "sample-pipeline.sh"), build, one, "--width", "1600",
                        "--height", "1200", "--texture-size", "512", "--lights", "2",
                        "--cameras", "4", "--time-steps", "1"], check=True,
                       stdout=subprocess.DEVNULL)
        folder = os.path.join(one, "woven-00", "normalizedBTF")
        textures = sorted(os.path.join(folder, name) for name in os.listdir(folder)
                          if name.endswith(".png"))
        make_capture(build, work, "S", 80, 80, textures)
        make_capture(build, work, "Q", 40, 40, textures)
        open(os.path.join(work, "ready"), "w").close()

    floor = [os.path.join(build, "bench", "report_floor"), "-j", str(options.j), "S"]
    report = [os.path.join(build, "report", "btf-report"), "-j", str(options.j), "S"]
    load_before = os.getloadavg()
    run(floor, work)  # the page cache
    floors, reports, ratios, cpu_ratios = [], [], [], []
    for _ in range(options.rounds):
        floor_time, floor_cpu, _ = run(floor, work)
        report_time, report_cpu, _ = run(report, work)
        floors.append(floor_time)
        reports.append(report_time)
        ratios.append(report_time / floor_time)
        cpu_ratios.append(report_cpu / floor_cpu)
    quarter = [run(report[:-1] + ["Q"], work)[2] for _ in range(3)]
    whole = [run(report, work)[2] for _ in range(3)]
    load_after = os.getloadavg()

    def summary(values):
        return (f"median {statistics.median(values) * 1000:.0f} ms, range "
                f"{min(values) * 1000:.0f} to {max(values) * 1000:.0f} ms")
    print(f"report_bench: 6400 textures of 512 x 512 on {options.j} threads, "
          f"{options.rounds} rounds, floor and report in turn")
    print(f"  report_floor (decode only): {summary(floors)}")
    print(f"  btf-report:                 {summary(reports)}")
    print(f"  ratio: median {statistics.median(ratios):.3f}, range {min(ratios):.3f} to "
          f"{max(ratios):.3f} (goal at most 1.3)")
    print(f"  CPU time ratio: median {statistics.median(cpu_ratios):.3f}, range "
          f"{min(cpu_ratios):.3f} to {max(cpu_ratios):.3f}")
    print(f"  peak memory of btf-report: {max(quarter):.0f} MiB for 1600 textures, "
          f"{max(whole):.0f} MiB for 6400")
    print(f"  load average {load_before[0]:.1f} before, {load_after[0]:.1f} after, on "
          f"{os.cpu_count()} processors")


if __name__ == "__main__":
    main()
