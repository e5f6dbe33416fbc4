import struct

import numpy as np

import qxfolio
from conftest import page


def bmp_1x1(pixels_per_metre):
    """A 1 x 1 24-bit BMP with the given resolution on both axes."""
    info = struct.pack("<IiiHHIIiiII", 40, 1, 1, 1, 24, 0, 4, pixels_per_metre, pixels_per_metre, 0, 0)
    return b"BM" + struct.pack("<IHHI", 58, 0, 0, 54) + info + bytes([0, 0, 255, 0])


def test_resolution_is_in_inches_or_known_to_be_missing(tmp_path):
    image = qxfolio.load(bmp_1x1(3780))
    assert image.resolution == (96.0, 96.0) and image.resolution_in_inches and image.resolution_known
    assert not qxfolio.load(bmp_1x1(0)).resolution_known

    path = tmp_path / "p.gif"
    qxfolio.from_array(page(1)).save(path)
    gif = qxfolio.load(path)
    assert gif.resolution == (200.0, 200.0) and not gif.resolution_known  # the format's default
