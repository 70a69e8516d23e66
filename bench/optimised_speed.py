#!/usr/bin/env python3
"""Encode speed of the optimised modes of two builds, measured in one run.

  bench/optimised_speed.py BASE_BUILD [BUILD] [--images A.ppm B.pgm] [--repeat N] [--cpus 0 0-3]
                           [--modes or ov] [--crop SIZE]

Encodes the whole photographs (by default the shared astronaut and camera)
with `ruxr c -or` and `ruxr c -ov`, at the default quality and at -q 20,
alternating the two builds run by run, each pinned with taskset to each CPU
set (one processor, then four; ruxr uses every processor it may run on).
Prints, per mode and CPU set, the total CPU seconds (user + system of the
child) and wall seconds of each build and the ratios new / base, and checks
that both builds wrote the same bytes. --modes times only the modes named;
--crop SIZE encodes SIZE x SIZE crops of the images at (128, 128) instead
(codec_speed.py's crops, whose --quick run has SIZE 256), so that the crops
can be timed on processors of one's choosing.
"""
import argparse
import filecmp
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import run  # noqa: E402
from codec_speed import crop  # noqa: E402




def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("base")
    ap.add_argument("build", nargs="?", default="build")
    ap.add_argument("--images", nargs="+",
                    default=["/work/shared/testdata/astronaut.ppm", "/work/shared/testdata/camera.pgm"])
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--cpus", nargs="+", default=["0", "0-3"])
    ap.add_argument("--qualities", nargs="+", default=["default", "20"])
    ap.add_argument("--modes", nargs="+", default=["or", "ov"], choices=["or", "ov"])
    ap.add_argument("--crop", type=int, default=0, metavar="SIZE")
    a = ap.parse_args()
    a.modes = ["-" + m for m in a.modes]
    builds = [("base", os.path.join(a.base, "ruxr")), ("new", os.path.join(a.build, "ruxr"))]
    totals = {}  # (mode, cpus, tag) -> [wall, cpu]
    mismatches = []
    with tempfile.TemporaryDirectory(prefix="rux-optimised-") as tmp:
        images = a.images
        if a.crop > 0:
            images = []
            for image in a.images:
                name = os.path.basename(image)
                out = os.path.join(tmp, f"crop{a.crop}-{name}")
                crop(image, out, out + ".png", 128, 128, a.crop)
                images.append(out)
        for _ in range(a.repeat):
            for image in images:
                for mode in a.modes:
                    for q in a.qualities:
                        qargs = [] if q == "default" else ["-q", q]
                        for cpus in a.cpus:
                            outs = {}
                            for tag, ruxr in builds:
                                out = os.path.join(tmp, f"{tag}.ruxr")
                                w, c = run([ruxr, "c", *qargs, mode, image, out], cpus)
                                t = totals.setdefault((mode, cpus, tag), [0.0, 0.0])
                                t[0] += w
                                t[1] += c
                                outs[tag] = out
                            if not filecmp.cmp(outs["base"], outs["new"], shallow=False):
                                mismatches.append(f"{os.path.basename(image)} {mode} q={q} cpus={cpus}")
    print(f"{'mode':<6}{'cpus':<7}{'base CPU s':>11}{'new CPU s':>11}{'CPU ratio':>11}"
          f"{'base wall s':>13}{'new wall s':>12}{'wall ratio':>12}")
    for mode in a.modes:
        for cpus in a.cpus:
            bw, bc = totals[(mode, cpus, "base")]
            nw, nc = totals[(mode, cpus, "new")]
            print(f"{mode:<6}{cpus:<7}{bc:>11.2f}{nc:>11.2f}{nc / bc:>10.3f}x{bw:>13.2f}{nw:>12.2f}{nw / bw:>11.3f}x")
    # Wall with four processors against the base on one and on four.
    for mode in a.modes:
        if len(a.cpus) > 1:
            nw = totals[(mode, a.cpus[-1], "new")][0]
            bw1 = totals[(mode, a.cpus[0], "base")][0]
            print(f"{mode}: new wall on {a.cpus[-1]} / base wall on {a.cpus[0]}: {nw / bw1:.3f}x")
    if mismatches:
        print("OUTPUTS DIFFER: " + "; ".join(mismatches))
        sys.exit(1)
    print("outputs identical")


if __name__ == "__main__":
    main()
