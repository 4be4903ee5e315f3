"""What a call means where it does not say: a set-up's model, template and
size; what an array stands for; how messages name the numbers; progress=True;
which way up a hologram and its reconstruction are drawn."""

import json
import os
import pathlib
import re
import subprocess
import sys
import types
import warnings

import numpy as np
import pytest

import tessarine

CLI = os.environ["TESSARINE_CLI"]
SOURCE = pathlib.Path(os.environ["TESSARINE_SOURCE_DIR"])

SMALL = {"focus": "300", "length_wave": "0.00066", "xmin": "-0.5", "xmax": "0.6", "ymin": "-0.25", "ymax": "0.3",
         "delta": "0.0125", "size_pixels": "2", "beta": "3"}
# A rectangle model whose squares (size_pixels mm a side) differ from point sources on this grid.
RECTANGLE = dict(SMALL, size_pixels="0.05", focus="40")
POINTS = [(2, 3), (2, 4), (3, 2), (3, 5), (4, 2), (4, 5), (5, 3), (5, 4), (15, 9)]  # a ring and a stray: no symmetry


def cli(args, cwd):
    return subprocess.run([CLI, *args], cwd=cwd, capture_output=True, text=True)


def write_bmp(path, rgb):
    """A 24-bit BMP of an (rows, columns, 3) array, top row first, built by hand."""
    rows, columns, _ = rgb.shape
    stride = (columns * 3 + 3) // 4 * 4
    pixels = bytearray()
    for j in reversed(range(rows)):
        row = rgb[j, :, ::-1].astype(np.uint8).tobytes()  # blue, green, red
        pixels += row + b"\x00" * (stride - len(row))
    header = b"BM" + (54 + len(pixels)).to_bytes(4, "little") + b"\0\0\0\0" + (54).to_bytes(4, "little")
    info = (40).to_bytes(4, "little") + columns.to_bytes(4, "little") + rows.to_bytes(4, "little") + \
        (1).to_bytes(2, "little") + (24).to_bytes(2, "little") + b"\0" * 24
    path.write_bytes(header + info + bytes(pixels))


def mask_of(points, rows=12, columns=20):
    mask = np.zeros((rows, columns), dtype=bool)
    for x, y in points:
        mask[y, x] = True
    return mask


def small_picture(folder):
    """in.bmp, black at POINTS, white elsewhere, and its mask."""
    mask = mask_of(POINTS)
    rgb = np.where(mask[:, :, None], 0, 255).astype(np.uint8).repeat(3, axis=2)
    write_bmp(folder / "in.bmp", rgb)
    return folder / "in.bmp", mask


def setup_file(folder, texts, extra):
    lines = [f"{name.replace('_', '-')} = {text}" for name, text in texts.items()] + extra
    (folder / "s.toml").write_text("\n".join(lines) + "\n")
    return folder / "s.toml"


# ---------------------------------------------------------------------------
# A set-up file's model, template and size.

# The numbers, the file's other keys, and the model they make.
FILE_CASES = [
    pytest.param(RECTANGLE, ['model = "rectangle"', 'size = "grid"'], id="rectangle-grid"),
    pytest.param(RECTANGLE, ['model = "rectangle"', 'template = "t.bmp"'], id="rectangle-template"),
    pytest.param(SMALL, ['model = "pixels"', 'size = "100x50"'], id="pixels-size"),
    pytest.param(RECTANGLE, ['size = "grid"'], id="no-model-is-pixels"),
]


