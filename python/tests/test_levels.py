"""Phase levels from Python: levels= and gray_map= as --levels and --gray-map
take them, the levels the command line's file holds, and their reconstruction."""

import os
import subprocess

import numpy as np
import pytest

import tessarine

CLI = os.environ["TESSARINE_CLI"]
GRID = {"xmin": "-0.5", "xmax": "0.5", "ymin": "-0.4", "ymax": "0.4", "delta": "0.05", "size_pixels": "10",
        "focus": "300"}


def picture(tmp_path):
    """A mask of 8 x 4 cells, three of them object points."""
    mask = np.zeros((4, 8), dtype=bool)
    mask[1, 2] = mask[3, 5] = mask[0, 7] = True
    return mask


def test_levels_are_the_command_lines_grays(tmp_path):
    mask = picture(tmp_path)
    setup = tessarine.Setup.from_texts(**GRID)
    levels = tessarine.hologram(mask, setup, model="pixels", engine="reference", levels=16)
    assert levels.dtype == np.uint8 and levels.shape == (17, 21)
    assert 8 <= len(np.unique(levels)) <= 16
    # The command line's PNG of the same scene holds gray 16 m for level m.
    # The mask as a picture: white but its object points, row 0 of the array the file's bottom row.
    tessarine.write_hologram(tmp_path / "in.bmp", np.flipud(~mask),
                             tessarine.Setup(xmin=0, xmax=8, ymin=0, ymax=4, delta=1), size="grid")
    args = [CLI, "--input", "in.bmp", "--output", "h.png", "--size", "grid", "--model", "pixels", "--levels", "16",
            "--engine", "reference", "--quiet"]
    for key, value in GRID.items():
        args += ["--" + key.replace("_", "-"), value]
    subprocess.run(args, cwd=tmp_path, check=True)
    grays = tessarine.read_picture(tmp_path / "h.png")[::-1, :, 0]
    assert np.array_equal(grays, levels.astype(np.int64) * 16)


def test_a_gray_map_and_two_levels(tmp_path):
    mask = picture(tmp_path)
    setup = tessarine.Setup.from_texts(**GRID)
    binary = tessarine.hologram(mask, setup, model="pixels", engine="reference")
    two = tessarine.hologram(mask, setup, model="pixels", engine="reference", levels=2)
    assert two.dtype == np.bool_ and np.array_equal(binary, two)
    mapped = tessarine.hologram(mask, setup, model="pixels", engine="reference", gray_map=[0, 128])
    assert mapped.dtype == np.uint8 and np.array_equal(mapped == 1, binary)
    (tmp_path / "lut.txt").write_text("# two\n0\n128\n")
    from_file = tessarine.hologram(mask, setup, model="pixels", engine="reference", gray_map=tmp_path / "lut.txt")
    assert np.array_equal(from_file, mapped)


def test_the_fast_engine_gives_the_references_levels(tmp_path):
    mask = picture(tmp_path)
    setup = tessarine.Setup.from_texts(**GRID)
    for levels, gray_map in [(16, None), (3, [200, 10, 77]), (2, [0, 128])]:
        reference = tessarine.hologram(mask, setup, model="pixels", engine="reference", levels=levels,
                                       gray_map=gray_map)
        for threads in (1, 3):
            fast = tessarine.hologram(mask, setup, model="pixels", engine="fast", threads=threads, levels=levels,
                                      gray_map=gray_map)
            assert np.array_equal(fast, reference), (levels, gray_map, threads)


@pytest.mark.parametrize("arguments, error, message", [
    ({"levels": 1}, ValueError, "levels = 1: give 2 to 256"),
    ({"levels": 300}, ValueError, "levels = 300"),
    ({"levels": True}, TypeError, "levels = True"),
    ({"levels": "16"}, TypeError, "levels = '16'"),
    ({"levels": 4, "gray_map": [0, 1, 2]}, ValueError, "holds 3 grays, but levels is 4"),
    ({"levels": 2, "gray_map": [0, 256]}, ValueError, "gray_map[1] = 256"),
    ({"levels": 2, "gray_map": [9, 9]}, ValueError, "gray 9 is already level 0"),
    ({"levels": 2, "gray_map": 3.5}, TypeError, "gray_map"),
    ({"levels": 2, "gray_map": "missing.txt"}, Exception, "missing.txt"),
])
def test_refusals(tmp_path, arguments, error, message):
    arguments = {"engine": "reference", **arguments}
    with pytest.raises(error, match=None) as raised:
        tessarine.hologram(picture(tmp_path), tessarine.Setup.from_texts(**GRID), model="pixels", **arguments)
    assert message in str(raised.value)


