#!/bin/sh
# The web tests: the JavaScript API under node (the conformance cases byte for
# byte), then the viewer in Chromium against the native programs of the build
# folder given (default: build). Needs `make web`, the native build and
# `npm ci` in web/.
set -eu
cd "$(dirname "$0")/.."
RUX_BUILD_DIR=$(cd "../${1:-build}" && pwd)
export RUX_BUILD_DIR
# The browser test's playwright-core needs node's fetch classes; the API test
# runs the module with node's fetch off, as the loader expects.
node --no-experimental-fetch --test test/api.test.mjs
node --test test/browser.test.mjs
