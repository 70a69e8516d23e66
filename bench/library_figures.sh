#!/bin/sh
# The programs before and after a change, measured in one run with
# hyperfine: plain compression and decompression of each image with ruxr and
# rux (mean wall time of 20 runs after 3 warm-ups, and the ratio old/new),
# with the outputs of both builds compared byte for byte; then the size of
# the new build's shared library.
#   sh bench/library_figures.sh OLD_BUILD NEW_BUILD IMAGE...
set -e
old=$1
new=$2
shift 2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
command -v hyperfine >/dev/null || { echo "needs hyperfine (apt-get install hyperfine)" >&2; exit 1; }

mean() {  # mean seconds of a hyperfine JSON export
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"])' "$1"
}

time_pair() {  # label, then the command with OLD/NEW for the program folder
  label=$1
  shift
  cmd=$*
  hyperfine -N --warmup 3 --runs 20 --export-json "$tmp/o.json" "$(echo "$cmd" | sed "s|BIN|$old|g; s|OUT|$tmp/old|g")" >/dev/null 2>&1
  hyperfine -N --warmup 3 --runs 20 --export-json "$tmp/n.json" "$(echo "$cmd" | sed "s|BIN|$new|g; s|OUT|$tmp/new|g")" >/dev/null 2>&1
  to=$(mean "$tmp/o.json")
  tn=$(mean "$tmp/n.json")
  printf '%-40s %9.2f %9.2f %7.3f\n' "$label" "$(echo "$to * 1000" | bc -l)" "$(echo "$tn * 1000" | bc -l)" "$(echo "$to / $tn" | bc -l)"
}

printf '%-40s %9s %9s %7s\n' "case" "old ms" "new ms" "old/new"
for image in "$@"; do
  name=$(basename "$image")
  for program in ruxr rux; do
    time_pair "$program c $name" "BIN/$program c $image OUT.$program"
    time_pair "$program d $name" "BIN/$program d $tmp/new.$program OUT.$program.pnm"
    cmp -s "$tmp/old.$program" "$tmp/new.$program" || echo "  streams DIFFER"
    cmp -s "$tmp/old.$program.pnm" "$tmp/new.$program.pnm" || echo "  decoded images DIFFER"
  done
done
lib=$(ls "$new"/librux.so.*.*.* 2>/dev/null | head -n 1)
[ -n "$lib" ] && echo "$(basename "$lib"): $(wc -c <"$lib") bytes ($(size "$lib" | awk 'NR == 2 {print $1}') bytes of text)"