@pytest.mark.parametrize("texts,extra", FILE_CASES)
def test_a_set_up_files_model_template_and_size_are_used_as_the_cli_uses_them(tmp_path, monkeypatch, texts, extra):
    picture, _ = small_picture(tmp_path)
    write_bmp(tmp_path / "t.bmp", np.zeros((26, 44, 3), dtype=np.uint8))  # fewer pixels than the grid has samples
    path = setup_file(tmp_path, texts, extra)
    # Without a model in the file the command line takes the dialog's last (init.dat), which Python never reads.
    model = [] if any(e.startswith("model") for e in extra) else ["--model", "pixels"]
    run = cli(["--setup", str(path), "--input", str(picture), "--output", "cli.bmp", "--quiet"] + model, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    monkeypatch.chdir(tmp_path)  # the file's template is named relative to the working folder, as for the CLI
    setup = tessarine.Setup.from_file(path)
    h = tessarine.hologram(picture, setup)
    tessarine.write_hologram(tmp_path / "module.bmp", h, setup)
    assert (tmp_path / "module.bmp").read_bytes() == (tmp_path / "cli.bmp").read_bytes()
    tessarine.write_hologram(tmp_path / "module.png", h, setup)
    said = b"tEXtmodel\0" + (setup.model or "").encode()
    assert (said in (tmp_path / "module.png").read_bytes()) == (setup.model is not None)


def test_an_argument_wins_over_the_set_up(tmp_path):
    picture, _ = small_picture(tmp_path)
    setup = tessarine.Setup.from_file(setup_file(tmp_path, RECTANGLE, ['model = "rectangle"', 'size = "grid"']))
    squares = tessarine.hologram(picture, setup)
    points = tessarine.hologram(picture, setup, model="pixels")
    assert np.array_equal(points, tessarine.hologram(picture, tessarine.Setup.from_texts(**RECTANGLE)))
    assert np.array_equal(squares, tessarine.hologram(picture, tessarine.Setup.from_texts(**RECTANGLE),
                                                      model="rectangle"))
    assert not np.array_equal(points, squares)
    tessarine.write_hologram(tmp_path / "h.bmp", squares, setup, size="30x20")
    assert tessarine.read_picture(tmp_path / "h.bmp").shape == (20, 30, 3)


# ---------------------------------------------------------------------------
# What an array stands for.

def colour_picture(mask, channels, seed=5):
    """A picture, black at the mask, elsewhere colours with some 0 channels (not black), alpha at random."""
    rng = np.random.default_rng(seed)
    rgb = rng.integers(0, 256, mask.shape + (3,), dtype=np.uint8)
    rgb[~mask & (rgb.max(axis=2) == 0)] = (0, 0, 1)  # nearly black is no object point
    rgb[0, -1] = (0, 0, 1)
    rgb[1, -1] = (0, 255, 0)
    rgb[mask] = 0
    if channels == 4:
        alpha = rng.integers(0, 256, mask.shape + (1,), dtype=np.uint8)
        return rgb, np.concatenate([rgb, alpha], axis=2)
    return rgb, rgb


@pytest.mark.parametrize("channels", [3, 4])
def test_a_picture_array_as_pil_gives_it_is_read_as_its_file(tmp_path, channels):
    mask = mask_of(POINTS)
    rgb, array = colour_picture(mask, channels)
    write_bmp(tmp_path / "p.bmp", rgb)
    setup = tessarine.Setup.from_texts(**SMALL)
    run = cli([a for n, t in SMALL.items() for a in ("--" + n.replace("_", "-"), t)] +
              ["--input", "p.bmp", "--model", "pixels", "--size", "grid", "--output", "cli.bmp", "--json"], cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    h, summary = tessarine.hologram(array, setup, summary=True)
    assert summary["object_points"] == json.loads(run.stdout)["object_points"] == len(POINTS)
    tessarine.write_hologram(tmp_path / "module.bmp", h, setup, size="grid")
    assert (tmp_path / "module.bmp").read_bytes() == (tmp_path / "cli.bmp").read_bytes()
    assert np.array_equal(tessarine.object_points(tmp_path / "p.bmp"), mask)


def test_picture_takes_any_picture_array(tmp_path):
    mask = mask_of(POINTS)
    setup = tessarine.Setup.from_texts(**SMALL)
    expected = tessarine.hologram(mask, setup)
    gray = np.where(mask, 0, np.arange(mask.size).reshape(mask.shape) % 255 + 1).astype(np.uint8)
    for picture in [gray, gray.astype(np.float32) / 255, gray.astype(np.uint16) * 257, ~mask,
                    colour_picture(mask, 3)[1], gray[:, :, None], tessarine.read_picture(small_picture(tmp_path)[0])]:
        assert np.array_equal(tessarine.hologram(picture=picture, setup=setup), expected)
    assert np.array_equal(tessarine.hologram(picture=tmp_path / "in.bmp", setup=setup), expected)
    with pytest.raises(TypeError, match="not both"):
        tessarine.hologram(mask, setup, picture=gray)


@pytest.mark.parametrize("array", [
    pytest.param(np.where(mask_of(POINTS), 0, 255).astype(np.uint8), id="gray-uint8"),
    pytest.param(np.where(mask_of(POINTS), 0, 255).astype(np.int64), id="gray-int64"),
    pytest.param(np.full((3, 3), 2, dtype=np.int32), id="int-2"),
    pytest.param(np.zeros((3, 3, 3), dtype=bool), id="3-d-bool"),
    pytest.param(np.zeros((3, 3, 3), dtype=np.uint16), id="3-d-uint16"),
])
def test_an_array_that_could_be_a_picture_or_a_mask_is_refused_naming_both_ways(array):
    with pytest.raises(TypeError) as raised:
        tessarine.hologram(array, tessarine.Setup.from_texts(**SMALL))
    message = str(raised.value)
    assert message.startswith("mask: ") and "picture=image" in message and "mask=(image == 0)" in message


# A float array is an amplitude map, 0 to 1; a gray picture of floats (0 to
# 255) is none, and is refused naming both ways it could be meant.
def test_a_picture_of_floats_is_no_amplitude_map_and_is_refused_naming_both_ways():
    with pytest.raises(ValueError) as raised:
        tessarine.hologram(np.where(mask_of(POINTS), 0.0, 255.0), tessarine.Setup.from_texts(**SMALL))
    message = str(raised.value)
    assert message.startswith("mask: ") and "picture=image" in message and "mask=(image == 0)" in message


# ---------------------------------------------------------------------------
# Messages name what a Python call names.

CODE_OR_OPTION = re.compile(r"--|\b(lengthWave|sizePixels|xMin|xMax|yMin|yMax|transform.size)\b")
GRID = np.zeros((44, 88), dtype=bool)


def small(**changed):
    return tessarine.Setup.from_texts(**dict(SMALL, **changed))


MESSAGES = [
    ("from_texts", lambda: tessarine.Setup.from_texts(focus="1e3"), "focus: "),
    ("empty text", lambda: tessarine.Setup.from_texts(delta=""), "delta: no number was given"),
    ("long text", lambda: tessarine.Setup.from_texts(length_wave="12345678901234567890"), "length_wave: "),
    ("grid step 0", lambda: tessarine.hologram(mask_of(POINTS), small(delta="0")), "delta = 0"),
    ("grid reversed", lambda: tessarine.reconstruct(GRID, tessarine.Setup(xmin=1, xmax=0)), "xmin = 1 is not below xmax"),
    ("distance 0", lambda: tessarine.reconstruct(GRID, small(), distance=0.0), "distance = 0"),
    ("transform size", lambda: tessarine.reconstruct(GRID, small(), size=5), "size = 5"),
    ("wavelength", lambda: tessarine.reconstruct(GRID, small(length_wave="0")), "length_wave = 0"),
    ("hologram of floats", lambda: tessarine.write_hologram("h.bmp", GRID.astype(float), small(), size="grid"),
     "the hologram's elements are float64"),
    ("reconstruction of floats", lambda: tessarine.reconstruct(GRID.astype(float), small()),
     "the hologram's elements are float64"),
]


@pytest.mark.parametrize("call,expected", [pytest.param(c, e, id=i) for i, c, e in MESSAGES])
def test_messages_name_the_numbers_as_python_does(tmp_path, monkeypatch, call, expected):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(ValueError) as raised:
        call()
    message = str(raised.value)
    assert expected in message
    assert not CODE_OR_OPTION.search(message), message
    assert "mask" not in message or "hologram" not in expected


@pytest.mark.parametrize("model,changed", [("rectangle", {"length_wave": "0"}), ("rectangle", {"focus": "-300"}),
                                           ("pixels", {"size_pixels": "0", "length_wave": "0"})])
def test_warnings_name_the_numbers_as_python_does(model, changed):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        tessarine.hologram(mask_of(POINTS), small(**changed), model=model)
    said = [str(w.message) for w in caught]
    assert said and all(s.split(" = ")[0] in changed for s in said), said
    assert not any(CODE_OR_OPTION.search(s) for s in said), said


# ---------------------------------------------------------------------------
# progress=True.

class _StandInTqdm:
    made = []

    def __init__(self, total=None, **kwargs):
        self.total, self.updates, self.closed = total, 0, False
        _StandInTqdm.made.append(self)

    def update(self, n=1):
        self.updates += n

    def close(self):
        self.closed = True


def test_progress_true_shows_a_tqdm_bar(monkeypatch):
    _StandInTqdm.made = []
    monkeypatch.setitem(sys.modules, "tqdm", types.SimpleNamespace(tqdm=_StandInTqdm))
    calls = []
    tessarine.hologram(mask_of(POINTS), small(), progress=lambda done, total: calls.append(total))
    assert not _StandInTqdm.made  # a callable is called, as it always was
    tessarine.hologram(mask_of(POINTS), small(), progress=True)
    [bar] = _StandInTqdm.made
    assert bar.total == calls[0] == bar.updates == len(calls) and bar.closed


def test_progress_true_without_tqdm_draws_a_line_on_stderr(monkeypatch, capfd):
    monkeypatch.setitem(sys.modules, "tqdm", None)  # import tqdm raises ImportError
    ticks = []
    tessarine.hologram(mask_of(POINTS), small(), progress=lambda done, total: ticks.append(total))
    capfd.readouterr()
    tessarine.hologram(mask_of(POINTS), small(), progress=True)
    captured = capfd.readouterr()
    assert captured.out == ""
    assert captured.err.startswith("\r|") and captured.err.endswith(f"| {ticks[0]}/{ticks[0]}\n")
    assert captured.err.count("\n") == 1


# ---------------------------------------------------------------------------
# Which way up: both arrays have row 0 the smallest y, and both an extent.

def test_a_hologram_and_its_reconstruction_are_drawn_the_same_way_up():
    setup = small()
    h = tessarine.hologram(mask_of(POINTS), setup)
    d = setup.delta
    assert tessarine.extent(h, setup) == pytest.approx(
        (setup.xmin - d / 2, setup.xmin + 87.5 * d, setup.ymin - d / 2, setup.ymin + 43.5 * d))
    image = tessarine.reconstruct(h, setup, threads=1)
    left, right, bottom, top = tessarine.extent(image)
    assert (left, right, bottom, top) == image.extent
    assert bottom < top  # origin="lower": row 0, the smallest y, at the bottom, as the hologram's
    assert bottom == pytest.approx(image.origin[1] - image.pitch / 2)
    assert left == pytest.approx(image.origin[0] - image.pitch / 2)
    assert top - bottom == pytest.approx(image.size * image.pitch)
    assert np.array_equal(tessarine.to_image(image), image.intensity[::-1])
    assert np.array_equal(tessarine.to_image(h), h[::-1])


# ---------------------------------------------------------------------------
# Which interpreter the module is built for.

def test_cmake_says_which_python_it_builds_for_and_takes_the_one_named(tmp_path):
    # A new build folder, then the same folder configured again with another name.
    version = ".".join(map(str, sys.version_info[:3]))
    build = tmp_path / "build"
    for n, variable in enumerate(["Python_EXECUTABLE", "Python3_EXECUTABLE", "Python_EXECUTABLE"]):
        named = tmp_path / f"python-{n}"
        named.symlink_to(sys.executable)
        run = subprocess.run(["cmake", "-S", str(SOURCE), "-B", str(build), "-DTESSARINE_BUILD_TESTS=OFF",
                              "-DTESSARINE_BUILD_GUI=OFF", f"-D{variable}={named}"], capture_output=True, text=True)
        assert run.returncode == 0, run.stderr
        assert f"-- Python module: built for {named} (Python {version})" in run.stdout.splitlines(), run.stdout


# ---------------------------------------------------------------------------
# The reconstruction places the object by the set-up's model, to warn of points outside its window.

def in_python_names(message):
    message = re.sub(r"--([a-z]+(?:-[a-z]+)*)", lambda m: m.group(1).replace("-", "_"), message)
    return re.sub(r"\blengthWave\b", "length_wave", message)


@pytest.mark.parametrize("file_model,model", [("rectangle", None), ("rectangle", "pixels"), (None, None)])
def test_the_reconstruction_warns_of_points_outside_its_window_as_the_cli(tmp_path, file_model, model):
    # x = 8.5 mm as a point source, beyond the window's 7.92; as a square, at floor(17 / 3) mm, inside.
    mask = mask_of(POINTS + [(17, 1)])
    write_bmp(tmp_path / "in.bmp", np.where(mask[:, :, None], 0, 255).astype(np.uint8).repeat(3, axis=2))
    setup = tessarine.Setup.from_file(setup_file(tmp_path, SMALL, [f'model = "{file_model}"'] if file_model else []))
    h = tessarine.hologram(mask, setup, model="pixels")
    tessarine.write_hologram(tmp_path / "h.bmp", h, setup, size="grid")
    used = model or file_model or "pixels"
    run = cli(["reconstruct", "--hologram", "h.bmp", "--output", "r.png", "--input", "in.bmp", "--model", used] +
              [a for n, t in SMALL.items() for a in ("--" + n.replace("_", "-"), t)], cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    expected = [in_python_names(line[len("tessarine-cli: warning: "):]) for line in run.stderr.splitlines()
                if line.startswith("tessarine-cli: warning: ")]
    assert len(expected) == (used == "pixels")
    for given in [{"mask": mask}, {"picture": tmp_path / "in.bmp"}]:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            image = tessarine.reconstruct(h, setup, model=model, **given)
        assert [str(w.message) for w in caught] == image.warnings == expected
        assert not any(CODE_OR_OPTION.search(w) for w in image.warnings)


@pytest.mark.parametrize("mode,suffix", [("RGB", ".bmp"), ("RGBA", ".png")])
def test_a_picture_opened_with_pil_gives_the_clis_hologram_of_its_file(tmp_path, mode, suffix):
    image = pytest.importorskip("PIL.Image")
    mask = mask_of(POINTS)
    _, array = colour_picture(mask, len(mode))
    name = tmp_path / ("p" + suffix)
    image.fromarray(array, mode).save(name)
    setup = tessarine.Setup.from_texts(**SMALL)
    run = cli([a for n, t in SMALL.items() for a in ("--" + n.replace("_", "-"), t)] +
              ["--input", name.name, "--model", "pixels", "--size", "grid", "--output", "cli.bmp", "--json"],
              cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    opened = np.asarray(image.open(name))
    assert opened.shape == mask.shape + (len(mode),) and opened.dtype == np.uint8
    h, summary = tessarine.hologram(opened, setup, summary=True)
    assert summary["object_points"] == json.loads(run.stdout)["object_points"] == len(POINTS)
    tessarine.write_hologram(tmp_path / "module.bmp", h, setup, size="grid")
    assert (tmp_path / "module.bmp").read_bytes() == (tmp_path / "cli.bmp").read_bytes()


def test_a_chosen_window_is_the_clis(tmp_path):
    mask = mask_of(POINTS)
    write_bmp(tmp_path / "in.bmp", np.where(mask[:, :, None], 0, 255).astype(np.uint8).repeat(3, axis=2))
    setup = tessarine.Setup.from_texts(**SMALL)
    h = tessarine.hologram(mask, setup, model="pixels")
    tessarine.write_hologram(tmp_path / "h.bmp", h, setup, size="grid")
    options = [a for n, t in SMALL.items() for a in ("--" + n.replace("_", "-"), t)]
    whole = tessarine.reconstruct(h, setup)
    for window, text in [((0.5, 3.0, 1.0, 2.5), "0.5,3,1,2.5"), ("object", "object")]:
        run = cli(["reconstruct", "--hologram", "h.bmp", "--output", "r.png", "--input", "in.bmp", "--model", "pixels",
                   "--window", text, "--json"] + options, cwd=tmp_path)
        assert run.returncode == 0, run.stderr
        summary = json.loads(run.stdout)
        assert summary["windowed"] is True
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            image = tessarine.reconstruct(h, setup, mask=mask, model="pixels", window=window)
        assert [str(w.message) for w in caught] == summary["warnings"]
        assert image.intensity.shape == (summary["size"], summary["size"]) == whole.intensity.shape
        assert image.pitch == summary["pitch_mm"] < whole.pitch
        assert image.extent[:2] == tuple(summary["window_mm"]["x"])
        assert image.extent[2:] == tuple(summary["window_mm"]["y"])
        assert image.origin == (image.extent[0] + image.pitch / 2, image.extent[2] + image.pitch / 2)
    # The object's points run from 1 to 7.5 mm in x and 1 to 4.5 mm in y: a tenth more each side.
    framed = tessarine.reconstruct(h, setup, mask=mask, model="pixels", window="object")
    assert framed.extent[0] == pytest.approx(0.35) and framed.extent[1] == pytest.approx(8.15)
    assert (framed.extent[2] + framed.extent[3]) / 2 == pytest.approx(2.75)


@pytest.mark.parametrize("window,message", [
    ("near", 'window = "near" is not a window'),
    ((1.0, 2.0, 3.0), "window is not a window: it is None, \"object\" or four numbers"),
    ((2.0, 1.0, 0.0, 1.0), "window = 2,1,0,1 is not a window: it runs from x0 to x1"),
    ("object", 'window = "object": there are no object points to frame'),
])
def test_a_window_that_is_not_one_is_refused(window, message):
    setup = tessarine.Setup.from_texts(**SMALL)
    h = tessarine.hologram(mask_of(POINTS), setup, model="pixels")
    with pytest.raises(ValueError, match=re.escape(message)):
        tessarine.reconstruct(h, setup, window=window)


# field(): the complex sum at every sample, in hologram()'s layout.
@pytest.mark.parametrize("model", ["pixels", "rectangle"])
def test_the_field_is_the_sum_at_every_sample_and_its_phase_is_the_hologram(model):
    setup = small()
    mask = mask_of(POINTS)
    ticks = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tessarine.TessarineWarning)  # the small grid aliases a little
        f, summary = tessarine.field(mask, setup, model=model, summary=True,
                                     progress=lambda done, total: ticks.append((done, total)))
        h = tessarine.hologram(mask, setup, model=model)
    assert f.dtype == np.complex128 and f.shape == h.shape == (summary["rows"], summary["columns"])
    assert ticks and ticks[-1][0] == ticks[-1][1] == summary["ticks"]
    # The sign of the phase is the hologram, white exactly where it is positive.
    assert ((np.angle(f) > 0) == h).all()
    if model == "pixels":
        # The sum formed here in NumPy, from the point-source formula: [r, c]
        # is the sample at (x_c, y_r), row 0 the smallest y.
        p = setup._parameters()
        k = 2 * 3.1415 / p.length_wave
        xs = p.xmin + p.delta * np.arange(f.shape[1])
        ys = p.ymin + p.delta * np.arange(f.shape[0])
        rows, columns = np.nonzero(mask)  # row j from the top, column i
        expected = np.zeros(f.shape, dtype=complex)
        for i, j in zip(columns, rows):
            d = np.sqrt((i / p.size_pixels - xs[None, :]) ** 2 + (j / p.size_pixels - ys[:, None]) ** 2 + p.focus ** 2)
            expected += np.exp(1j * k * d)
        assert np.abs(f - expected).max() < 1e-8


# --field: the command line's .npy file is what field() returns, and its
# phase's sign is the hologram the same run wrote.
def test_the_command_lines_field_file_loads_in_numpy_and_is_its_hologram(tmp_path):
    picture, mask = small_picture(tmp_path)
    options = [a for n, t in SMALL.items() for a in ("--" + n.replace("_", "-"), t)]
    run = cli(options + ["--input", str(picture), "--output", "h.bmp", "--size", "grid", "--field", "f.npy",
                         "--model", "pixels", "--quiet"], cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    f = np.load(tmp_path / "f.npy")
    h = tessarine.read_picture(tmp_path / "h.bmp")  # top row first, as displayed
    assert f.dtype == np.complex128 and f.shape == h.shape[:2]
    white = h.reshape(h.shape[0], h.shape[1], -1)[:, :, 0] > 127
    # Row 0 of the field is the smallest y, the file's bottom row.
    assert ((np.angle(f) > 0) == white[::-1]).all()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tessarine.TessarineWarning)
        assert (f == tessarine.field(mask, small(), model="pixels")).all()
    # The field may not replace what the run reads or writes.
    clash = cli(options + ["--input", str(picture), "--output", "h.bmp", "--size", "grid", "--field", "h.bmp",
                           "--model", "pixels", "--quiet"], cwd=tmp_path)
    assert clash.returncode != 0 and "field" in clash.stderr
