#!/usr/bin/env python3
"""Records every output of one build on a fixed set of inputs, so that two
builds can be compared byte for byte (`cmp`, or `diff -r` of two folders).

  bench/output_corpus.py BUILD OUTDIR [testdata-dir] [-j N] [--quick]

What it writes into OUTDIR (one file per output, named after its command):
  - plain streams of ruxr on every photograph at qualities 0 to 100 and with
    -ac, -qc, -plc, -peq, each decoded as PNM, with -ad and with -yuv;
  - basic streams of rux at several qualities, -ac+, -ac-, -plc 0, decoded;
  - -ov, -or and -or -ac streams of small crops (odd sizes included) at
    several qualities, each decoded (through the restoration filter);
  - decodings of random payloads behind valid headers (full, optimised,
    basic; narrow and wide images), of all-zero payloads, and of damaged
    streams (bytes changed, streams cut short), with each decoder's exit
    status and messages.
--quick leaves out the -ov / -or crops of 96x96 and the qualities between.
Every run's standard output and exit status go to OUTDIR/status.txt.
"""
import argparse
import concurrent.futures
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rd_figures import read_pnm  # noqa: E402


def write_pnm(path, w, h, c, data):
    with open(path, "wb") as f:
        f.write(f"P{6 if c == 3 else 5}\n{w} {h}\n255\n".encode() + bytes(data))


