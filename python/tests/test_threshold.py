"""Pictures with dark pixels that are not pure black: the warning of those left
out, and threshold=, as the command line's --threshold takes them."""

import os
import subprocess
import warnings

import numpy as np
import pytest

import tessarine

CLI = os.environ["TESSARINE_CLI"]
# Object points within a millimetre of the grid (size_pixels 10): no fringe aliases.
GRID = {"xmin": "-0.5", "xmax": "0.5", "ymin": "-0.5", "ymax": "0.5", "delta": "0.1", "size_pixels": "10"}

# One row: two pure black, three dark grays (80, 100, 127), then 128, 200 and a
# colour bright in green, which are not dark.
ROW = [(0, 0, 0), (80, 80, 80), (0, 0, 0), (100, 100, 100), (127, 127, 127), (128, 128, 128), (200, 200, 200),
       (50, 200, 50)]


def write_bmp(path, rows):
    """A 24-bit BMP of these (red, green, blue) rows, top row first, built by hand."""
    height, width = len(rows), len(rows[0])
    stride = (width * 3 + 3) // 4 * 4
    pixels = bytearray()
    for row in reversed(rows):
        line = b"".join(bytes((b, g, r)) for r, g, b in row)
        pixels += line + b"\0" * (stride - len(line))
    header = b"BM" + (54 + len(pixels)).to_bytes(4, "little") + b"\0\0\0\0" + (54).to_bytes(4, "little")
    info = (40).to_bytes(4, "little") + width.to_bytes(4, "little") + height.to_bytes(4, "little") + \
        (1).to_bytes(2, "little") + (24).to_bytes(2, "little") + bytes(24)
    path.write_bytes(header + info + bytes(pixels))
    return path


def run(picture, **arguments):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        _, summary = tessarine.hologram(picture, tessarine.Setup.from_texts(**GRID), model="pixels", summary=True,
                                        **arguments)
    assert all(issubclass(w.category, tessarine.TessarineWarning) for w in caught), caught
    return [str(w.message) for w in caught], summary


@pytest.mark.parametrize("threshold,points", [(None, 2), (0, 2), (100, 4), (127, 5), (255, 8)])
def test_the_warning_and_the_object_points_are_the_clis(tmp_path, threshold, points):
    picture = write_bmp(tmp_path / "in.bmp", [ROW])
    args = [CLI, "--input", "in.bmp", "--output", "c.bmp", "--size", "grid", "--model", "pixels", "--json"]
    for name, text in GRID.items():
        args += ["--" + name.replace("_", "-"), text]
    if threshold is not None:
        args += ["--threshold", str(threshold)]
    cli = subprocess.run(args, cwd=tmp_path, capture_output=True, text=True)
    assert cli.returncode == 0, cli.stderr
    prefix = "tessarine-cli: warning: "
    expected = [line[len(prefix):] for line in cli.stderr.splitlines() if line.startswith(prefix)]
    given = {} if threshold is None else {"threshold": threshold}
    warned, summary = run(picture, **given)
    assert warned == expected == summary["warnings"]
    assert summary["object_points"] == points
    if threshold in (None, 0):
        assert warned == ["2 pure black pixels are object points; 3 dark pixels that are not pure black were left "
                          "out: make them pure black or use a threshold"]
    # The same picture as an array is read as the file is.
    array = np.array([ROW], dtype=np.uint8)
    array_warned, array_summary = run(array, **given)
    assert array_warned == warned and array_summary["object_points"] == points
    assert (tessarine.object_points(picture, **given) == np.all(array <= (threshold or 0), axis=2)).all()


def test_one_of_each_is_said_in_the_singular(tmp_path):
    picture = write_bmp(tmp_path / "in.bmp", [[(0, 0, 0), (50, 50, 50), (255, 255, 255)]])
    warned, _ = run(picture)
    assert warned == ["1 pure black pixel is an object point; 1 dark pixel that is not pure black was left out: "
                      "make them pure black or use a threshold"]


@pytest.mark.parametrize("bad,error", [(1.5, TypeError), ("10", TypeError), (True, TypeError), ([5], TypeError),
                                       (-1, ValueError), (256, ValueError)])
def test_bad_thresholds_are_refused(tmp_path, bad, error):
    picture = write_bmp(tmp_path / "in.bmp", [ROW])
    calls = [lambda: tessarine.hologram(picture, tessarine.Setup.from_texts(**GRID), threshold=bad),
             lambda: tessarine.object_points(picture, threshold=bad),
             lambda: tessarine.reconstruct(np.ones((4, 4), dtype=bool), picture=picture, threshold=bad)]
    for call in calls:
        with pytest.raises(error, match=r"^threshold = .*: give a whole number 0 to 255$"):
            call()


def test_a_setup_files_threshold_is_used_unless_the_call_gives_one(tmp_path):
    picture = write_bmp(tmp_path / "in.bmp", [ROW])
    grid = "\n".join(f"{name.replace('_', '-')} = {text}" for name, text in GRID.items())
    (tmp_path / "s.toml").write_text(f'input = "in.bmp"\nmodel = "pixels"\nthreshold = 100\n{grid}\n')
    setup = tessarine.Setup.from_file(tmp_path / "s.toml")
    assert setup.threshold == 100
    _, summary = tessarine.hologram(setup.input, setup, summary=True)
    assert summary["object_points"] == 4  # as --setup s.toml counts them
    cli = subprocess.run([CLI, "--setup", "s.toml", "--output", "c.bmp", "--size", "grid", "--json"], cwd=tmp_path,
                         capture_output=True, text=True)
    assert cli.returncode == 0, cli.stderr
    assert '"object_points":4,' in cli.stdout
    _, summary = tessarine.hologram(setup.input, setup, summary=True, threshold=0)
    assert summary["object_points"] == 2
    assert tessarine.Setup.from_file(tmp_path / "s.toml").threshold == 100
    (tmp_path / "none.toml").write_text(f'input = "in.bmp"\n{grid}\n')
    assert tessarine.Setup.from_file(tmp_path / "none.toml").threshold is None
