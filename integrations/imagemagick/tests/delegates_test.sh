#!/bin/sh
# ImageMagick through delegates.xml: `convert x.png x.ruxr` (and .rux) writes
# the bytes ruxenc writes, `convert x.ruxr y.png` gives the pixels ruxdec
# gives, and a stream cut short is an ImageMagick error, not a crash.
#
# Usage: delegates_test.sh DELEGATES_DIR RUXENC RUXDEC VECTORS_DIR WORK_DIR
# Exits 77 (skipped) when ImageMagick, ruxenc or ruxdec is not there.
set -u
delegates_dir=$1 ruxenc=$2 ruxdec=$3 vectors=$4 work=$5

skip() {
  echo "skipped: $*"
  exit 77
}
[ -n "$ruxenc" ] && [ -x "$ruxenc" ] || skip "ruxenc is not built"
[ -n "$ruxdec" ] && [ -x "$ruxdec" ] || skip "ruxdec is not built"
if command -v magick >/dev/null 2>&1; then
  convert="magick"
elif command -v convert >/dev/null 2>&1; then
  convert="convert"
else
  skip "ImageMagick (convert) is not installed"
fi

rm -rf "$work"
mkdir -p "$work/bin" || exit 1
ln -s "$ruxenc" "$work/bin/ruxenc" && ln -s "$ruxdec" "$work/bin/ruxdec" || exit 1
PATH="$work/bin:$PATH"
MAGICK_CONFIGURE_PATH=$delegates_dir
export PATH MAGICK_CONFIGURE_PATH
cd "$work" || exit 1

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Lossless PNG copies of a colour and a greyscale crop.
$convert "$vectors/full-default-chelsea48/input.ppm" colour.png || fail "cannot make colour.png"
$convert "$vectors/full-default-camera64/input.pgm" grey.png || fail "cannot make grey.png"

for image in colour grey; do
  for ext in ruxr rux; do
    basic=""
    [ "$ext" = rux ] && basic="--basic"
    if ! $convert "$image.png" "$image.$ext"; then
      fail "convert $image.png $image.$ext"
      continue
    fi
    ruxenc $basic "$image.png" "direct-$image.$ext" || fail "ruxenc $basic $image.png"
    cmp "$image.$ext" "direct-$image.$ext" || fail "convert $image.png $image.$ext differs from ruxenc's stream"

    $convert "$image.$ext" "back-$image-$ext.png" || fail "convert $image.$ext back-$image-$ext.png"
    ruxdec --png "$image.$ext" "direct-$image-$ext.png" || fail "ruxdec $image.$ext"
    $convert "back-$image-$ext.png" "ppm:back-$image-$ext.ppm" &&
      $convert "direct-$image-$ext.png" "ppm:direct-$image-$ext.ppm" &&
      cmp "back-$image-$ext.ppm" "direct-$image-$ext.ppm" ||
      fail "convert $image.$ext gives other pixels than ruxdec"
  done
done

# A stream cut short inside its header: a clear failure, not a signal.
printf 'RU\000<' >short.ruxr
$convert short.ruxr short.png >convert-short.log 2>&1
status=$?
if [ "$status" -eq 0 ] || [ "$status" -ge 128 ]; then
  fail "convert of a header cut short exited with $status"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "ImageMagick delegates: all checks passed"
