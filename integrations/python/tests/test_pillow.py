"""The Pillow plugin: opening and saving both formats, by content and by
name, and the errors Pillow users expect."""

import io

import numpy
import pytest

Image = pytest.importorskip("PIL.Image")
import rux  # noqa: E402
import rux.pillow  # noqa: E402,F401

from conftest import read_bytes, read_pnm, vector  # noqa: E402

OPEN_CASES = [
    ("full-default-chelsea48", "stream.ruxr", "decoded.ppm", "RUXR", "RGB"),
    ("full-default-camera64", "stream.ruxr", "decoded.pgm", "RUXR", "L"),
    ("full-or-astro32", "stream.ruxr", "decoded.ppm", "RUXR", "RGB"),
    ("basic-default-chelsea48", "stream.rux", "decoded.ppm", "RUX", "RGB"),
]


@pytest.mark.parametrize("name, stream, decoded, format, mode", OPEN_CASES)
def test_open_gives_the_conformance_image(name, stream, decoded, format, mode):
    expected = read_pnm(vector(name, decoded))
    for source in (vector(name, stream), io.BytesIO(read_bytes(vector(name, stream)))):
        with Image.open(source) as im:
            assert (im.format, im.mode, im.size) == (format, mode, expected.shape[1::-1])
            numpy.testing.assert_array_equal(numpy.asarray(im), expected)


@pytest.mark.parametrize("extension, program, options", [(".ruxr", "ruxr", []), (".rux", "rux", [])])
def test_save_writes_the_programs_bytes(tmp_path, programs, sample, extension, program, options):
    target = tmp_path / ("saved" + extension)
    Image.fromarray(sample).save(target, quality=60)
    assert target.read_bytes() == programs.compress(getattr(programs, program), sample, ["-q", "60"])


def test_save_options_and_modes(tmp_path, sample):
    image = Image.fromarray(sample)
    buffer = io.BytesIO()
    image.save(buffer, format="RUXR")
    assert buffer.getvalue() == rux.encode(sample)
    buffer = io.BytesIO()
    image.save(buffer, format="RUX", quality=30, full_chroma=True)
    assert buffer.getvalue() == rux.encode(sample, quality=30, basic=True, full_chroma=True)
    grey = image.convert("L")
    grey.save(tmp_path / "grey.ruxr")
    with Image.open(tmp_path / "grey.ruxr") as im:
        assert im.mode == "L"
    for mode in ("RGBA", "P", "1", "LA", "I"):
        with pytest.raises(OSError):
            image.convert(mode).save(tmp_path / "x.ruxr")
    with pytest.raises(ValueError):
        image.save(tmp_path / "x.ruxr", quality=101)


def test_thumbnail_uses_the_fast_preview():
    # Image.thumbnail asks draft() for twice the target size: a 32 x 32
    # image reduced to 8 x 8 is a preview, to 16 x 16 is not.
    data = read_bytes(vector("full-or-astro32", "stream.ruxr"))
    for target, fast_preview in (((8, 8), True), ((16, 16), False)):
        with Image.open(io.BytesIO(data)) as im:
            im.thumbnail(target)
            expected = Image.fromarray(rux.decode(data, fast_preview=fast_preview))
            expected.thumbnail(target)
            numpy.testing.assert_array_equal(numpy.asarray(im), numpy.asarray(expected))


def test_registered_by_extension_and_mime():
    assert Image.registered_extensions()[".ruxr"] == "RUXR"
    assert Image.registered_extensions()[".rux"] == "RUX"
    assert Image.MIME["RUXR"] == Image.MIME["RUX"] == "image/x-rux"


def test_text_is_not_taken_for_a_stream(tmp_path):
    for text in (b"RU: notes for the meeting\n", b"RU 2023-01-01 report\n", b"RUX is a codec\n"):
        (tmp_path / "notes").write_bytes(text)
        with pytest.raises(Image.UnidentifiedImageError):
            Image.open(tmp_path / "notes")


def test_a_header_that_could_be_text_opens_by_name_only(tmp_path):
    # A searched stream 8192 pixels wide: its first bytes are all printable.
    data = b"RU\x20\x3c\x38\x20\x00\x00\x10" + bytes(64)
    (tmp_path / "wide.ruxr").write_bytes(data)
    with Image.open(tmp_path / "wide.ruxr") as im:
        assert (im.format, im.size) == ("RUXR", (8192, 16))
    with pytest.raises(Image.UnidentifiedImageError):
        Image.open(io.BytesIO(data))


def test_bad_files_give_pillow_errors(tmp_path):
    (tmp_path / "short.ruxr").write_bytes(b"RU\x00\x3c\x38\x00")
    with pytest.raises(Image.UnidentifiedImageError):
        Image.open(tmp_path / "short.ruxr")
    # Beyond Pillow's limit for images (MAX_IMAGE_PIXELS): refused at open.
    (tmp_path / "huge.ruxr").write_bytes(b"RU\x00\x3c\x38\xff\xff\xff\xff" + bytes(64))
    with pytest.raises(Image.DecompressionBombError):
        Image.open(tmp_path / "huge.ruxr")
    # A payload cut short decodes to a damaged image, as the library does.
    data = read_bytes(vector("full-default-chelsea48", "stream.ruxr"))
    (tmp_path / "half.ruxr").write_bytes(data[: len(data) // 2])
    with Image.open(tmp_path / "half.ruxr") as im:
        numpy.testing.assert_array_equal(numpy.asarray(im), rux.decode(data[: len(data) // 2]))
