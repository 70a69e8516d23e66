#!/bin/sh
# The thumbnailer entry's command, run as a file manager runs it, makes a PNG
# thumbnail of a stream of each format.
# Usage: thumbnailer_test.sh GDK_PIXBUF_THUMBNAILER ENTRY VECTORS_DIR WORK_DIR
set -u
thumbnailer=$1 entry=$2 vectors=$3 work=$4
rm -rf "$work" && mkdir -p "$work" || exit 1

exec_line=$(sed -n 's/^Exec=//p' "$entry")
grep -qx 'MimeType=image/x-rux;' "$entry" || { echo "FAIL: $entry does not name image/x-rux"; exit 1; }

failures=0
for stream in full-or-astro32/stream.ruxr basic-default-chelsea48/stream.rux full-default-camera64/stream.ruxr; do
  out="$work/$(dirname "$stream").png"
  # The entry's command with the thumbnailer found here, size 24.
  command=$(printf '%s\n' "$exec_line" | sed -e "s|^gdk-pixbuf-thumbnailer|$thumbnailer|" \
    -e "s|%s|24|" -e "s|%u|$vectors/$stream|" -e "s|%o|$out|")
  if ! sh -c "$command"; then
    echo "FAIL: $command"
    failures=$((failures + 1))
    continue
  fi
  if [ "$(head -c 8 "$out" | od -An -tx1 | tr -d ' \n')" != "89504e470d0a1a0a" ]; then
    echo "FAIL: $out is not a PNG"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] || exit 1
echo "thumbnails made"
