#!/usr/bin/python3
"""Rate-distortion figures of the encoder's effort levels and tunes.

Every photograph is encoded at each quality with every effort level and
tune (`ruxenc --effort N --tune T -j 1`), decoded with `ruxr d`, and
measured: bits per pixel, PSNR of luma (BT.601 Y) and of RGB, SSIM of luma,
ssimulacra and butteraugli (libjxl-devtools). The same for cwebp -m 4,
avifenc -s 6 and cjpeg -optimize. Then, for every configuration, the
Bjontegaard rate difference (BD-rate) against the plain encoder (effort 0,
tune visual) on each metric, averaged over the photographs, and the encode
and decode CPU seconds per megapixel (sums over all runs, each run on one
thread; the runs themselves go side by side on --jobs processes).

Writes <out>/effort_runs.csv, <out>/effort_table.md and the plots
<out>/effort_psnr.png and <out>/effort_ssimulacra.png, and prints the table.

With --base DIR, `DIR/ruxr c -or` (another build, for example the main
branch's) runs in the same pool, and every row also gives its luma-PSNR gain
and its encode time as shares of that build's `-or`.

usage: bench/effort_figures.py [--build build] [--testdata /work/shared/testdata]
                               [--out bench-effort] [--jobs N] [--crop WxH] [--qualities 10,20,...]
                               [--base DIR]
"""
import argparse
import concurrent.futures
import csv
import math
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

EFFORTS = range(0, 10)
TUNES = ("visual", "psnr")


def run_timed(argv):
    """Runs argv, returns its user + system CPU seconds."""
    p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        raise RuntimeError("failed: " + " ".join(argv))
    return usage.ru_utime + usage.ru_stime


def load(path):
    a = np.asarray(Image.open(path))
    return a.astype(np.float64)


def luma(a):
    if a.ndim == 2:
        return a
    return 0.299 * a[..., 0] + 0.587 * a[..., 1] + 0.114 * a[..., 2]


def psnr(a, b):
    mse = np.mean((a - b) ** 2)
    return 99.0 if mse == 0 else 10 * math.log10(255.0 * 255.0 / mse)


def gaussian_blur(x, sigma=1.5, radius=5):
    t = np.arange(-radius, radius + 1)
    k = np.exp(-(t * t) / (2 * sigma * sigma))
    k /= k.sum()
    x = np.apply_along_axis(lambda r: np.convolve(r, k, mode="valid"), 1, x)
    return np.apply_along_axis(lambda c: np.convolve(c, k, mode="valid"), 0, x)


def ssim(a, b):
    """Mean SSIM of two luma planes (11x11 Gaussian window, sigma 1.5)."""
    c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
    mu_a, mu_b = gaussian_blur(a), gaussian_blur(b)
    saa = gaussian_blur(a * a) - mu_a * mu_a
    sbb = gaussian_blur(b * b) - mu_b * mu_b
    sab = gaussian_blur(a * b) - mu_a * mu_b
    m = ((2 * mu_a * mu_b + c1) * (2 * sab + c2)) / ((mu_a ** 2 + mu_b ** 2 + c1) * (saa + sbb + c2))
    return float(m.mean())


def jxl_metric(tool, original, decoded):
    out = subprocess.run([tool, original, decoded], capture_output=True, text=True, check=True).stdout
    return float(out.split()[0])


def measure(original_png, decoded_png, pixels, size):
    a, b = load(original_png), load(decoded_png)
    row = {"bpp": 8.0 * size / pixels, "psnr_y": psnr(luma(a), luma(b)), "ssim": ssim(luma(a), luma(b))}
    row["psnr_rgb"] = psnr(a, b) if a.ndim == 3 else row["psnr_y"]
    row["ssimulacra"] = jxl_metric("ssimulacra_main", original_png, decoded_png)
    row["butteraugli"] = jxl_metric("butteraugli_main", original_png, decoded_png)
    return row


