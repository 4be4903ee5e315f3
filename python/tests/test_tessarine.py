"""The Python module against the command line: the same set-ups must give the
same files, the same messages and the same progress ticks."""

import json
import os
import pathlib
import signal
import subprocess
import sys

import numpy as np
import pytest

import tessarine

CLI = os.environ["TESSARINE_CLI"]
EXAMPLES = pathlib.Path(os.environ["TESSARINE_SOURCE_DIR"]) / "examples"

# A small grid over a 20 x 12 picture, for tables of set-ups.
SMALL = {"focus": "300", "length_wave": "0.00066", "xmin": "-0.5", "xmax": "0.6", "ymin": "-0.25", "ymax": "0.3",
         "delta": "0.0125", "size_pixels": "2", "beta": "3"}


def option(name):
    return "--" + name.replace("_", "-")


def cli(args, cwd):
    return subprocess.run([CLI, *args], cwd=cwd, capture_output=True, text=True)


def cli_args(texts):
    args = []
    for name, text in texts.items():
        args += [option(name), text]
    return args


def small_picture(folder):
    """A 20 x 12 picture: a ring of black pixels and a stray, and the same as a mask."""
    mask = np.zeros((12, 20), dtype=bool)
    for x, y in [(2, 3), (2, 4), (3, 2), (3, 5), (4, 2), (4, 5), (5, 3), (5, 4), (15, 9)]:
        mask[y, x] = True
    path = folder / "in.bmp"
    write_bmp(path, mask)
    return path, mask


def write_bmp(path, mask):
    """A 24-bit BMP, black where the mask is set, built by hand."""
    rows, columns = mask.shape
    stride = (columns * 3 + 3) // 4 * 4
    pixels = bytearray()
    for j in reversed(range(rows)):
        row = bytearray()
        for i in range(columns):
            row += b"\x00\x00\x00" if mask[j, i] else b"\xff\xff\xff"
        pixels += row + b"\x00" * (stride - len(row))
    header = b"BM" + (54 + len(pixels)).to_bytes(4, "little") + b"\0\0\0\0" + (54).to_bytes(4, "little")
    info = (40).to_bytes(4, "little") + columns.to_bytes(4, "little") + rows.to_bytes(4, "little") + \
        (1).to_bytes(2, "little") + (24).to_bytes(2, "little") + b"\0" * 24
    path.write_bytes(header + info + bytes(pixels))


# ---------------------------------------------------------------------------
# The same files.

@pytest.mark.parametrize("model", ["pixels", "rectangle"])
@pytest.mark.parametrize("engine", ["fast", "reference"])
def test_the_example_gives_the_clis_bytes(tmp_path, model, engine):
    setup = tessarine.Setup.from_file(EXAMPLES / "letter.toml")
    h = tessarine.hologram(EXAMPLES / "letter.bmp", setup, model=model, engine=engine)
    assert h.shape == (512, 512) and h.dtype == np.bool_
    tessarine.write_hologram(tmp_path / "module.bmp", h, setup, size="512x512")
    run = cli(["--setup", str(EXAMPLES / "letter.toml"), "--model", model, "--engine", engine, "--output",
               str(tmp_path / "cli.bmp"), "--quiet"], cwd=EXAMPLES)
    assert run.returncode == 0, run.stderr
    assert (tmp_path / "module.bmp").read_bytes() == (tmp_path / "cli.bmp").read_bytes()

    # A PNG decodes to the same pixels, and says what made it.
    tessarine.write_hologram(tmp_path / "module.png", h, setup, size="512x512", model=model)
    assert np.array_equal(tessarine.read_picture(tmp_path / "module.png"), tessarine.read_picture(tmp_path / "cli.bmp"))
    assert b"tEXtlength-wave\x000.00066" in (tmp_path / "module.png").read_bytes()


CASES = [
    ("pixels", "fast", {}),
    ("pixels", "reference", {}),
    ("rectangle", "fast", {"size_pixels": "0.05", "focus": "40"}),
    ("rectangle", "reference", {"size_pixels": "0.05", "focus": "40"}),
    ("pixels", "fast", {"xmin": "2", "xmax": "2.3", "delta": "0.01"}),  # off axis, beside the object
    ("pixels", "reference", {"focus": "-300"}),
    ("rectangle", "fast", {"beta": "2", "length_wave": "0.0005", "focus": "20", "size_pixels": "0.4"}),
]


