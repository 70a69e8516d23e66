#!/usr/bin/env python3
"""Figures of ruxenc and ruxdec against cwebp/dwebp and avifenc/avifdec.

  A. per photograph (as PNG): bits per pixel, and the median wall time of
     encoding and of decoding to PNG over --repeat runs, with one thread and
     with every thread (cwebp -q 75 / dwebp, with -mt for the threaded runs;
     avifenc at its defaults with -j 1 / -j all; ruxenc at its defaults with
     -j 1 / -j 0);
  B. batch throughput: --batch files (the photographs repeated) encoded in
     one run of `ruxenc -o DIR`, against cwebp and avifenc started once a
     file by `xargs -P <processors>`, then the streams decoded to PNG the
     same ways; files per second, median of --repeat;
  C. the orientation search, where the threads count: `ruxenc --search
     visual` on astronaut.ppm and the decoding of its stream (restoration
     filter, and --fast), with -j 1 and with every thread, one run each
     (skipped with --no-search).

The photographs are written as PNG first (zlib, no filtering), so every
encoder reads the same file format. Run after `make build`:

usage: bench/tools_figures.py [--repeat N] [--batch N] [--no-search] [build-dir] [testdata-dir]
"""
import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rd_figures import read_pnm  # noqa: E402


def write_png(path, w, h, channels, samples):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff)

    row = w * channels
    raw = b"".join(b"\0" + samples[y * row:(y + 1) * row] for y in range(h))
    ihdr = struct.pack(">IIBBBBB", w, h, 8, 0 if channels == 1 else 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def timed(argv, repeat):
    """Median wall seconds of `repeat` runs; raises on a failed run."""
    times = []
    for _ in range(repeat):
        start = time.monotonic()
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        times.append(time.monotonic() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("testdata", nargs="?", default="/work/shared/testdata")
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--batch", type=int, default=50)
    parser.add_argument("--no-search", action="store_true")
    args = parser.parse_args()
    threads = len(os.sched_getaffinity(0))
    ruxenc, ruxdec = os.path.join(args.build, "ruxenc"), os.path.join(args.build, "ruxdec")
    for tool in ("cwebp", "dwebp", "avifenc", "avifdec"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} not found: apt-get install webp libavif-bin")

    tmp = tempfile.mkdtemp(prefix="rux-tools-figures-")
    try:
        photos = []
        for name in sorted(os.listdir(args.testdata)):
            if name.endswith((".ppm", ".pgm")):
                w, h, c, samples = read_pnm(os.path.join(args.testdata, name))
                png = os.path.join(tmp, name[:-4] + ".png")
                write_png(png, w, h, c, samples)
                photos.append((name, png, w * h))

        codecs = {
            "rux": (lambda i, o, j: [ruxenc, "-j", "1" if j == 1 else "0", "--quiet", i, o],
                    lambda i, o, j: [ruxdec, "-j", "1" if j == 1 else "0", "--quiet", i, o], ".ruxr"),
            "webp": (lambda i, o, j: ["cwebp", "-quiet", "-q", "75"] + ([] if j == 1 else ["-mt"]) + [i, "-o", o],
                     lambda i, o, j: ["dwebp", "-quiet"] + ([] if j == 1 else ["-mt"]) + [i, "-o", o], ".webp"),
            "avif": (lambda i, o, j: ["avifenc", "-j", str(j), i, o],
                     lambda i, o, j: ["avifdec", "-j", str(j), i, o], ".avif"),
        }
        print(f"A. one photograph at a time ({threads} threads available, median of {args.repeat} runs, wall ms)")
        print()
        print("| photograph | codec | bpp | encode 1 thread | encode all | decode 1 thread | decode all |")
        print("|---|---|---|---|---|---|---|")
        for name, png, pixels in photos:
            for codec, (enc, dec, ext) in codecs.items():
                out = os.path.join(tmp, "a" + ext)
                back = os.path.join(tmp, "a-back.png")
                e1 = timed(enc(png, out, 1), args.repeat)
                en = timed(enc(png, out, threads), args.repeat)
                bpp = os.path.getsize(out) * 8 / pixels
                d1 = timed(dec(out, back, 1), args.repeat)
                dn = timed(dec(out, back, threads), args.repeat)
                print(f"| {name} | {codec} | {bpp:.3f} | {e1 * 1000:.1f} | {en * 1000:.1f} | {d1 * 1000:.1f} | "
                      f"{dn * 1000:.1f} |")

        batch_in = os.path.join(tmp, "batch")
        os.mkdir(batch_in)
        files = []
        for k in range(args.batch):
            _, png, _ = photos[k % len(photos)]
            dst = os.path.join(batch_in, f"{k:03d}.png")
            shutil.copyfile(png, dst)
            files.append(dst)
        out_dir = os.path.join(tmp, "batch-out")
        os.mkdir(out_dir)
        listing = "\n".join(files) + "\n"

        def xargs(command):
            return ["sh", "-c", f"xargs -P {threads} -I{{}} sh -c '{command}'"]

        runs = {
            "ruxenc -o DIR (one run)": ([ruxenc, "--quiet", "-o", out_dir] + files, None),
            f"cwebp -q 75, xargs -P {threads}": (xargs(f"cwebp -quiet -q 75 {{}} -o {out_dir}/$(basename {{}}).webp"),
                                                 listing),
            f"avifenc -j 1, xargs -P {threads}": (xargs(f"avifenc -j 1 {{}} {out_dir}/$(basename {{}}).avif >/dev/null"),
                                                  listing),
        }
        print()
        print(f"B. batch of {args.batch} photographs (median of {args.repeat} runs)")
        print()
        print("| run | seconds | files per second |")
        print("|---|---|---|")
        for label, (argv, stdin) in runs.items():
            times = []
            for _ in range(args.repeat):
                start = time.monotonic()
                subprocess.run(argv, input=stdin, text=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               check=True)
                times.append(time.monotonic() - start)
            t = statistics.median(times)
            print(f"| {label} | {t:.3f} | {args.batch / t:.0f} |")

        # Decoding the streams the batch made, to PNG.
        dec_dir = os.path.join(tmp, "batch-dec")
        os.mkdir(dec_dir)
        streams = {ext: sorted(os.path.join(out_dir, f) for f in os.listdir(out_dir) if f.endswith(ext))
                   for ext in (".ruxr", ".webp", ".avif")}
        decodes = {
            "ruxdec -o DIR (one run)": ([ruxdec, "--quiet", "-o", dec_dir] + streams[".ruxr"], None),
            f"dwebp, xargs -P {threads}": (xargs(f"dwebp -quiet {{}} -o {dec_dir}/$(basename {{}}).png"),
                                           "\n".join(streams[".webp"]) + "\n"),
            f"avifdec -j 1, xargs -P {threads}": (xargs(f"avifdec -j 1 {{}} {dec_dir}/$(basename {{}}).png >/dev/null"),
                                                  "\n".join(streams[".avif"]) + "\n"),
        }
        for label, (argv, stdin) in decodes.items():
            times = []
            for _ in range(args.repeat):
                start = time.monotonic()
                subprocess.run(argv, input=stdin, text=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               check=True)
                times.append(time.monotonic() - start)
            t = statistics.median(times)
            print(f"| {label} | {t:.3f} | {args.batch / t:.0f} |")

        if not args.no_search:
            png = next(p for n, p, _ in photos if n == "astronaut.ppm")
            stream = os.path.join(tmp, "search.ruxr")
            print()
            print("C. orientation search on astronaut.ppm (one run each, wall s)")
            print()
            print("| run | 1 thread | all threads |")
            print("|---|---|---|")
            rows = [("ruxenc --search visual", lambda j: [ruxenc, "--quiet", "--search", "visual", "-j", j, png, stream]),
                    ("ruxdec", lambda j: [ruxdec, "--quiet", "-j", j, stream, os.path.join(tmp, "s.png")]),
                    ("ruxdec --fast", lambda j: [ruxdec, "--quiet", "--fast", "-j", j, stream, os.path.join(tmp, "f.png")])]
            for label, argv in rows:
                print(f"| {label} | {timed(argv('1'), 1):.2f} | {timed(argv('0'), 1):.2f} |")
    finally:
        shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
