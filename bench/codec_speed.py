#!/usr/bin/env python3
"""Speed of RUX against well-known codecs, measured in one run, as ratios.

  bench/codec_speed.py [--base BASE_BUILD] [--quick] [--only plain|optimised] [--repeat N] [BUILD] [TESTDATA]

Runs, on the shared photographs (and 256x256 crops of them for the slow
optimised modes), each job of RUX and of a reference codec one process at a
time, and prints CPU seconds per megapixel (user + system of the child),
wall seconds per megapixel, and the ratio RUX / reference. Jobs:

  plain encode   ruxr c -q Q (Q = 20, 40, 60, 80)  against  cwebp -m 4 -q Q
  plain decode   ruxr d                             against  dwebp, of the same -q and
                                                             of a stream of RUX's size
                                                             (cwebp -size)
  -or encode     ruxr c -or (crops)                 against  avifenc -s 2 and -s 6
  -ov encode     ruxr c -ov (crops)
  -or decode     ruxr d of the -or streams          against  avifdec

Each job runs on one processor (taskset -c 0) and on four (taskset -c 0-3;
the reference codecs get -mt / -j 4). A plain-mode run lasts milliseconds,
so each is repeated (--repeat, 5 by default) and its median wall and CPU
times count. With --base, a second build of RUX
(for example main's) runs the same jobs in the same run, and the ratio new /
base is printed too. Needs cwebp, dwebp, avifenc and avifdec (Debian: webp,
libavif-bin) and taskset (util-linux).
"""
import argparse
import os
import statistics
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import run  # noqa: E402
from rd_figures import read_pnm  # noqa: E402


def write_pnm(path, w, h, c, data):
    with open(path, "wb") as f:
        f.write(f"P{6 if c == 3 else 5}\n{w} {h}\n255\n".encode() + bytes(data))


