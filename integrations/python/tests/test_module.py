"""The module rux: its streams and images against the programs', its header
fields, its errors, and threads running at once."""

import threading
import time

import numpy
import pytest
import rux

from conftest import read_bytes, read_pnm, vector

# (array maker, encode keywords, program, program options)
ENCODE_CASES = [
    ("colour", {}, "ruxr", []),
    ("colour", {"quality": 70, "full_chroma": True}, "ruxr", ["-q", "70", "-ac"]),
    ("colour", {"quality": 0, "threads": 0}, "ruxr", ["-q", "0"]),
    ("grey", {"quality": 90}, "ruxr", ["-q", "90"]),
    ("colour", {"basic": True}, "rux", []),
    ("colour", {"basic": True, "quality": 60}, "rux", ["-q", "60"]),  # full chroma by the basic rule
    ("colour", {"basic": True, "quality": 60, "full_chroma": False}, "rux", ["-q", "60", "-ac-"]),
    ("grey", {"basic": True}, "rux", []),
    ("grey", {"effort": 0, "tune": "visual"}, "ruxr", []),
    ("colour", {"effort": 9, "tune": "psnr"}, "ruxr", ["-or"]),
]


def make_image(kind, sample):
    if kind == "grey":
        return read_pnm(vector("full-default-camera64", "input.pgm"))
    return sample


@pytest.mark.parametrize("kind, keywords, program, options", ENCODE_CASES)
def test_encode_writes_the_programs_bytes(programs, sample, kind, keywords, program, options):
    image = make_image(kind, sample)
    expected = programs.compress(getattr(programs, program), image, options)
    assert rux.encode(image, **keywords) == expected


# Conformance cases: the module decodes each to the case's image.
DECODE_CASES = [
    ("full-default-chelsea48", "stream.ruxr", "decoded.ppm"),
    ("full-default-camera64", "stream.ruxr", "decoded.pgm"),
    ("full-ac-astro64", "stream.ruxr", "decoded.ppm"),
    ("full-or-astro32", "stream.ruxr", "decoded.ppm"),
    ("full-ov-camera32", "stream.ruxr", "decoded.pgm"),
    ("basic-default-chelsea48", "stream.rux", "decoded.ppm"),
    ("damaged-full-03", "stream.ruxr", "decoded.pnm"),
    ("damaged-basic-02", "stream.rux", "decoded.pnm"),
]


@pytest.mark.parametrize("name, stream, decoded", DECODE_CASES)
def test_decode_gives_the_conformance_image(name, stream, decoded):
    expected = read_pnm(vector(name, decoded))
    image = rux.decode(read_bytes(vector(name, stream)))
    assert image.dtype == numpy.uint8 and image.flags.c_contiguous
    numpy.testing.assert_array_equal(image, expected)
    # Any bytes-like object, any thread count.
    numpy.testing.assert_array_equal(rux.decode(memoryview(bytearray(read_bytes(vector(name, stream)))), threads=0),
                                     expected)


def test_alternate_filter_is_the_programs(programs, sample):
    data = rux.encode(sample, quality=10)
    filtered = rux.decode(data, alternate_filter=True)
    numpy.testing.assert_array_equal(filtered, programs.decompress(programs.ruxr, data, ["-ad"]))
    assert not numpy.array_equal(filtered, rux.decode(data))


def test_fast_preview_skips_only_the_restoration_filter():
    searched = read_bytes(vector("full-or-astro32", "stream.ruxr"))
    plain = read_bytes(vector("full-default-chelsea48", "stream.ruxr"))
    numpy.testing.assert_array_equal(rux.decode(plain, fast_preview=True), rux.decode(plain))
    preview = rux.decode(searched, fast_preview=True)
    assert preview.shape == (32, 32, 3) and not numpy.array_equal(preview, rux.decode(searched))


@pytest.mark.parametrize("shape", [(1, 1), (5, 17), (33, 2), (1, 1, 3), (7, 9, 3), (16, 48, 3)])
@pytest.mark.parametrize("basic", [False, True])
def test_round_trip_keeps_shape_and_is_close(shape, basic):
    rng = numpy.random.default_rng(sum(shape))
    smooth = numpy.linspace(40, 200, shape[0] * shape[1]).reshape(shape[:2])
    if len(shape) == 3:
        smooth = numpy.stack([smooth, smooth[::-1], 255 - smooth], axis=2)
    image = numpy.clip(smooth + rng.normal(0, 2, shape), 0, 255).astype(numpy.uint8)
    decoded = rux.decode(rux.encode(image, quality=95, basic=basic))
    assert decoded.shape == image.shape and decoded.dtype == numpy.uint8
    error = numpy.abs(decoded.astype(int) - image.astype(int))
    assert error.mean() < 6


