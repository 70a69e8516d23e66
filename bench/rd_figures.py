#!/usr/bin/env python3
"""Rate-distortion figures of the full program on the test photographs.

For every photograph and quality: bits per pixel, PSNR of Y (and of RGB for
colour images), and the CPU seconds of compression and decompression; then,
as a sanity check, the bits per pixel that `cjpeg -optimize` needs to reach
at least the same PSNR (RGB for colour, Y for greyscale), and the ratio.

usage: bench/rd_figures.py [build-dir] [testdata-dir] [qualities...]
"""
import math
import os
import resource
import shutil
import subprocess
import sys
import tempfile


def read_pnm(path):
    data = open(path, "rb").read()
    fields, i = [], 2
    while len(fields) < 3:
        while data[i:i + 1].isspace():
            i += 1
        if data[i:i + 1] == b"#":
            while data[i:i + 1] != b"\n":
                i += 1
            continue
        j = i
        while data[j:j + 1].isdigit():
            j += 1
        fields.append(int(data[i:j]))
        i = j
    channels = 3 if data[:2] == b"P6" else 1
    w, h = fields[0], fields[1]
    return w, h, channels, data[i + 1:i + 1 + w * h * channels]


def psnr(mse):
    return float("inf") if mse == 0 else 10 * math.log10(255 * 255 / mse)


def metrics(original, decoded):
    """(PSNR of Y, PSNR of RGB or None)."""
    w, h, c, a = read_pnm(original)
    _, _, _, b = read_pnm(decoded)
    if c == 1:
        mse = sum((x - y) ** 2 for x, y in zip(a, b)) / (w * h)
        return psnr(mse), None
    rgb = sum((x - y) ** 2 for x, y in zip(a, b)) / (3 * w * h)
    ya = [0.299 * a[k] + 0.587 * a[k + 1] + 0.114 * a[k + 2] for k in range(0, len(a), 3)]
    yb = [0.299 * b[k] + 0.587 * b[k + 1] + 0.114 * b[k + 2] for k in range(0, len(b), 3)]
    y = sum((p - q) ** 2 for p, q in zip(ya, yb)) / (w * h)
    return psnr(y), psnr(rgb)


def timed(argv):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def jpeg_bpp_at(image, target, tmp, pixels, colour):
    """Smallest cjpeg -optimize size reaching `target` PSNR (bisection on quality)."""
    best = None
    lo, hi = 1, 100
    while lo <= hi:
        q = (lo + hi) // 2
        jpg, dec = os.path.join(tmp, "x.jpg"), os.path.join(tmp, "x.pnm")
        subprocess.run(["cjpeg", "-optimize", "-quality", str(q), "-outfile", jpg, image], check=True,
                       stderr=subprocess.DEVNULL)
        subprocess.run(["djpeg", "-pnm", "-outfile", dec, jpg], check=True)
        py, prgb = metrics(image, dec)
        reached = (prgb if colour else py) >= target
        if reached:
            best = (8 * os.path.getsize(jpg) / pixels, q)
            hi = q - 1
        else:
            lo = q + 1
    return best


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    testdata = sys.argv[2] if len(sys.argv) > 2 else "/work/shared/testdata"
    qualities = [int(q) for q in sys.argv[3:]] or [10, 40, 70, 90]
    ruxr = os.path.join(build, "ruxr")
    have_jpeg = shutil.which("cjpeg") and shutil.which("djpeg")
    images = sorted(f for f in os.listdir(testdata) if f.endswith((".ppm", ".pgm")))
    print(f"{'image':<14}{'q':>4}{'bpp':>8}{'PSNR-Y':>8}{'PSNR-RGB':>9}{'enc s':>7}{'dec s':>7}"
          f"{'jpeg bpp':>10}{'jpeg q':>7}{'rux/jpeg':>9}")
    with tempfile.TemporaryDirectory() as tmp:
        for name in images:
            image = os.path.join(testdata, name)
            w, h, c, _ = read_pnm(image)
            colour = c == 3
            stream = os.path.join(tmp, "s.ruxr")
            decoded = os.path.join(tmp, "d.ppm" if colour else "d.pgm")
            for q in qualities:
                enc = timed([ruxr, "c", "-q", str(q), image, stream])
                dec = timed([ruxr, "d", stream, decoded])
                bpp = 8 * os.path.getsize(stream) / (w * h)
                py, prgb = metrics(image, decoded)
                rgb = f"{prgb:.2f}" if colour else "-"
                line = f"{name:<14}{q:>4}{bpp:>8.3f}{py:>8.2f}{rgb:>9}{enc:>7.2f}{dec:>7.2f}"
                if have_jpeg:
                    j = jpeg_bpp_at(image, prgb if colour else py, tmp, w * h, colour)
                    line += f"{j[0]:>10.3f}{j[1]:>7}{bpp / j[0]:>9.2f}" if j else f"{'unreached':>10}"
                print(line, flush=True)


if __name__ == "__main__":
    main()