def one_run(job):
    """Encodes, decodes and measures one (image, codec, setting, quality)."""
    build, work, image, codec, setting, quality = job
    name = os.path.splitext(os.path.basename(image["pnm"]))[0]
    stem = os.path.join(work, "%s_%s_%s_q%d" % (name, codec, setting.strip("/").replace("/", "_"), quality))
    decoded = stem + ".png"
    if codec == "rux":
        effort, tune = setting.split("-")
        stream = stem + ".ruxr"
        enc = run_timed([os.path.join(build, "ruxenc"), "--quiet", "-j", "1", "-q", str(quality), "--effort", effort,
                         "--tune", tune, image["pnm"], stream])
        out_pnm = stem + (".ppm" if image["colour"] else ".pgm")
        dec = run_timed([os.path.join(build, "ruxr"), "d", stream, out_pnm])
        Image.open(out_pnm).save(decoded)
    elif codec == "base":
        stream = stem + ".ruxr"
        enc = run_timed([os.path.join(setting, "ruxr"), "c", "-or", "-q", str(quality), image["pnm"], stream])
        out_pnm = stem + (".ppm" if image["colour"] else ".pgm")
        dec = run_timed([os.path.join(setting, "ruxr"), "d", stream, out_pnm])
        Image.open(out_pnm).save(decoded)
    elif codec == "webp":
        stream = stem + ".webp"
        enc = run_timed(["cwebp", "-quiet", "-m", "4", "-q", str(quality), image["png"], "-o", stream])
        dec = run_timed(["dwebp", "-quiet", stream, "-o", decoded])
    elif codec == "avif":
        stream = stem + ".avif"
        q = round(63 - 63 * quality / 100)  # quantiser 0..63 from the quality
        yuv = ["-y", "400"] if not image["colour"] else ["-y", "420"]
        enc = run_timed(["avifenc", "-j", "1", "-s", "6", "--min", str(q), "--max", str(q)] + yuv +
                        [image["png"], stream])
        dec = run_timed(["avifdec", "-j", "1", stream, decoded])
    else:  # jpeg
        stream = stem + ".jpg"
        enc = run_timed(["cjpeg", "-optimize", "-quality", str(quality), "-outfile", stream, image["pnm"]])
        out_pnm = stem + (".ppm" if image["colour"] else ".pgm")
        dec = run_timed(["djpeg", "-outfile", out_pnm, stream])
        Image.open(out_pnm).save(decoded)
    row = measure(image["png"], decoded, image["pixels"], os.path.getsize(stream))
    row.update({"image": name, "codec": codec, "setting": setting, "quality": quality, "encode_s": enc,
                "decode_s": dec, "pixels": image["pixels"]})
    for f in (decoded,):
        os.remove(f)
    return row


def bd_rate(ref, test):
    """Bjontegaard rate difference (percent) of `test` against `ref`, each a
    list of (bits per pixel, quality in dB-like units, higher better)."""
    if len(ref) < 4 or len(test) < 4:
        return float("nan")
    r = sorted(ref, key=lambda p: p[1])
    t = sorted(test, key=lambda p: p[1])
    lo = max(r[0][1], t[0][1])
    hi = min(r[-1][1], t[-1][1])
    if hi <= lo:
        return float("nan")
    pr = np.polyfit([p[1] for p in r], [math.log(p[0]) for p in r], 3)
    pt = np.polyfit([p[1] for p in t], [math.log(p[0]) for p in t], 3)
    ir, it = np.polyint(pr), np.polyint(pt)
    avg = ((np.polyval(it, hi) - np.polyval(it, lo)) - (np.polyval(ir, hi) - np.polyval(ir, lo))) / (hi - lo)
    return (math.exp(avg) - 1) * 100


# Metrics as "higher is better" values for the BD-rate integration.
METRICS = {
    "psnr_y": lambda r: r["psnr_y"],
    "psnr_rgb": lambda r: r["psnr_rgb"],
    "ssim": lambda r: -10 * math.log10(max(1e-10, 1 - r["ssim"])),
    "ssimulacra": lambda r: -10 * math.log10(max(1e-10, r["ssimulacra"])),
    "butteraugli": lambda r: -10 * math.log10(max(1e-10, r["butteraugli"])),
}