def crop(src, dst, x0, y0, cw, ch):
    w, h, c, data = read_pnm(src)
    rows = [data[((y0 + y) * w + x0) * c:((y0 + y) * w + x0 + cw) * c] for y in range(ch)]
    write_pnm(dst, cw, ch, c, b"".join(rows))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("out")
    ap.add_argument("testdata", nargs="?", default="/work/shared/testdata")
    ap.add_argument("-j", type=int, default=os.cpu_count())
    ap.add_argument("--quick", action="store_true")
    a = ap.parse_args()
    ruxr = os.path.join(a.build, "ruxr")
    rux = os.path.join(a.build, "rux")
    out = a.out
    os.makedirs(os.path.join(out, "in"), exist_ok=True)
    photos = sorted(f for f in os.listdir(a.testdata) if f.endswith((".ppm", ".pgm")))
    src = {p: os.path.join(a.testdata, p) for p in photos}

    # Inputs: the photographs, crops of them, and narrow images.
    crops = {}
    for p in photos:
        ext = p[-4:]
        stem = p[:-4]
        sizes = [(64, 64, 100, 80), (37, 29, 11, 7)]
        if not a.quick:
            sizes.append((96, 80, 200, 150))
        for cw, ch, x0, y0 in sizes:
            path = os.path.join(out, "in", f"{stem}-{cw}x{ch}{ext}")
            crop(src[p], path, x0, y0, cw, ch)
            crops.setdefault(p, []).append(path)
    w, h, c, data = read_pnm(src["camera.pgm"])
    narrow = os.path.join(out, "in", "narrow-1x700.pgm")
    write_pnm(narrow, 1, 700, 1, bytes(data[(i % h) * w + 200] for i in range(700)))
    wide = os.path.join(out, "in", "wide-900x3.pgm")
    write_pnm(wide, 900, 3, 1, bytes(data[(100 + i // 900) * w + (i % 900) % w] for i in range(2700)))

    # Chains of runs: each is a list of (argv, name) done in order.
    chains = []

    def chain(*runs):
        chains.append(list(runs))

    def o(name):
        return os.path.join(out, name)

    plain_sets = [[], ["-q", "0"], ["-q", "20"], ["-q", "60"], ["-q", "80"], ["-q", "100"], ["-plc", "0"],
                  ["-peq", "0"], ["-peq", "100"], ["-plc", "9999", "-peq", "20"], ["-q", "90", "-qc", "70"],
                  ["-qc", "10"]]
    for p in photos + ["narrow", "wide"]:
        image = {"narrow": narrow, "wide": wide}.get(p) or src[p]
        colour = image.endswith(".ppm")
        sets = plain_sets + ([["-ac"], ["-ac", "-q", "75"]] if colour else [])
        for opts in sets:
            tag = f"full-{p}-{'_'.join(opts) or 'default'}"
            s = o(tag + ".ruxr")
            chain(([ruxr, "c", *opts, image, s], None), ([ruxr, "d", s, o(tag + ".dec")], None),
                  ([ruxr, "d", "-ad", s, o(tag + ".dec-ad")], None),
                  ([ruxr, "d", "-yuv", s, o(tag + ".dec-yuv")], None))
        for opts in [[], ["-q", "10"], ["-q", "49"], ["-q", "50"], ["-q", "90"], ["-ac+"], ["-ac-"], ["-plc", "0"]]:
            tag = f"basic-{p}-{'_'.join(opts) or 'default'}"
            s = o(tag + ".rux")
            chain(([rux, "c", *opts, image, s], None), ([rux, "d", s, o(tag + ".dec")], None))

    qualities = ["20", "40", "70", "90"] if not a.quick else ["40", "90"]
    for p in photos:
        for image in crops[p] + ([narrow] if p == "camera.pgm" else []):
            colour = image.endswith(".ppm")
            stem = os.path.basename(image)
            modes = [["-ov"], ["-or"]] + ([["-or", "-ac"]] if colour else [])
            for mode in modes:
                for q in qualities:
                    opts = mode + ["-q", q]
                    tag = f"opt-{stem}-{'_'.join(opts)}"
                    s = o(tag + ".ruxr")
                    chain(([ruxr, "c", *opts, image, s], None), ([ruxr, "d", s, o(tag + ".dec")], None))
            if colour:
                opts = ["-ov", "-qc", "30"]
                tag = f"opt-{stem}-{'_'.join(opts)}"
                s = o(tag + ".ruxr")
                chain(([ruxr, "c", *opts, image, s], None), ([ruxr, "d", s, o(tag + ".dec")], None))

    with concurrent.futures.ThreadPoolExecutor(a.j) as pool:
        status = {}

        def run_chain(ch):
            for argv, _ in ch:
                r = subprocess.run(argv, capture_output=True)
                status[" ".join(os.path.basename(x) for x in argv)] = (r.returncode, r.stdout, r.stderr)

        list(pool.map(run_chain, chains))

        # Random payloads behind valid headers, and damaged streams, made from
        # the streams above with a fixed seed.
        rng = random.Random(20261224)
        damaged = []
        for name in sorted(os.listdir(out)):
            if not name.endswith((".ruxr", ".rux")):
                continue
            if not (name.startswith("opt-") and "64x64" in name and "_40" in name) and \
               not (name.startswith(("full-", "basic-")) and ("default" in name or "q_0" in name)):
                continue
            data = open(o(name), "rb").read()
            header = 9 if name.endswith(".ruxr") else 14
            prog = ruxr if name.endswith(".ruxr") else rux
            payload = bytes(rng.randrange(256) for _ in range(len(data) - header))
            damaged.append((prog, name + ".random", data[:header] + payload))
            flipped = bytearray(data)
            for _ in range(3):
                at = rng.randrange(header, len(data))
                flipped[at] ^= 1 << rng.randrange(8)
            damaged.append((prog, name + ".flipped", bytes(flipped)))
            damaged.append((prog, name + ".cut", data[:header + (len(data) - header) // 2]))
            # Input that runs out on zeros: all-zero payloads, and a random
            # payload whose first byte (read again past the end) is 0.
            damaged.append((prog, name + ".zeros", data[:header] + bytes(len(data) - header)))
            damaged.append((prog, name + ".zerofirst", data[:header] + b"\0" + payload[1:]))
            damaged.append((prog, name + ".headercut", data[:header - 1]))
        for prog, name, data in damaged:
            with open(o(name), "wb") as f:
                f.write(data)

        def run_damaged(item):
            prog, name, _ = item
            argv = [prog, "d", o(name), o(name + ".dec")]
            r = subprocess.run(argv, capture_output=True)
            status[" ".join(os.path.basename(x) for x in argv)] = (r.returncode, r.stdout, r.stderr)

        list(pool.map(run_damaged, damaged))

    with open(o("status.txt"), "wb") as f:
        for k in sorted(status):
            rc, so, se = status[k]
            f.write(f"{k}: {rc}\n".encode() + so + se)
    print(f"{len(status)} runs recorded in {out}")


if __name__ == "__main__":
    main()