def test_info_reads_the_header_fields(sample):
    full = rux.info(read_bytes(vector("full-or-astro32", "stream.ruxr")))
    assert full["format"] == "full" and full["search"] == "mse" and not full["grayscale"]
    assert (full["width"], full["height"], full["quality"], full["header_size"]) == (32, 32, 20, 9)
    assert full["declared_payload_size"] is None

    assert rux.info(read_bytes(vector("full-ov-camera32", "stream.ruxr")))["search"] == "visual"
    data = rux.encode(sample, quality=60, basic=True)
    basic = rux.info(data)
    assert basic["format"] == "basic" and basic["full_chroma"] and basic["search"] == "off"
    assert basic["header_size"] + basic["payload_size"] == len(data)
    assert basic["declared_payload_size"] == basic["payload_size"]
    grey = rux.info(rux.encode(numpy.zeros((3, 4), numpy.uint8), quality=55))
    assert grey["grayscale"] and (grey["width"], grey["height"], grey["quality"]) == (4, 3, 55)


GOOD = numpy.zeros((8, 8, 3), numpy.uint8)
ENCODE_ERRORS = [
    (ValueError, numpy.zeros((8, 8), numpy.float32), {}),
    (ValueError, numpy.zeros((8, 8), numpy.uint16), {}),
    (ValueError, numpy.zeros((8, 8), bool), {}),
    (ValueError, numpy.zeros((8, 8), numpy.int8), {}),
    (ValueError, numpy.zeros((8, 8, 4), numpy.uint8), {}),
    (ValueError, numpy.zeros((8, 8, 1), numpy.uint8), {}),
    (ValueError, numpy.zeros(64, numpy.uint8), {}),
    (ValueError, numpy.zeros((2, 8, 8, 3), numpy.uint8), {}),
    (ValueError, numpy.zeros((8, 16), numpy.uint8)[:, ::2], {}),
    (ValueError, numpy.zeros((8, 8, 3), numpy.uint8).transpose(1, 0, 2), {}),
    (ValueError, numpy.zeros((0, 8), numpy.uint8), {}),
    (ValueError, numpy.zeros((1, 65536), numpy.uint8), {}),
    (ValueError, GOOD, {"quality": 101}),
    (ValueError, GOOD, {"quality": -1}),
    (ValueError, GOOD, {"threads": -1}),
    (TypeError, [[0, 0], [0, 0]], {}),
    (TypeError, GOOD, {"quality": "high"}),
    (TypeError, GOOD, {"full_chroma": "yes"}),
    (ValueError, GOOD, {"effort": 10}),
    (ValueError, GOOD, {"tune": "fast"}),
    (TypeError, GOOD, {"tune": 1}),
]


@pytest.mark.parametrize("error, array, keywords", ENCODE_ERRORS, ids=range(len(ENCODE_ERRORS)))
def test_encode_refuses(error, array, keywords):
    with pytest.raises(error) as raised:
        rux.encode(array, **keywords)
    assert str(raised.value)


HEADER = read_bytes(vector("full-default-chelsea48", "stream.ruxr"))
DECODE_ERRORS = [
    (ValueError, b"", {}),
    (ValueError, b"hello, world", {}),
    (ValueError, HEADER[:8], {}),  # a header cut short
    (ValueError, b"RUX" + HEADER[3:5] + b"\x00\x00\x10", {}),
    (ValueError, HEADER, {"max_pixels": 48 * 40 - 1}),  # a 48 x 40 image
    (ValueError, HEADER, {"threads": -1}),
    (TypeError, "RU", {}),
    (TypeError, None, {}),
]


@pytest.mark.parametrize("error, data, keywords", DECODE_ERRORS, ids=range(len(DECODE_ERRORS)))
def test_decode_and_info_refuse(error, data, keywords):
    with pytest.raises(error) as raised:
        rux.decode(data, **keywords)
    assert str(raised.value)
    if not keywords:
        with pytest.raises(error):
            rux.info(data)


def test_beyond_the_pixel_limit_is_refused_before_allocating():
    # 65535 x 65535 colour would need 12.9 GB; the refusal must be immediate.
    huge = b"RU\x00\x3c\x38\xff\xff\xff\xff" + bytes(100)
    start = time.monotonic()
    with pytest.raises(ValueError):
        rux.decode(huge, max_pixels=100_000_000)
    assert time.monotonic() - start < 1.0
    with pytest.raises((ValueError, MemoryError)):
        rux.decode(huge)


def test_threads_encode_and_decode_at_once_with_the_gil_released():
    rng = numpy.random.default_rng(7)
    images = [rng.integers(0, 256, (640, 640, 3), dtype=numpy.uint8) for _ in range(2)]
    expected = [rux.encode(image, quality=100) for image in images]
    decoded = [rux.decode(data) for data in expected]

    results = [None, None]
    durations = [0.0, 0.0]

    def work(i):
        start = time.monotonic()
        results[i] = (rux.encode(images[i], quality=100), rux.decode(expected[i]))
        durations[i] = time.monotonic() - start

    workers = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    # While the workers are inside the library this thread must keep
    # running: with the GIL held it would stall for a whole call.
    ticks = [time.monotonic()]
    for worker in workers:
        worker.start()
    while any(worker.is_alive() for worker in workers):
        time.sleep(0.002)
        ticks.append(time.monotonic())
    for worker in workers:
        worker.join()

    for i in range(2):
        assert results[i][0] == expected[i]
        numpy.testing.assert_array_equal(results[i][1], decoded[i])
    longest_gap = max(b - a for a, b in zip(ticks, ticks[1:]))
    assert longest_gap < min(durations) / 3, (longest_gap, durations)