def write_png(path, w, h, c, data):
    """A plain 8-bit PNG (the AVIF encoder does not read PNM)."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff)
    rows = b"".join(b"\0" + bytes(data[y * w * c:(y + 1) * w * c]) for y in range(h))
    ihdr = struct.pack(">IIBBBBB", w, h, 8, 2 if c == 3 else 0, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(rows, 6)) +
                chunk(b"IEND", b""))


def crop(src, dst_pnm, dst_png, x0, y0, size):
    w, h, c, data = read_pnm(src)
    x0, y0 = min(x0, w - size), min(y0, h - size)
    rows = b"".join(data[((y0 + y) * w + x0) * c:((y0 + y) * w + x0 + size) * c] for y in range(size))
    write_pnm(dst_pnm, size, size, c, rows)
    write_png(dst_png, size, size, c, rows)




class Job:
    def __init__(self, name):
        self.name = name
        self.rows = {}  # label -> [wall, cpu, megapixels]

    def add(self, label, wall_cpu, mp):
        r = self.rows.setdefault(label, [0.0, 0.0, 0.0])
        r[0] += wall_cpu[0]
        r[1] += wall_cpu[1]
        r[2] += mp


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default="build")
    ap.add_argument("testdata", nargs="?", default="/work/shared/testdata")
    ap.add_argument("--base", help="a second build of RUX to compare with")
    ap.add_argument("--quick", action="store_true", help="one crop per photograph for the optimised modes")
    ap.add_argument("--only", choices=("plain", "optimised"), help="run the plain-mode or the optimised-mode jobs alone")
    ap.add_argument("--repeat", type=int, default=5, help="runs of each plain-mode job, of which the medians count")
    a = ap.parse_args()
    for tool in ("cwebp", "dwebp", "avifenc", "avifdec", "taskset"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing (Debian: apt-get install webp libavif-bin util-linux)")
    builds = [("rux", a.build)] + ([("base", a.base)] if a.base else [])
    tmp = tempfile.mkdtemp(prefix="rux-speed-")
    photos = sorted(f for f in os.listdir(a.testdata) if f.endswith((".ppm", ".pgm")))
    settings = [("1 cpu", "0", ["-mt"][:0], ["-j", "1"]), ("4 cpus", "0-3", ["-mt"], ["-j", "4"])]
    jobs = {}

    def median_run(argv, cpus):
        """The median wall and CPU times of --repeat runs."""
        times = [run(argv, cpus) for _ in range(max(1, a.repeat))]
        return statistics.median(t[0] for t in times), statistics.median(t[1] for t in times)

    def job(name):
        return jobs.setdefault(name, Job(name))

    try:
        # Plain mode on the whole photographs.
        for p in photos if a.only != "optimised" else []:
            src = os.path.join(a.testdata, p)
            w, h, c, data = read_pnm(src)
            mp = w * h / 1e6
            png = os.path.join(tmp, p + ".png")
            write_png(png, w, h, c, data)
            for q in ("20", "40", "60", "80"):
                for label, cpus, mt, _ in settings:
                    for tag, build in builds:
                        s = os.path.join(tmp, f"{tag}-{p}-{q}.ruxr")
                        job(f"plain encode, {label}").add(tag, median_run([os.path.join(build, "ruxr"), "c", "-q", q, src, s], cpus), mp)
                        job(f"plain decode, {label}").add(tag, median_run([os.path.join(build, "ruxr"), "d", s, s + ".pnm"], cpus), mp)
                    wp = os.path.join(tmp, f"{p}-{q}.webp")
                    job(f"plain encode, {label}").add("ref", median_run(["cwebp", "-quiet", "-m", "4", "-q", q, *mt, src, "-o", wp], cpus), mp)
                    job(f"plain decode, {label}").add("ref", median_run(["dwebp", "-quiet", *mt, wp, "-ppm", "-o", wp + ".ppm"], cpus), mp)
                    # The same quality number gives RUX streams of up to three
                    # times the size, and decoding time follows the bits: a
                    # WebP stream of the RUX stream's size too.
                    same = os.path.join(tmp, f"{p}-{q}.size.webp")
                    if not os.path.exists(same):
                        size = os.path.getsize(os.path.join(tmp, f"rux-{p}-{q}.ruxr"))
                        subprocess.run(["cwebp", "-quiet", "-m", "4", "-pass", "6", "-size", str(size), png, "-o", same],
                                       check=True)
                    job(f"plain decode, {label}").add("dwebp (size)",
                                                      median_run(["dwebp", "-quiet", *mt, same, "-ppm", "-o", same + ".ppm"], cpus), mp)

        # Optimised modes on 256x256 crops.
        places = [(128, 128)] if a.quick else [(0, 0), (192, 160)]
        for p in photos if a.only != "plain" else []:
            src = os.path.join(a.testdata, p)
            for x0, y0 in places:
                stem = os.path.join(tmp, f"crop-{p}-{x0}-{y0}")
                crop(src, stem + p[-4:], stem + ".png", x0, y0, 256)
                mp = 256 * 256 / 1e6
                for label, cpus, _, jobs_opt in settings:
                    for tag, build in builds:
                        ruxr = os.path.join(build, "ruxr")
                        for mode in ("-or", "-ov"):
                            s = f"{stem}-{tag}{mode}.ruxr"
                            job(f"{mode} encode, {label}").add(tag, run([ruxr, "c", mode, stem + p[-4:], s], cpus), mp)
                            job(f"{mode} decode, {label}").add(tag, run([ruxr, "d", s, s + ".pnm"], cpus), mp)
                    for speed in ("2", "6"):
                        av = f"{stem}-s{speed}.avif"
                        job(f"-or encode, {label}").add(f"avifenc -s {speed}",
                                                        run(["avifenc", "-s", speed, *jobs_opt, stem + ".png", av], cpus), mp)
                    job(f"-or decode, {label}").add("ref", run(["avifdec", *jobs_opt, av, av + ".png"], cpus), mp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    def per_mp(r):
        return r[1] / r[2], r[0] / r[2]

    print(f"{'job':<22}{'codec':<14}{'CPU s/MP':>10}{'wall s/MP':>11}{'CPU ratio':>11}{'wall ratio':>11}")
    for name, j in jobs.items():
        refs = [k for k in j.rows if k not in ("rux", "base")]
        for k in ["rux", "base"] + refs:
            if k not in j.rows:
                continue
            cpu, wall = per_mp(j.rows[k])
            codec = {"rux": "RUX", "base": "RUX (base)", "ref": "cwebp -m 4" if "plain encode" in name else
                     ("dwebp" if "plain decode" in name else "avifdec")}.get(k, k)
            print(f"{name:<22}{codec:<14}{cpu:>10.4f}{wall:>11.4f}")
        rc, rw = per_mp(j.rows["rux"])
        for k in (["base"] if "base" in j.rows else []) + refs:
            oc, ow = per_mp(j.rows[k])
            versus = {"base": "RUX (base)", "ref": "the reference", "dwebp (size)": "dwebp of a stream of RUX's size"}.get(k, k)
            print(f"{'':<22}{'RUX / ' + versus:<36}{rc / oc:>10.2f}x{rw / ow:>10.2f}x")


if __name__ == "__main__":
    main()
