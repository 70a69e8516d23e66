#!/usr/bin/env python3
"""Decoding cost of hostile and damaged streams, in CPU seconds per megapixel.

  bench/hostile_decode.py [--build BUILD] [--cpu 4] [--seeds 3] [TESTDATA]

Makes valid streams of the shared photographs with ruxr (plain -q 40, -or,
-ov) and rux (the basic format), and of a narrow 1 x 64000 image (ruxr
plain and -or, rux), then
decodes, one process at a time on one processor (taskset), what a hostile
or broken sender could hand a decoder behind each valid header:

  random    random bytes, as many as the image has samples (enough that the
            decoder never runs out of input)
  short     60000 random bytes (the decoder reads zeros past their end)
  flipped   the valid payload with one bit in every 97 bytes flipped
  zeros     an all-zero payload

and prints CPU seconds per megapixel of each case (the median over
--seeds payloads), the worst case of each header, and the worst of all.
"""
import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from codec_speed import write_pnm  # noqa: E402
from rd_figures import read_pnm  # noqa: E402

FULL_HEADER = 9
BASIC_HEADER = 14


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("testdata", nargs="?", default="/work/shared/testdata")
    ap.add_argument("--build", default="build")
    ap.add_argument("--cpu", default="4", help="the processor to run on (taskset -c)")
    ap.add_argument("--seeds", type=int, default=3, help="random payloads per case")
    a = ap.parse_args()
    ruxr = os.path.join(a.build, "ruxr")
    rux = os.path.join(a.build, "rux")
    tmp = tempfile.mkdtemp(prefix="rux-hostile-")
    rng = random.Random(20270104)
    photos = sorted(f for f in os.listdir(a.testdata) if f.endswith((".ppm", ".pgm")))

    # (label, program, stream, megapixels)
    valid = []
    for p in photos:
        src = os.path.join(a.testdata, p)
        w, h, c, _ = read_pnm(src)
        mp = w * h / 1e6
        for mode in ("", "-or", "-ov"):
            s = os.path.join(tmp, f"{p}{mode}.ruxr")
            subprocess.run([ruxr, "c", *([mode] if mode else []), "-q", "40", src, s], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            valid.append((f"{p} ruxr {mode or 'plain'}", ruxr, s, mp, w * h * c))
        s = os.path.join(tmp, f"{p}.rux")
        subprocess.run([rux, "c", src, s], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        valid.append((f"{p} rux", rux, s, mp, w * h * c))
    # A narrow image: one column of 64000 samples.
    narrow = os.path.join(tmp, "narrow.pgm")
    write_pnm(narrow, 1, 64000, 1, bytes((i * 37 + (i >> 7)) & 255 for i in range(64000)))
    for mode in ("", "-or"):
        s = os.path.join(tmp, f"narrow{mode}.ruxr")
        subprocess.run([ruxr, "c", *([mode] if mode else []), narrow, s], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        valid.append((f"1x64000 ruxr {mode or 'plain'}", ruxr, s, 0.064, 64000))
    s = os.path.join(tmp, "narrow.rux")
    subprocess.run([rux, "c", narrow, s], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    valid.append(("1x64000 rux", rux, s, 0.064, 64000))

    def decode_cpu(prog, data):
        path = os.path.join(tmp, "case")
        with open(path, "wb") as f:
            f.write(data)
        # A damaged stream may be refused: that is a result too, and its
        # time counts the same.
        proc = subprocess.Popen(["taskset", "-c", a.cpu, prog, "d", path, path + ".pnm"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        _, _, usage = os.wait4(proc.pid, 0)
        return usage.ru_utime + usage.ru_stime

    worst = (0.0, "")
    print(f"{'header':<28}{'case':<10}{'CPU s/MP':>10}")
    try:
        for label, prog, path, mp, samples in valid:
            data = open(path, "rb").read()
            header = BASIC_HEADER if prog == rux else FULL_HEADER
            cases = {}
            for seed in range(a.seeds):
                r = random.Random(rng.random())
                cases.setdefault("random", []).append(data[:header] + r.randbytes(samples))
                cases.setdefault("short", []).append(data[:header] + r.randbytes(60000))
                flipped = bytearray(data)
                for i in range(header + r.randrange(97), len(flipped), 97):
                    flipped[i] ^= 1 << r.randrange(8)
                cases.setdefault("flipped", []).append(bytes(flipped))
            cases["zeros"] = [data[:header] + bytes(len(data) - header)]
            own_worst = 0.0
            for case, streams in cases.items():
                per_mp = statistics.median(decode_cpu(prog, d) for d in streams) / mp
                own_worst = max(own_worst, per_mp)
                if per_mp > worst[0]:
                    worst = (per_mp, f"{label}, {case}")
                print(f"{label:<28}{case:<10}{per_mp:>10.3f}")
            print(f"{label:<28}{'worst':<10}{own_worst:>10.3f}")
    finally:
        subprocess.run(["rm", "-rf", tmp])
    print(f"worst of all: {worst[0]:.3f} CPU s/MP ({worst[1]})")


if __name__ == "__main__":
    main()
