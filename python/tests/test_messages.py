"""What the module says and where: nothing on the interpreter's streams,
missing files as FileNotFoundError, Sauvola's and Wolf's k as elsewhere."""
import numpy as np
import pytest

import qxfolio
from conftest import page


@pytest.mark.parametrize("ext", ["jpg", "png", "bmp", "tif", "gif", "ppm", "pbm", "xyz"])
def test_a_missing_file_is_a_file_not_found_error_and_prints_nothing(tmp_path, capfd, ext):
    missing = tmp_path / f"missing.{ext}"
    for call in (qxfolio.load, qxfolio.page_count):
        with pytest.raises(FileNotFoundError) as raised:
            call(missing)
        assert isinstance(raised.value, qxfolio.QxError) and raised.value.code
        assert raised.value.filename == str(missing)
        assert "No such file or directory" in str(raised.value)
    assert capfd.readouterr() == ("", "")


def test_a_folder_is_an_os_error_naming_it(tmp_path, capfd):
    with pytest.raises(qxfolio.QxError) as raised:
        qxfolio.load(tmp_path)
    assert isinstance(raised.value, OSError) and raised.value.filename == str(tmp_path)
    assert capfd.readouterr() == ("", "")


def test_a_damaged_jpeg_loads_with_a_warning_and_prints_nothing(tmp_path, capfd):
    path = tmp_path / "cut.jpg"
    qxfolio.from_array(page(3)).save(path)
    data = path.read_bytes()
    path.write_bytes(data[:len(data) * 2 // 3])  # cut in the scan data
    assert qxfolio.load(path).warning
    assert capfd.readouterr() == ("", "")


def test_sauvola_and_wolf_take_the_positive_k_of_other_tools():
    # Light paper with dark strokes: a light page must stay mostly white.
    a = np.full((90, 120), 220, np.uint8)
    a[::12, :] = 30
    a[1::12, :] = 30
    paper = qxfolio.from_array(a)
    for method in ("sauvola", "wolf"):
        for k in (0.2, 0.5, None):
            white = paper.binarize(method, k=k).to_array().mean()
            assert white > 0.75, (method, k, white)
        with pytest.raises(ValueError):
            paper.binarize(method, k=-0.5)
