#!/usr/bin/env python3
"""Decode cost of several builds on one and on several processors, in one run.

  bench/decode_threads.py STREAM... --builds base=BUILD start=BUILD new=BUILD
                          [--one 12] [--many 4-7] [--repeat 5] [--encode IMAGE...]

Decodes each stream with each build's ruxr, alternating the builds run by
run, pinned with taskset to one processor (`--one`) and to a set of them
(`--many`; ruxr uses every processor it may run on). Prints the median wall
and CPU seconds (user + system of the child) of each build and the ratios
to the first build, and checks that every build decoded the same bytes.
With --encode, also times `ruxr c -or` of the given images on `--many`.
"""
import argparse
import filecmp
import os
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import run  # noqa: E402




def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("streams", nargs="*")
    ap.add_argument("--builds", nargs="+", required=True, help="LABEL=BUILD_DIR, the first is the reference")
    ap.add_argument("--one", default="12")
    ap.add_argument("--many", default="4-7")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--encode", nargs="*", default=[])
    a = ap.parse_args()
    builds = [(b.split("=", 1)[0], os.path.join(b.split("=", 1)[1], "ruxr")) for b in a.builds]
    jobs = [(os.path.basename(s), "d", [s], cpus) for s in a.streams for cpus in (a.one, a.many)]
    jobs += [(os.path.basename(i), "c -or", ["-or", i], a.many) for i in a.encode]
    times = {}
    mismatches = []
    with tempfile.TemporaryDirectory(prefix="rux-threads-") as tmp:
        for _ in range(a.repeat):
            for name, command, args, cpus in jobs:
                outs = []
                for tag, ruxr in builds:
                    out = os.path.join(tmp, tag + ".out")
                    times.setdefault((name, command, cpus, tag), []).append(
                        run([ruxr, *command.split(), *args, out], cpus))
                    outs.append(out)
                if any(not filecmp.cmp(outs[0], o, shallow=False) for o in outs[1:]):
                    mismatches.append(f"{name} {command} cpus={cpus}")
    for name, command, _, cpus in jobs:
        ref = None
        for tag, _ in builds:
            v = times[(name, command, cpus, tag)]
            wall = statistics.median(x[0] for x in v)
            cpu = statistics.median(x[1] for x in v)
            ref = ref or (wall, cpu)
            print(f"{name:<24}{command:<6}cpus {cpus:<6}{tag:<8}wall {wall:7.3f} s ({wall / ref[0]:.3f}x)"
                  f"  CPU {cpu:7.3f} s ({cpu / ref[1]:.3f}x)")
    if mismatches:
        print("OUTPUTS DIFFER: " + "; ".join(mismatches))
        sys.exit(1)
    print("outputs identical")


if __name__ == "__main__":
    main()
