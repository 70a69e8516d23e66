#!/bin/sh
# Whole-command timings of two builds of ruxr on the same inputs, measured in
# the same run: the best of N wall-clock runs of each, and their ratio.
#   sh bench/compare_builds.sh BASE_BUILD NEW_BUILD IMAGE [N]
# IMAGE is a PGM or PPM file; it is coded at the default settings, with -or
# and with -ov, and each stream is decoded (the optimised ones through the
# restoration filter). The outputs of both builds are compared byte for byte.
set -e
base=$1/ruxr
new=$2/ruxr
image=$3
runs=${4:-3}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

best() {  # best wall-clock seconds of $runs runs of "$@"
  b=""
  i=0
  while [ $i -lt "$runs" ]; do
    s=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc)" = 1 ]; then b=$t; fi
    i=$((i + 1))
  done
  echo "$b"
}

printf '%-22s %10s %10s %8s  %s\n' case base_s new_s ratio outputs
for opts in "" "-or" "-ov"; do
  name=$(echo "c $opts" | tr -d ' -')
  tb=$(best "$base" c $opts "$image" "$tmp/base.$name.ruxr")
  tn=$(best "$new" c $opts "$image" "$tmp/new.$name.ruxr")
  same=$(cmp -s "$tmp/base.$name.ruxr" "$tmp/new.$name.ruxr" && echo identical || echo DIFFER)
  printf '%-22s %10.3f %10.3f %8.2f  %s\n' "encode $opts" "$tb" "$tn" "$(echo "$tb / $tn" | bc -l)" "$same"
  tb=$(best "$base" d "$tmp/base.$name.ruxr" "$tmp/base.$name.pnm")
  tn=$(best "$new" d "$tmp/base.$name.ruxr" "$tmp/new.$name.pnm")
  same=$(cmp -s "$tmp/base.$name.pnm" "$tmp/new.$name.pnm" && echo identical || echo DIFFER)
  printf '%-22s %10.3f %10.3f %8.2f  %s\n' "decode $opts" "$tb" "$tn" "$(echo "$tb / $tn" | bc -l)" "$same"
done