@pytest.mark.parametrize("model,engine,changed", CASES)
def test_small_setups_give_the_clis_bytes(tmp_path, model, engine, changed):
    picture, _ = small_picture(tmp_path)
    texts = dict(SMALL, **changed)
    setup = tessarine.Setup.from_texts(**texts)
    h = tessarine.hologram(picture, setup, model=model, engine=engine, threads=3)
    tessarine.write_hologram(tmp_path / "module.bmp", h, setup, size="grid")
    run = cli(cli_args(texts) + ["--input", str(picture), "--model", model, "--engine", engine, "--size", "grid",
                                 "--output", "cli.bmp", "--quiet"], cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert (tmp_path / "module.bmp").read_bytes() == (tmp_path / "cli.bmp").read_bytes()


def test_a_template_takes_the_samples_as_a_run_does(tmp_path):
    # 44 x 26 against a grid of 88 x 44 samples: some samples are dropped.
    picture, _ = small_picture(tmp_path)
    template = tmp_path / "t.bmp"
    write_bmp(template, np.zeros((26, 44), dtype=bool))
    setup = tessarine.Setup.from_texts(**SMALL)
    h = tessarine.hologram(picture, setup)
    tessarine.write_hologram(tmp_path / "module.bmp", h, setup, template=template)
    run = cli(cli_args(SMALL) + ["--input", str(picture), "--model", "pixels", "--template", str(template),
                                 "--output", "cli.bmp", "--quiet"], cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert (tmp_path / "module.bmp").read_bytes() == (tmp_path / "cli.bmp").read_bytes()


def test_row_zero_is_the_bottom_row_of_the_file(tmp_path):
    picture, _ = small_picture(tmp_path)
    setup = tessarine.Setup.from_texts(**SMALL)
    h = tessarine.hologram(picture, setup)
    tessarine.write_hologram(tmp_path / "h.bmp", h, setup, size="grid")
    shown = tessarine.read_picture(tmp_path / "h.bmp")[:, :, 0] == 255  # top row first
    assert np.array_equal(shown, tessarine.to_image(h))
    assert not np.array_equal(shown, h)  # the hologram is not symmetric, so the order shows


# ---------------------------------------------------------------------------
# Masks.

@pytest.mark.parametrize("dtype", [np.bool_, np.int8, np.uint8, np.int16, np.uint16, np.int32, np.uint32, np.int64,
                                   np.uint64])
def test_masks_of_every_accepted_dtype_are_the_picture(tmp_path, dtype):
    picture, mask = small_picture(tmp_path)
    setup = tessarine.Setup.from_texts(**SMALL)
    expected = tessarine.hologram(picture, setup)
    values = mask.astype(dtype)
    if dtype not in (np.bool_,):
        values = values * np.array(-1 if np.issubdtype(dtype, np.signedinteger) else 255, dtype=dtype)  # any nonzero
    assert np.array_equal(tessarine.hologram(values, setup), expected)


def test_a_non_contiguous_mask_is_read_through_its_strides(tmp_path):
    picture, mask = small_picture(tmp_path)
    setup = tessarine.Setup.from_texts(**SMALL)
    expected = tessarine.hologram(picture, setup)
    wide = np.zeros((24, 40), dtype=np.int32)
    wide[::2, ::2] = mask  # every other element
    strided = wide[::2, ::2]
    assert not strided.flags.c_contiguous
    assert np.array_equal(tessarine.hologram(strided, setup), expected)
    transposed = np.ascontiguousarray(mask.T).T  # Fortran order
    assert np.array_equal(tessarine.hologram(transposed, setup), expected)
    assert np.array_equal(tessarine.object_points(picture), mask)


# ---------------------------------------------------------------------------
# Progress and interrupts.

def test_progress_is_told_every_tick_the_cli_counts(tmp_path):
    picture, _ = small_picture(tmp_path)
    setup = tessarine.Setup.from_texts(**SMALL)
    calls = []
    tessarine.hologram(picture, setup, progress=lambda done, total: calls.append((done, total)))
    run = cli(cli_args(SMALL) + ["--input", str(picture), "--model", "pixels", "--size", "grid", "--output", "c.bmp",
                                 "--json"], cwd=tmp_path)
    ticks = json.loads(run.stdout)["ticks"]
    assert ticks > 10
    assert calls == [(n, ticks) for n in range(1, ticks + 1)]


def test_ctrl_c_stops_the_run_and_writes_nothing(tmp_path):
    # A run of some seconds on one thread; the interrupt comes at its third tick.
    setup = tessarine.Setup.from_texts(**dict(SMALL, xmin="-3", xmax="3", ymin="-3", ymax="3", delta="0.005"))
    mask = np.ones((40, 40), dtype=bool)
    seen = []

    def interrupt(done, total):
        seen.append(done)
        if done == 3:
            os.kill(os.getpid(), signal.SIGINT)

    with pytest.raises(KeyboardInterrupt):
        tessarine.hologram(mask, setup, engine="reference", progress=interrupt)
    assert 3 <= len(seen) < 100
    assert list(tmp_path.iterdir()) == []


def test_an_exception_in_progress_stops_the_run(tmp_path):
    picture, _ = small_picture(tmp_path)

    def fail(done, total):
        raise RuntimeError("stop here")

    with pytest.raises(RuntimeError, match="stop here"):
        tessarine.hologram(picture, tessarine.Setup.from_texts(**SMALL), progress=fail)


# ---------------------------------------------------------------------------
# Errors, with the command line's messages.

def cli_error(args, cwd):
    run = cli(args, cwd)
    assert run.returncode != 0
    assert run.stderr.startswith("tessarine-cli: ")
    return run.stderr[len("tessarine-cli: "):].strip()


@pytest.mark.parametrize("name,text", [("focus", "1e3"), ("length_wave", "0,00066"), ("delta", ""),
                                       ("xmin", "12345678901234567890")])
def test_bad_texts_raise_the_clis_message(tmp_path, name, text):
    with pytest.raises(ValueError) as raised:
        tessarine.Setup.from_texts(**{name: text})
    assert str(raised.value) == cli_error([option(name), text, "--input", "x.bmp", "--output", "o.bmp"], tmp_path)


def test_a_grid_that_cannot_end_raises_the_clis_message(tmp_path):
    picture, _ = small_picture(tmp_path)
    with pytest.raises(ValueError) as raised:
        tessarine.hologram(picture, tessarine.Setup.from_texts(**dict(SMALL, delta="0")))
    assert str(raised.value) == cli_error(cli_args(dict(SMALL, delta="0")) + ["--input", "in.bmp", "--output", "o.bmp"],
                                          tmp_path)


def test_file_errors_are_os_errors_and_content_errors_value_errors(tmp_path):
    with pytest.raises(OSError, match='input "missing.bmp": cannot be opened'):
        tessarine.hologram("missing.bmp")
    (tmp_path / "text.bmp").write_text("not a picture")
    with pytest.raises(ValueError) as raised:
        tessarine.hologram(tmp_path / "text.bmp")
    assert str(raised.value) == cli_error(["--input", str(tmp_path / "text.bmp"), "--output", "o.bmp", "--size", "grid"],
                                          tmp_path)
    (tmp_path / "bad.toml").write_text("focus = 1e3\n")
    with pytest.raises(ValueError) as raised:
        tessarine.Setup.from_file(tmp_path / "bad.toml")
    assert "--setup: " + str(raised.value) == cli_error(["--setup", str(tmp_path / "bad.toml"), "--output", "o.bmp"],
                                                         tmp_path)
    setup = tessarine.Setup.from_texts(**SMALL)
    with pytest.raises(OSError, match="does not exist"):
        tessarine.write_hologram(tmp_path / "no" / "h.bmp", np.zeros((44, 88), dtype=bool), setup, size="grid")
    with pytest.raises(ValueError, match="the set-up's grid has 44 x 88"):
        tessarine.write_hologram(tmp_path / "h.bmp", np.zeros((4, 8), dtype=bool), setup, size="grid")
    assert not (tmp_path / "h.bmp").exists()


@pytest.mark.parametrize("mask,message", [
    (np.zeros((1001, 3), dtype=bool), "larger than the 1000 x 1000"),
    (np.zeros((3, 3, 3), dtype=bool), "has 3 dimensions"),
    (np.zeros((3, 3), dtype=np.float64), "booleans or integers"),
    (np.zeros((0, 3), dtype=bool), "empty"),
])
def test_bad_masks_are_refused(mask, message):
    with pytest.raises(ValueError, match=message):
        tessarine.hologram(mask, tessarine.Setup.from_texts(**SMALL))


def test_bad_choices_are_refused():
    mask = np.ones((2, 2), dtype=bool)
    with pytest.raises(ValueError, match='model "pixel"'):
        tessarine.hologram(mask, model="pixel")
    with pytest.raises(ValueError, match='engine "quick"'):
        tessarine.hologram(mask, engine="quick")
    with pytest.raises(ValueError, match="threads = 0"):
        tessarine.hologram(mask, threads=0)


# ---------------------------------------------------------------------------
# Set-ups.

def test_texts_give_the_clis_doubles_and_floats_are_exact():
    assert tessarine.Setup.from_texts(length_wave="0.00066").length_wave == np.nextafter(0.00066, 0)
    assert tessarine.Setup(length_wave=0.00066).length_wave == 0.00066
    assert tessarine.Setup() == tessarine.Setup.from_texts()
    setup = tessarine.Setup.from_file(EXAMPLES / "letter.toml")
    assert (setup.input, setup.model, setup.size, setup.template) == ("letter.bmp", "pixels", "512x512", None)
    assert setup.focus == 2500.0 and setup.size_pixels == 4.0


# ---------------------------------------------------------------------------
# The reconstruction.

def test_the_reconstruction_of_an_array_is_that_of_its_file(tmp_path):
    picture, _ = small_picture(tmp_path)
    setup = tessarine.Setup.from_texts(**SMALL)
    h = tessarine.hologram(picture, setup)
    tessarine.write_hologram(tmp_path / "h.png", h, setup, size="grid")
    from_array = tessarine.reconstruct(h, setup, threads=1)
    from_file = tessarine.reconstruct(tmp_path / "h.png", setup, threads=1)
    assert from_array.intensity.shape == (from_array.size, from_array.size) == (180, 180)  # twice 88 columns, raised to 2^2 3^2 5
    assert np.array_equal(from_array.intensity, from_file.intensity)
    left, right, bottom, top = from_array.extent
    assert right - left == pytest.approx(from_array.size * from_array.pitch)
    assert bottom > top  # row 0, the smallest y, on top
    with pytest.raises(ValueError, match="--distance = 0"):
        tessarine.reconstruct(h, setup, distance=0.0)


def test_help_documents_the_module():
    text = tessarine.__doc__ + tessarine.hologram.__doc__ + tessarine.Setup.from_texts.__doc__
    assert "unit in the last place below" in " ".join(text.split())
    for name in tessarine.__all__:
        assert getattr(tessarine, name).__doc__, name


def test_the_example_script_writes_the_clis_hologram_and_a_figure(tmp_path):
    script = EXAMPLES / "python" / "letter.py"
    run = subprocess.run([sys.executable, str(script), "figure.png"], cwd=tmp_path, capture_output=True,
                         text=True, env=dict(os.environ, MPLBACKEND="Agg"))
    assert run.returncode == 0, run.stderr
    assert (tmp_path / "figure.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    made = cli(["--setup", str(EXAMPLES / "letter.toml"), "--output", str(tmp_path / "cli.png"), "--quiet"],
               cwd=EXAMPLES)
    assert made.returncode == 0, made.stderr
    assert np.array_equal(tessarine.read_picture(tmp_path / "letter-hologram.png"),
                          tessarine.read_picture(tmp_path / "cli.png"))


def test_the_package_version_is_the_programs():
    import tomllib

    project = tomllib.loads((EXAMPLES.parent / "pyproject.toml").read_text())["project"]
    assert project["version"] == tessarine.__version__
    run = subprocess.run([CLI, "--version"], capture_output=True, text=True)
    assert run.stdout.split()[-1] == tessarine.__version__
