#!/usr/bin/env python3
"""Figures of the two programs run as a user runs them, printed as tables.

  A. rux against ruxr on every photograph at the default quality: bits per
     pixel, PSNR of Y (and of RGB for colour), encode and decode time.
  B. the optimised modes: wall and CPU time of `ruxr c -ov`, `ruxr c -or` and
     of decoding their streams, and of `ruxr d -ad` on the plain stream, on a
     128x128 crop and on the whole of camera.pgm and astronaut.ppm, with bits
     per pixel and PSNR against the plain mode.

Every program run is timed on its own (wall clock, and user + system CPU of
that child alone). Independent chains of runs (encode, then decode) go to a
pool of worker threads: -j 1 runs everything one after another, which gives
the cleanest wall times; the default runs the chains in parallel, since the
whole-image -ov / -or encodings take a minute or more each.

usage: bench/program_figures.py [-j N] [--only A|B] [build-dir] [testdata-dir]
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rd_figures import metrics, read_pnm  # noqa: E402

CROP = 128
CROP_AT = {"camera.pgm": (192, 160), "astronaut.ppm": (160, 64)}


def run(argv):
    """(wall seconds, CPU seconds) of one run; raises on a non-zero exit."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)} exited with {proc.returncode}")
    return wall, usage.ru_utime + usage.ru_stime


def write_crop(src, dst, x0, y0, size):
    w, h, c, data = read_pnm(src)
    rows = [data[((y0 + y) * w + x0) * c:((y0 + y) * w + x0 + size) * c] for y in range(size)]
    with open(dst, "wb") as f:
        f.write(f"P{6 if c == 3 else 5}\n{size} {size}\n255\n".encode() + b"".join(rows))


def chain(program, image, stream, enc_opts, dec_runs):
    """Encodes once, then decodes once per (label, options, output) in dec_runs."""
    w, h, c, _ = read_pnm(image)
    enc = run([program, "c", *enc_opts, image, stream])
    out = {"bpp": 8 * os.path.getsize(stream) / (w * h), "enc": enc, "dec": {}}
    for label, opts, path in dec_runs:
        out["dec"][label] = run([program, "d", *opts, stream, path])
        out["dec"][label + "_psnr"] = metrics(image, path)
    return out


def fmt_psnr(p):
    return f"{p[0]:>8.2f}" + (f"{p[1]:>9.2f}" if p[1] is not None else f"{'-':>9}")


def table_a(pool, build, testdata, tmp):
    images = sorted(f for f in os.listdir(testdata) if f.endswith((".ppm", ".pgm")))
    jobs = {}
    for name in images:
        image = os.path.join(testdata, name)
        ext = os.path.splitext(name)[1]
        for prog in ("ruxr", "rux"):
            base = os.path.join(tmp, f"a-{prog}-{name}")
            jobs[(name, prog)] = pool.submit(chain, os.path.join(build, prog), image, base + "." + prog, [],
                                             [("d", [], base + ".dec" + ext)])
    print("A. rux against ruxr at the default quality (-q 40); times in seconds, wall / CPU")
    print(f"{'image':<15}{'program':<8}{'bpp':>7}{'PSNR-Y':>8}{'PSNR-RGB':>9}"
          f"{'enc wall':>10}{'enc cpu':>9}{'dec wall':>10}{'dec cpu':>9}")
    for name in images:
        for prog in ("ruxr", "rux"):
            r = jobs[(name, prog)].result()
            d = r["dec"]["d"]
            print(f"{name:<15}{prog:<8}{r['bpp']:>7.3f}{fmt_psnr(r['dec']['d_psnr'])}"
                  f"{r['enc'][0]:>10.3f}{r['enc'][1]:>9.3f}{d[0]:>10.3f}{d[1]:>9.3f}")
    print(flush=True)


def table_b(pool, build, testdata, tmp):
    ruxr = os.path.join(build, "ruxr")
    subjects = []
    for name in ("camera.pgm", "astronaut.ppm"):
        image = os.path.join(testdata, name)
        ext = os.path.splitext(name)[1]
        crop = os.path.join(tmp, f"crop{CROP}-{name}")
        write_crop(image, crop, *CROP_AT[name], CROP)
        x, y = CROP_AT[name]
        subjects.append((f"{name} {CROP}x{CROP} @{x},{y}", crop, ext))
        w, h, _, _ = read_pnm(image)
        subjects.append((f"{name} {w}x{h}", image, ext))
    jobs = {}
    for label, image, ext in subjects:
        tag = os.path.basename(image)
        for mode in ("plain", "-ov", "-or"):
            base = os.path.join(tmp, f"b-{mode}-{tag}")
            decs = [("d", [], base + ".dec" + ext)]
            if mode == "plain":
                decs.append(("d -ad", ["-ad"], base + ".ad" + ext))
            jobs[(label, mode)] = pool.submit(chain, ruxr, image, base + ".ruxr",
                                              [] if mode == "plain" else [mode], decs)
    print("B. optimised modes of ruxr (-q 40); times in seconds, wall / CPU; x = CPU time over the plain run's")
    print(f"{'image':<32}{'run':<10}{'bpp':>7}{'PSNR-Y':>8}{'PSNR-RGB':>9}{'dBpp':>7}{'dPSNR-Y':>8}"
          f"{'wall':>9}{'cpu':>9}{'x':>8}")
    for label, _, _ in subjects:
        plain = jobs[(label, "plain")].result()
        p_psnr = plain["dec"]["d_psnr"]
        rows = [("c", plain, plain["enc"], plain["bpp"], None, plain["enc"]),
                ("d", plain, plain["dec"]["d"], plain["bpp"], p_psnr, plain["dec"]["d"]),
                ("d -ad", plain, plain["dec"]["d -ad"], plain["bpp"], plain["dec"]["d -ad_psnr"], plain["dec"]["d"])]
        for mode in ("-ov", "-or"):
            r = jobs[(label, mode)].result()
            rows.append((f"c {mode}", r, r["enc"], r["bpp"], None, plain["enc"]))
            rows.append((f"d ({mode})", r, r["dec"]["d"], r["bpp"], r["dec"]["d_psnr"], plain["dec"]["d"]))
        for run_label, _, t, bpp, psnr, base in rows:
            q = fmt_psnr(psnr) if psnr else " " * 17
            delta = (f"{bpp - plain['bpp']:>+7.3f}" + (f"{psnr[0] - p_psnr[0]:>+8.2f}" if psnr else f"{'':>8}"))
            ratio = t[1] / base[1] if base[1] > 0 else float("nan")
            print(f"{label:<32}{run_label:<10}{bpp:>7.3f}{q}{delta}{t[0]:>9.3f}{t[1]:>9.3f}{ratio:>8.1f}")
    print(flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build", nargs="?", default="build")
    ap.add_argument("testdata", nargs="?", default="/work/shared/testdata")
    ap.add_argument("-j", type=int, default=os.cpu_count() or 2, help="parallel chains (default: CPU count)")
    ap.add_argument("--only", choices=("A", "B"))
    args = ap.parse_args()
    print(f"build {args.build}, photographs {args.testdata}, {args.j} parallel chain(s)\n")
    with tempfile.TemporaryDirectory() as tmp, concurrent.futures.ThreadPoolExecutor(args.j) as pool:
        if args.only != "B":
            table_a(pool, args.build, args.testdata, tmp)
        if args.only != "A":
            table_b(pool, args.build, args.testdata, tmp)


if __name__ == "__main__":
    main()
