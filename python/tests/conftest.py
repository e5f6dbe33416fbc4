import numpy as np
import pytest

import qxfolio


def page(seed, height=48, width=40, colour=True):
    """A small deterministic page: text-like strokes on white."""
    rng = np.random.default_rng(seed)
    shape = (height, width, 3) if colour else (height, width)
    a = np.full(shape, 255, dtype=np.uint8)
    for _ in range(12):
        y, x = rng.integers(0, height - 4), rng.integers(0, width - 8)
        a[y:y + 2, x:x + int(rng.integers(2, 8))] = rng.integers(0, 120)
    return a


@pytest.fixture
def pages(tmp_path):
    """Writes n JPEG pages (and optional damaged files) and returns their paths."""
    def make(n, broken=()):
        paths = []
        for i in range(n):
            path = tmp_path / f"page_{i:04d}.jpg"
            qxfolio.from_array(page(i, colour=i % 2 == 0)).save(path)
            paths.append(str(path))
        for i in broken:
            with open(paths[i], "wb") as f:
                f.write(b"not an image")
        return paths
    return make