def label(codec, setting):
    if codec == "rux":
        e, t = setting.split("-")
        return "rux effort %s %s" % (e, t)
    if codec == "base":
        return "`ruxr c -or` of %s" % setting
    return {"webp": "cwebp -m 4", "avif": "avifenc -s 6", "jpeg": "cjpeg -optimize"}[codec]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--testdata", default="/work/shared/testdata")
    ap.add_argument("--out", default="bench-effort")
    ap.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) - 1))
    ap.add_argument("--crop", default="", help="WxH: the centre crop of every photograph")
    ap.add_argument("--qualities", default="10,20,35,50,65,80")
    ap.add_argument("--efforts", default=",".join(str(e) for e in EFFORTS))
    ap.add_argument("--no-others", action="store_true", help="leave out cwebp, avifenc and cjpeg")
    ap.add_argument("--base", default="", help="a build whose `ruxr c -or` the shares are measured against")
    args = ap.parse_args()
    for tool in ("ssimulacra_main", "butteraugli_main", "cwebp", "avifenc", "cjpeg"):
        if shutil.which(tool) is None:
            sys.exit("%s is missing (Debian: libjxl-devtools, webp, libavif-bin, libjpeg-turbo-progs)" % tool)
    os.makedirs(args.out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="rux-effort-")
    qualities = [int(q) for q in args.qualities.split(",")]
    efforts = [int(e) for e in args.efforts.split(",")]

    images = []
    for f in sorted(os.listdir(args.testdata)):
        if not f.endswith((".ppm", ".pgm")):
            continue
        im = Image.open(os.path.join(args.testdata, f))
        if args.crop:
            w, h = (int(v) for v in args.crop.split("x"))
            x0, y0 = max(0, (im.width - w) // 2), max(0, (im.height - h) // 2)
            im = im.crop((x0, y0, min(im.width, x0 + w), min(im.height, y0 + h)))
        base = os.path.join(work, os.path.splitext(f)[0])
        pnm = base + os.path.splitext(f)[1]
        im.save(pnm)
        im.save(base + ".png")
        images.append({"pnm": pnm, "png": base + ".png", "colour": im.mode == "RGB",
                       "pixels": im.width * im.height})

    jobs = []
    for image in images:
        for q in qualities:
            for e in efforts:
                for t in TUNES:
                    jobs.append((args.build, work, image, "rux", "%d-%s" % (e, t), q))
            if not args.no_others:
                for codec in ("webp", "avif", "jpeg"):
                    jobs.append((args.build, work, image, codec, "-", q))
            if args.base:
                jobs.append((args.build, work, image, "base", os.path.abspath(args.base), q))
    # The slow ones first, so that the pool ends together.
    # The other build's -or goes with the top level (the same work), so that
    # both meet the same load.
    jobs.sort(key=lambda j: -int(j[4].split("-")[0]) if j[3] == "rux" else (-max(EFFORTS) if j[3] == "base" else 0))
    with concurrent.futures.ProcessPoolExecutor(args.jobs) as pool:
        rows = list(pool.map(one_run, jobs))
    shutil.rmtree(work, ignore_errors=True)

    fields = ["image", "codec", "setting", "quality", "bpp", "psnr_y", "psnr_rgb", "ssim", "ssimulacra",
              "butteraugli", "encode_s", "decode_s", "pixels"]
    with open(os.path.join(args.out, "effort_runs.csv"), "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=fields)
        w.writeheader()
        for r in rows:
            w.writerow({k: r[k] for k in fields})

    configs = []
    for r in rows:
        if (r["codec"], r["setting"]) not in configs:
            configs.append((r["codec"], r["setting"]))
    configs.sort(key=lambda c: (c[0] != "rux", c[1].split("-")[-1] if c[0] == "rux" else "",
                                int(c[1].split("-")[0]) if c[0] == "rux" else 0, c[1]))
    names = sorted({r["image"] for r in rows})

    def curve(codec, setting, image, metric):
        return [(r["bpp"], METRICS[metric](r)) for r in rows
                if r["codec"] == codec and r["setting"] == setting and r["image"] == image]

    ref = ("rux", "0-visual")

    def bd_mean(codec, setting, m):
        vals = [bd_rate(curve(*ref, n, m), curve(codec, setting, n, m)) for n in names]
        vals = [v for v in vals if not math.isnan(v)]
        return sum(vals) / len(vals) if vals else float("nan")

    def speeds(codec, setting):
        mine = [r for r in rows if r["codec"] == codec and r["setting"] == setting]
        mp = sum(r["pixels"] for r in mine) / 1e6
        return sum(r["encode_s"] for r in mine) / mp, sum(r["decode_s"] for r in mine) / mp

    base = [c for c in configs if c[0] == "base"]
    shares = ""
    if base:
        base_gain = bd_mean(*base[0], "psnr_y")
        base_time = speeds(*base[0])[0]
        shares = " share of base `-or` gain | share of base `-or` time |"
    lines = ["| configuration | BD-rate luma PSNR | RGB PSNR | SSIM | ssimulacra | butteraugli | "
             "encode CPU s/MP | decode CPU s/MP |" + shares,
             "|---|---|---|---|---|---|---|---|" + ("---|---|" if base else "")]
    for codec, setting in configs:
        cells = []
        for m in METRICS:
            v = bd_mean(codec, setting, m)
            cells.append("n/a" if math.isnan(v) else "%+.1f%%" % v)
        enc, dec = speeds(codec, setting)
        line = "| %s | %s | %.2f | %.2f |" % (label(codec, setting), " | ".join(cells), enc, dec)
        if base:
            line += " %.0f%% | %.1f%% |" % (100 * bd_mean(codec, setting, "psnr_y") / base_gain, 100 * enc / base_time)
        lines.append(line)
    table = "\n".join(lines)
    with open(os.path.join(args.out, "effort_table.md"), "w") as f:
        f.write(table + "\n")
    print(table)
    plot(rows, configs, names, args.out)


def plot(rows, configs, names, out):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    others = {"webp": ("black", "s"), "avif": ("red", "^"), "jpeg": ("grey", "v")}
    cmap = plt.get_cmap("viridis")
    for metric, ylabel, fname in (("psnr_y", "luma PSNR (dB)", "effort_psnr.png"),
                                  ("ssimulacra", "ssimulacra (lower is better)", "effort_ssimulacra.png")):
        cols = 2
        rows_n = (len(names) + cols - 1) // cols
        fig, axes = plt.subplots(rows_n, cols, figsize=(7 * cols, 5 * rows_n), squeeze=False)
        for ax, name in zip(axes.flat, names):
            for codec, setting in configs:
                pts = sorted((r["bpp"], r[metric]) for r in rows
                             if r["codec"] == codec and r["setting"] == setting and r["image"] == name)
                if codec == "base":
                    continue
                if codec == "rux":
                    effort, tune = setting.split("-")
                    colour = cmap(int(effort) / max(EFFORTS))
                    style, marker = ("-", "o") if tune == "psnr" else ("--", "x")
                else:
                    colour, marker = others[codec]
                    style = ":"
                ax.plot([p[0] for p in pts], [p[1] for p in pts], style, color=colour, marker=marker,
                        markersize=3, linewidth=1, label=label(codec, setting))
            ax.set_title(name)
            ax.set_xlabel("bits per pixel")
            ax.set_ylabel(ylabel)
            if metric == "ssimulacra":
                ax.set_yscale("log")
            ax.grid(alpha=0.3)
        for ax in list(axes.flat)[len(names):]:
            ax.axis("off")
        axes.flat[0].legend(fontsize=7, loc="best", ncol=2)
        fig.tight_layout()
        fig.savefig(os.path.join(out, fname), dpi=90)
        plt.close(fig)


if __name__ == "__main__":
    main()