def test_reconstruction_of_levels(tmp_path):
    mask = picture(tmp_path)
    setup = tessarine.Setup.from_texts(**GRID)
    levels = tessarine.hologram(mask, setup, model="pixels", engine="reference", levels=16)
    image = tessarine.reconstruct(levels, setup, distance=-300.0, levels=16)
    assert image.intensity.max() > 0
    with pytest.raises(ValueError, match="no level of 4"):
        tessarine.reconstruct(levels, setup, levels=4)


def test_write_hologram_writes_the_command_lines_file(tmp_path):
    mask = picture(tmp_path)
    setup = tessarine.Setup.from_texts(**GRID)
    levels = tessarine.hologram(mask, setup, model="pixels", engine="reference", levels=8, gray_map=range(0, 256, 32))
    tessarine.write_hologram(tmp_path / "py.png", levels, setup, size="grid", levels=8, gray_map=range(0, 256, 32))
    grays = tessarine.read_picture(tmp_path / "py.png")[::-1, :, 0]
    assert np.array_equal(grays, levels.astype(np.int64) * 32)
    image = tessarine.reconstruct(tmp_path / "py.png", setup, distance=-300.0)  # the levels the PNG records
    again = tessarine.reconstruct(levels, setup, distance=-300.0, levels=8, gray_map=range(0, 256, 32))
    assert np.array_equal(image.intensity, again.intensity)
    with pytest.raises(ValueError, match="no level of 8"):
        tessarine.write_hologram(tmp_path / "bad.png", levels + 8, setup, size="grid", levels=8)
    with pytest.raises(ValueError, match="whole numbers"):
        tessarine.write_hologram(tmp_path / "bad.png", levels * 1.0, setup, size="grid", levels=8)
    assert not (tmp_path / "bad.png").exists()


def test_plan_says_the_levels():
    setup = tessarine.Setup.from_texts(**GRID)
    mask = np.zeros((4, 8), dtype=bool)
    mask[1, 2] = True
    binary = tessarine.plan(setup, mask, model="pixels", size="grid")
    assert binary["levels"] == {"count": 2, "gray_map": None, "gray": False,
                                "written": "2 (binary: white where the phase is positive, else black)"}
    mapped = tessarine.plan(setup, mask, model="pixels", size="grid", levels=2, gray_map=[0, 128])
    assert mapped["levels"]["gray_map"] == [0, 128] and mapped["levels"]["gray"] is True


def test_a_setup_files_levels_and_gray_map(tmp_path):
    (tmp_path / "work").mkdir()
    (tmp_path / "work" / "lut.txt").write_text("0\n128\n")
    lines = [f'{key.replace("_", "-")} = "{value}"' for key, value in GRID.items()] + ['levels = 2', 'gray-map = "lut.txt"']
    (tmp_path / "work" / "s.toml").write_text("\n".join(lines) + "\n")
    setup = tessarine.Setup.from_file(tmp_path / "work" / "s.toml")
    assert setup.levels == 2 and setup.gray_map == str(tmp_path / "work" / "lut.txt")
    mask = picture(tmp_path)
    from_setup = tessarine.hologram(mask, setup, model="pixels", engine="reference")
    given = tessarine.hologram(mask, tessarine.Setup.from_texts(**GRID), model="pixels", engine="reference",
                               gray_map=[0, 128])
    assert from_setup.dtype == np.uint8 and np.array_equal(from_setup, given)


def test_a_bmp_of_levels_needs_its_levels(tmp_path):
    setup = tessarine.Setup.from_texts(**GRID)
    levels = tessarine.hologram(picture(tmp_path), setup, model="pixels", engine="reference", levels=16)
    tessarine.write_hologram(tmp_path / "h.bmp", levels, setup, size="grid", levels=16)
    with pytest.raises(ValueError, match="holds more than two colours on the grid"):
        tessarine.reconstruct(tmp_path / "h.bmp", setup)
    given = tessarine.reconstruct(tmp_path / "h.bmp", setup, levels=16)
    assert np.array_equal(given.intensity, tessarine.reconstruct(levels, setup, levels=16).intensity)
