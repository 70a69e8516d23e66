#!/bin/sh
# Compresses the bundled sample image with both programs at their default
# settings, decompresses the streams again and prints the stream sizes, the
# bits per pixel and the PSNR of each decoded image against the original.
# Usage: sh tests/data/demo.sh [build-dir]
set -u
build=${1:-build}
data=$(dirname "$0")
sample=$data/demo/sample.ppm
out=$build/demo
mkdir -p "$out"

size() { wc -c <"$1" | tr -d ' '; }

geometry=$("$build/pnm_compare" "$sample" "$sample" | cut -d' ' -f1)
width=${geometry%x*}
height=${geometry#*x}
echo "Sample image: $sample, ${width}x${height} colour, $(size "$sample") bytes"

status=0
for program in ruxr rux; do
  stream=$out/sample.$program
  decoded=$out/sample-$program.ppm
  if [ ! -x "$build/$program" ]; then
    echo "$program: not built yet"
    status=1
    continue
  fi
  if ! "$build/$program" c "$sample" "$stream" >"$out/$program.log" 2>&1; then
    echo "$program: compression failed: $(cat "$out/$program.log")"
    status=1
    continue
  fi
  if ! "$build/$program" d "$stream" "$decoded" >"$out/$program.log" 2>&1; then
    echo "$program: decompression failed: $(cat "$out/$program.log")"
    status=1
    continue
  fi
  bytes=$(size "$stream")
  bpp=$(awk "BEGIN { printf \"%.3f\", $bytes * 8 / ($width * $height) }")
  psnr=$("$build/pnm_compare" "$sample" "$decoded" | cut -d' ' -f2-)
  printf '%-5s %s -> %s (%s bytes, %s bits per pixel) -> %s, %s\n' \
    "$program" "$sample" "$stream" "$bytes" "$bpp" "$decoded" "$psnr"
done
exit $status
