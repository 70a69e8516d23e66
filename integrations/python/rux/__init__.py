"""RUX still images for Python: numpy arrays to streams and back.

    import numpy, rux
    pixels = numpy.zeros((480, 640, 3), numpy.uint8)
    data = rux.encode(pixels, quality=60)        # bytes of a .ruxr stream
    rux.info(data)["width"]                      # 640
    image = rux.decode(data)                     # (480, 640, 3) uint8

Greyscale images are (height, width) arrays. ``rux.encode(..., basic=True)``
writes the basic format (.rux). ``import rux.pillow`` lets Pillow open and
save both formats.
"""

from rux._rux import __version__, decode, encode, info

__all__ = ["encode", "decode", "info", "__version__"]
