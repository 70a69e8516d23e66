#!/bin/sh
# `cmake --install` into a fresh prefix puts each built integration where
# its host finds it, and the installed module and loader load the installed
# library.
# Usage: integrations_install_test.sh BUILD_DIR PREFIX PYTHON PYTHON_DIR LOADER_DIR QUERY_LOADERS
# (PYTHON_DIR and LOADER_DIR relative to the prefix; PYTHON, PYTHON_DIR,
# LOADER_DIR and QUERY_LOADERS empty for an integration that is not built).
set -u
build=$1 prefix=$2 python=$3 python_dir=$4 loader_dir=$5 query_loaders=$6

rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log"; exit 1; }

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
for file in share/mime/packages/rux.xml share/rux/imagemagick/delegates.xml; do
  [ -f "$prefix/$file" ] || fail "$file is not installed"
done

if [ -n "$python" ]; then
  [ -f "$prefix/$python_dir/rux/pillow.py" ] || fail "the rux package is not in $python_dir"
  (cd / && PYTHONPATH="$prefix/$python_dir" "$python" -c '
import numpy, rux, sys
image = numpy.arange(48, dtype=numpy.uint8).reshape(6, 8)
assert rux.decode(rux.encode(image)).shape == (6, 8)
assert rux.__file__.startswith(sys.argv[1]), rux.__file__
' "$prefix") || fail "the installed module does not work"
fi

if [ -n "$loader_dir" ]; then
  loader="$prefix/$loader_dir/libpixbufloader-rux.so"
  [ -f "$loader" ] || fail "the loader is not in $loader_dir"
  [ -f "$prefix/share/thumbnailers/rux.thumbnailer" ] || fail "rux.thumbnailer is not installed"
  if [ -n "$query_loaders" ]; then
    "$query_loaders" "$loader" 2>&1 | grep -q '"image/x-rux"' || fail "gdk-pixbuf-query-loaders cannot load $loader"
  fi
fi

[ "$failures" -eq 0 ] || exit 1
echo "installed integrations found"
