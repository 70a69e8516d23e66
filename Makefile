# Thin wrapper around CMake: `make demo`, `make test`, `make bench`, `make web`.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build demo test bench web web-test clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	sh tests/data/demo.sh $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench:
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DRUX_BENCH=ON -DRUX_TESTS=OFF
	cmake --build $(BUILD)-bench -j $(JOBS)
	sh bench/run.sh $(BUILD)-bench

# The WebAssembly module and its JavaScript API in web/dist/ (needs emscripten),
# and its tests under node and in Chromium (web/README.md).
# Debian's emscripten runs its JavaScript passes with the modules of Debian's
# node packages, also under another node.
web: export NODE_PATH := $(or $(NODE_PATH),/usr/share/nodejs)
web:
	emcmake cmake -S . -B $(BUILD)-web -DCMAKE_BUILD_TYPE=Release -DRUX_TESTS=OFF
	cmake --build $(BUILD)-web -j $(JOBS) --target rux_web

web-test: web build
	sh web/test/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-web web/dist
