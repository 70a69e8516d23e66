"""Shared fixtures: the repository's images and conformance cases, PNM files,
and the two programs, whose bytes the module must reproduce."""

import os
import subprocess

import numpy
import pytest

SOURCE_DIR = os.environ.get(
    "RUX_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
)
VECTORS = os.path.join(SOURCE_DIR, "tests", "data", "vectors")
SAMPLE = os.path.join(SOURCE_DIR, "tests", "data", "demo", "sample.ppm")


def read_pnm(path):
    """An 8-bit PGM (P5) or PPM (P6) as a (h, w) or (h, w, 3) uint8 array."""
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos : pos + 1].isspace():
            pos += 1
        if data[pos : pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end : end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    magic, width, height = fields[0], int(fields[1]), int(fields[2])
    channels = 3 if magic == b"P6" else 1
    pixels = numpy.frombuffer(data, numpy.uint8, width * height * channels, pos + 1)
    return pixels.reshape((height, width, 3) if channels == 3 else (height, width))


def write_pnm(path, array):
    magic = b"P6" if array.ndim == 3 else b"P5"
    with open(path, "wb") as f:
        f.write(b"%s\n%d %d\n255\n" % (magic, array.shape[1], array.shape[0]))
        f.write(numpy.ascontiguousarray(array).tobytes())


def vector(name, file):
    return os.path.join(VECTORS, name, file)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class Programs:
    """`ruxr` and `rux` as a user runs them."""

    def __init__(self, tmp_path):
        self.ruxr = os.environ.get("RUXR_BIN", "")
        self.rux = os.environ.get("RUX_BIN", "")
        self.tmp = tmp_path
        if not (os.access(self.ruxr, os.X_OK) and os.access(self.rux, os.X_OK)):
            pytest.skip("ruxr and rux are not built (RUXR_BIN, RUX_BIN)")

    def compress(self, program, array, options=()):
        source = os.path.join(self.tmp, "in.ppm" if array.ndim == 3 else "in.pgm")
        target = os.path.join(self.tmp, "out.stream")
        write_pnm(source, array)
        subprocess.run([program, "c", *options, source, target], check=True)
        return read_bytes(target)

    def decompress(self, program, data, options=()):
        source = os.path.join(self.tmp, "in.stream")
        target = os.path.join(self.tmp, "out.pnm")
        with open(source, "wb") as f:
            f.write(data)
        subprocess.run([program, "d", *options, source, target], check=True)
        return read_pnm(target)


@pytest.fixture
def programs(tmp_path):
    return Programs(str(tmp_path))


@pytest.fixture(scope="session")
def sample():
    return read_pnm(SAMPLE)
