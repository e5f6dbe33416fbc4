"""Pages with alpha: flattened onto white by default, the library's rule
(PNG with alpha refused, code 3) with flatten=False."""
import struct
import zlib

import numpy as np
import pytest

import qxfolio


def png_rgba(rgba):
    """An 8-bit RGBA PNG of an H x W x 4 array (no filter, one IDAT)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    h, w, _ = rgba.shape
    rows = b"".join(b"\0" + rgba[y].tobytes() for y in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


@pytest.fixture
def rgba_png(tmp_path):
    rgba = np.zeros((6, 5, 4), dtype=np.uint8)
    rgba[..., 0] = 200
    rgba[..., 1] = 100
    rgba[..., 3] = np.arange(5, dtype=np.uint8) * 60  # 0 (white) .. 240
    path = tmp_path / "rgba.png"
    path.write_bytes(png_rgba(rgba))
    a = rgba[..., 3:].astype(np.uint32)
    expected = (rgba[..., :3] * a + 255 * (255 - a) + 127) // 255
    return path, expected.astype(np.uint8)


def test_load_flattens_by_default_and_refuses_with_flatten_false(rgba_png):
    path, expected = rgba_png
    for source in (path, path.read_bytes()):
        np.testing.assert_array_equal(qxfolio.load(source).to_array(), expected)
        with pytest.raises(qxfolio.QxError) as raised:
            qxfolio.load(source, flatten=False)
        assert raised.value.code == 3


def test_lbp_features_workers_follow_the_flatten_keyword(rgba_png):
    path, _ = rgba_png
    paths = [path, path, path]
    matrix, errors = qxfolio.lbp_features(paths, size=16, jobs=2)
    assert errors == [] and matrix.any(axis=1).all()
    _, errors = qxfolio.lbp_features(paths, size=16, jobs=2, flatten=False)
    assert [e[2] for e in errors] == [3, 3, 3]
