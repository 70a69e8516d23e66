"""Pillow plugin for RUX images.

After ``import rux.pillow``, ``Image.open`` reads streams of both formats and
``Image.save`` writes them: the full format as "RUXR" (extension .ruxr), the
basic format as "RUX" (extension .rux)::

    from PIL import Image
    import rux.pillow
    im = Image.open("photo.ruxr")
    im.save("copy.ruxr", quality=60)
    im.save("copy.rux")                   # basic format

Images open as mode "L" (greyscale streams) or "RGB". Saving takes mode "L"
or "RGB" (convert other modes first) and the options ``quality`` (0..100,
default 40), ``full_chroma`` (True, False, or None for the format's rule) and
``threads`` (default 1; 0 for every processor).

``Image.thumbnail`` and other reduced loads (``draft``) decode with the
library's fast preview, which skips the restoration filter of searched
streams: much faster, but not the stream's intended image.

Recognition: the full format's header starts with only two fixed letters,
so a file is taken for a full stream by its content alone when its first
bytes are what the encoder writes and cannot be text (a plain stream, or a
searched stream narrower than 8192 pixels); any other header the library
reads is taken only from a file named .ruxr or .rux.
"""

import os

import numpy
from PIL import Image, ImageFile

from rux import _rux

_EXTENSIONS = (".ruxr", ".rux")


def _ranges_ok(quality_byte, chroma_byte):
    return (quality_byte & 0x7F) <= 100 and (chroma_byte & 0x7F) <= 80


def _is_full_header(prefix):
    """Bytes 0..4 as the library reads a full stream's header."""
    return (
        len(prefix) >= 5
        and prefix[0:1] == b"R"
        and prefix[1:2] in (b"U", b"Y")
        and (prefix[2] >> 6) == 0
        and _ranges_ok(prefix[3], prefix[4])
    )


def _is_full_magic(prefix):
    """A full header that cannot be mistaken for text (as the MIME magic)."""
    if not (_is_full_header(prefix) and len(prefix) >= 6):
        return False
    flags = prefix[2]
    return flags == 0 or ((flags & 0xE0) == 0x20 and prefix[5] < 0x20)


def _is_basic_magic(prefix):
    return len(prefix) >= 6 and prefix[0:3] == b"RUX" and _ranges_ok(prefix[3], prefix[4]) and (prefix[5] >> 2) == 0


def _set_mode(image, mode):
    # Pillow 10.1 made `mode` a read-only property over `_mode`.
    if isinstance(getattr(type(image), "mode", None), property):
        image._mode = mode
    else:
        image.mode = mode


class _RuxImageFileBase(ImageFile.ImageFile):
    # Only the header is read when the file is opened (so Pillow's size
    # limit applies before the stream is read); the rest when it is loaded.
    _HEADER_BYTES = 32

    def _open(self):
        self._rux_start = self.fp.tell()
        header = self.fp.read(self._HEADER_BYTES)
        if not self._claims(header):
            raise SyntaxError("not a %s stream" % self.format)
        try:
            fields = _rux.info(header)
        except ValueError as error:
            raise SyntaxError(str(error)) from error
        self._size = (fields["width"], fields["height"])
        _set_mode(self, "L" if fields["grayscale"] else "RGB")
        self.info["quality"] = fields["quality"]
        self._rux_pending = True
        self._rux_fast_preview = False
        self.tile = []

    def _named_as_stream(self):
        name = self.filename or getattr(self.fp, "name", "")
        name = os.fsdecode(name) if isinstance(name, (str, bytes, os.PathLike)) else ""
        return name.lower().endswith(_EXTENSIONS)

    def draft(self, mode, size):
        # A reduced image (Image.thumbnail, for one) is decoded with the fast
        # preview, which skips the restoration filter of searched streams.
        # The size and mode stay as they are, so nothing is reported back.
        if size is not None and (size[0] < self.size[0] or size[1] < self.size[1]):
            self._rux_fast_preview = True
        return None

    def load(self):
        if getattr(self, "_rux_pending", False):
            self._rux_pending = False
            self.fp.seek(self._rux_start)
            data = self.fp.read()
            try:
                pixels = _rux.decode(data, fast_preview=self._rux_fast_preview)
            except ValueError as error:
                raise OSError("cannot decode %s stream: %s" % (self.format, error)) from error
            self.load_prepare()
            self.frombytes(pixels.tobytes())
            if self.fp is not None and getattr(self, "_exclusive_fp", False):
                self.fp.close()
            self.fp = None
        return super().load()


class RuxrImageFile(_RuxImageFileBase):
    format = "RUXR"
    format_description = "RUX image (full format)"

    def _claims(self, data):
        return _is_full_magic(data) or (_is_full_header(data) and self._named_as_stream())


class RuxImageFile(_RuxImageFileBase):
    format = "RUX"
    format_description = "RUX image (basic format)"

    def _claims(self, data):
        return _is_basic_magic(data)


def _save(im, fp, filename, basic):
    name = "RUX" if basic else "RUXR"
    if im.mode not in ("L", "RGB"):
        raise OSError("cannot write mode %s as %s (convert to L or RGB first)" % (im.mode, name))
    options = im.encoderinfo
    pixels = numpy.ascontiguousarray(numpy.asarray(im, dtype=numpy.uint8))
    data = _rux.encode(
        pixels,
        quality=options.get("quality", 40),
        basic=basic,
        full_chroma=options.get("full_chroma"),
        threads=options.get("threads", 1),
    )
    fp.write(data)


def _save_full(im, fp, filename):
    _save(im, fp, filename, basic=False)


def _save_basic(im, fp, filename):
    _save(im, fp, filename, basic=True)


# The basic format first: its magic ("RUX") is the stronger one.
Image.register_open(RuxImageFile.format, RuxImageFile, _is_basic_magic)
Image.register_save(RuxImageFile.format, _save_basic)
Image.register_extension(RuxImageFile.format, ".rux")
Image.register_mime(RuxImageFile.format, "image/x-rux")

Image.register_open(RuxrImageFile.format, RuxrImageFile, _is_full_header)
Image.register_save(RuxrImageFile.format, _save_full)
Image.register_extension(RuxrImageFile.format, ".ruxr")
Image.register_mime(RuxrImageFile.format, "image/x-rux")
