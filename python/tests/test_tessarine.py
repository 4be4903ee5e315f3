"""The Python module against the command line: the same set-ups must give the
same files, the same messages and the same progress ticks."""

import dataclasses
import decimal
import fractions
import json
import math
import os
import pathlib
import re
import signal
import subprocess
import sys
import time
import warnings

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


def in_python_names(message):
    """A command line message as Python says it: "--length-wave" and the code's "lengthWave" are "length_wave"."""
    message = re.sub(r"--([a-z]+(?:-[a-z]+)*)", lambda m: m.group(1).replace("-", "_"), message)
    for code, python in [("lengthWave", "length_wave"), ("sizePixels", "size_pixels"), ("xMin", "xmin"),
                         ("xMax", "xmax"), ("yMin", "ymin"), ("yMax", "ymax")]:
        message = re.sub(rf"\b{code}\b", python, message)
    return message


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


def png_texts(path):
    """The (keyword, text) pairs of a PNG's tEXt chunks, in the file's order."""
    data = pathlib.Path(path).read_bytes()
    at, texts = 8, []
    while at + 8 <= len(data):
        length = int.from_bytes(data[at:at + 4], "big")
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        if kind == b"tEXt":
            keyword, _, text = body.partition(b"\0")
            texts.append((keyword.decode("latin-1"), text.decode("latin-1")))
        at += 12 + length
    return texts


@pytest.mark.parametrize("model", ["pixels", "rectangle", None])
def test_a_png_says_what_made_it_as_the_clis_does(tmp_path, model):
    setup = tessarine.Setup.from_file(EXAMPLES / "letter.toml")
    h = tessarine.hologram(EXAMPLES / "letter.bmp", setup, model=model or "pixels")
    if model is None:  # nor does the set-up name one
        setup = dataclasses.replace(setup, model=None)
    tessarine.write_hologram(tmp_path / "module.png", h, setup, size="512x512", model=model)
    run = cli(["--setup", str(EXAMPLES / "letter.toml"), "--model", model or "pixels", "--output",
               str(tmp_path / "cli.png"), "--quiet"], cwd=EXAMPLES)
    assert run.returncode == 0, run.stderr
    expected = png_texts(tmp_path / "cli.png")
    assert [k for k, _ in expected][-2:] == ["model", "Software"]
    if model is None:  # no model is known, so none is said; the rest as the CLI's
        expected = [(k, t) for k, t in expected if k != "model"]
    assert png_texts(tmp_path / "module.png") == expected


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
    values = mask.astype(dtype)  # integers 0 and 1: other values could be a gray picture (test_meaning.py)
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


# A child that saves a hologram until it is interrupted: the grid's samples
# (argv[2] x argv[2], random) into a white picture, or a few samples into a
# template (argv[3]) as large as a picture may be. It prints its thread count
# before the call; the save runs on a thread of its own, so one more thread
# says that it has begun.
SAVE_UNTIL_INTERRUPTED = """
import os, sys
import numpy as np
import tessarine
name, side, template = sys.argv[1], int(sys.argv[2]), sys.argv[3] or None
setup = tessarine.Setup(xmin=0, xmax=side, ymin=0, ymax=side, delta=1)
h = np.random.default_rng(1).integers(0, 2, (side, side), dtype=np.uint8).view(bool)
print(len(os.listdir("/proc/self/task")), flush=True)
tessarine.write_hologram(name, h, setup, template=template, size=None if template else "grid")
"""


def write_noise_bmp(path, side):
    """A 1-bit BMP of side x side random pixels, built by hand: a template that takes long to compress."""
    stride = (side + 31) // 32 * 4
    pixels = np.random.default_rng(2).integers(0, 256, side * stride, dtype=np.uint8).tobytes()
    offset = 14 + 40 + 8
    header = b"BM" + (offset + len(pixels)).to_bytes(4, "little") + b"\0\0\0\0" + offset.to_bytes(4, "little")
    info = (40).to_bytes(4, "little") + side.to_bytes(4, "little") + side.to_bytes(4, "little") + \
        (1).to_bytes(2, "little") + (1).to_bytes(2, "little") + b"\0" * 24
    path.write_bytes(header + info + b"\0\0\0\0\xff\xff\xff\0" + pixels)


@pytest.mark.parametrize("output,side,template", [
    ("h.bmp", 8192, None),        # most of the time goes to taking 67 million samples
    ("h.png", 4, 16384),          # most of it goes to compressing a 16384 x 16384 template
])
def test_ctrl_c_during_write_hologram_keeps_the_old_file(tmp_path, output, side, template):
    target = tmp_path / output
    target.write_bytes(b"the hologram of yesterday")
    template_name = ""
    if template:
        template_name = str(tmp_path / "template.bmp")
        write_noise_bmp(pathlib.Path(template_name), template)
    child = subprocess.Popen([sys.executable, "-c", SAVE_UNTIL_INTERRUPTED, str(target), str(side), template_name],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        threads = int(child.stdout.readline())
        deadline = time.monotonic() + 60  # only against a hang: the save takes seconds
        while (child.poll() is None and len(os.listdir(f"/proc/{child.pid}/task")) <= threads
               and time.monotonic() < deadline):
            time.sleep(0.002)
        child.send_signal(signal.SIGINT)
        _, err = child.communicate(timeout=60)
    finally:
        child.kill()
    assert child.returncode == -signal.SIGINT and err.rstrip().endswith("KeyboardInterrupt"), err
    assert target.read_bytes() == b"the hologram of yesterday"
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted([output] + (["template.bmp"] if template else []))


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
    assert str(raised.value) == in_python_names(
        cli_error([option(name), text, "--input", "x.bmp", "--output", "o.bmp"], tmp_path))


def test_a_grid_that_cannot_end_raises_the_clis_message(tmp_path):
    picture, _ = small_picture(tmp_path)
    with pytest.raises(ValueError) as raised:
        tessarine.hologram(picture, tessarine.Setup.from_texts(**dict(SMALL, delta="0")))
    assert str(raised.value) == in_python_names(
        cli_error(cli_args(dict(SMALL, delta="0")) + ["--input", "in.bmp", "--output", "o.bmp"], tmp_path))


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


# Every function that takes a file name: what it is called, the argument,
# what the file must hold, and the call.
def _setup_file(path):
    path.write_text('focus = 300\nlength-wave = 0.00066\nxmin = -0.5\nxmax = 0.6\nymin = -0.25\nymax = 0.3\n'
                    'delta = 0.0125\nsize-pixels = 2\n')


def _picture_file(path):
    small_picture(path.parent)[0].rename(path)


SMALL_GRID = np.zeros((44, 88), dtype=bool)
NAMED = {
    "Setup.from_file": ("path", _setup_file, lambda name, out: tessarine.Setup.from_file(name)),
    "read_picture": ("path", _picture_file, lambda name, out: tessarine.read_picture(name)),
    "object_points": ("path", _picture_file, lambda name, out: tessarine.object_points(name)),
    "hologram": ("mask", _picture_file, lambda name, out: tessarine.hologram(
        name, tessarine.Setup.from_texts(**SMALL))),
    "reconstruct": ("h", _picture_file, lambda name, out: tessarine.reconstruct(
        name, tessarine.Setup.from_texts(**SMALL))),
    "read_setup": ("path", _picture_file, lambda name, out: tessarine.read_setup(name)),
    "write_hologram template": ("template", _picture_file, lambda name, out: tessarine.write_hologram(
        out, SMALL_GRID, tessarine.Setup.from_texts(**SMALL), template=name)),
    "write_hologram path": ("path", None, lambda name, out: tessarine.write_hologram(
        name, SMALL_GRID, tessarine.Setup.from_texts(**SMALL), size="grid")),
}


@pytest.mark.parametrize("function", NAMED)
@pytest.mark.parametrize("as_bytes", [False, True])
def test_a_name_with_a_nul_is_refused_whole(tmp_path, function, as_bytes):
    # The part before the NUL names a file of the right kind, which must be
    # neither read nor replaced.
    argument, make, call = NAMED[function]
    victim = tmp_path / "victim2.bmp"
    if make:
        make(victim)
    else:
        victim.write_bytes(b"not to be replaced")
    kept = victim.read_bytes()
    name = str(victim) + "\0.png"
    with pytest.raises(ValueError) as raised:
        call(os.fsencode(name) if as_bytes else name, tmp_path / "out.bmp")
    assert str(raised.value).startswith(argument + " ") and str(raised.value).endswith(": embedded null byte")
    assert "victim2.bmp\\x00.png" in str(raised.value)
    assert victim.read_bytes() == kept
    assert sorted(p.name for p in tmp_path.iterdir()) == ["victim2.bmp"]


class _Path:
    def __init__(self, value):
        self.value = value

    def __fspath__(self):
        return self.value


@pytest.mark.parametrize("function", NAMED)
@pytest.mark.parametrize("spelling", ["bytes", "str with surrogateescape", "os.PathLike of bytes", "pathlib.Path"])
def test_a_name_that_is_not_utf8_reaches_its_file(tmp_path, function, spelling):
    _, make, call = NAMED[function]
    raw = os.fsencode(tmp_path) + b"/\xff\xfe-name.bmp"  # no UTF-8 text
    if make:
        made = tmp_path / "made.bmp"
        make(made)
        os.rename(made, raw)
    name = {"bytes": raw, "str with surrogateescape": os.fsdecode(raw), "os.PathLike of bytes": _Path(raw),
            "pathlib.Path": pathlib.Path(os.fsdecode(raw))}[spelling]
    call(name, tmp_path / "out.bmp")
    assert b"\xff\xfe-name.bmp" in os.listdir(os.fsencode(tmp_path))
    if not make:
        assert tessarine.read_picture(raw).shape == (44, 88, 3)


NOT_NAMES = [
    ("unencodable", "\ud800.bmp", ValueError, "'\\ud800.bmp': cannot be encoded as a file name"),
    ("fspath to int", _Path(7), TypeError, "expected _Path.__fspath__() to return str or bytes, not int"),
    ("float", 3.5, TypeError, "expected str, bytes or os.PathLike object, not float"),
    ("bytearray", bytearray(b"a.bmp"), TypeError, "expected str, bytes or os.PathLike object, not bytearray"),
]


# hologram and reconstruct take what is not a name as an array.
@pytest.mark.parametrize("function,name,error,message", [
    pytest.param(function, name, error, message, id=f"{function}-{what}")
    for function in NAMED for what, name, error, message in NOT_NAMES
    if function not in ("hologram", "reconstruct") or isinstance(name, (str, _Path))])
def test_a_name_that_cannot_be_one_is_refused_naming_the_argument(tmp_path, function, name, error, message):
    argument, _, call = NAMED[function]
    with pytest.raises(error) as raised:
        call(name, tmp_path / "out.bmp")
    assert str(raised.value).startswith(argument + " ") or str(raised.value).startswith(argument + ": ")
    assert message in str(raised.value)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("mask,error,message", [
    (np.zeros((1001, 3), dtype=bool), ValueError, "larger than the 1000 x 1000"),
    (np.zeros((3, 3, 3), dtype=bool), TypeError, "3 x 3 x 3 array of bool could be a picture or a mask"),
    (np.array([[0.5, np.nan]]), ValueError, "^mask: the amplitude map holds NaN"),
    (np.array([[0.5, 1.5]]), ValueError, "^mask: the amplitude map holds values from 0.5 to 1.5"),
    (np.array([[-0.25, 1.0]]), ValueError, "^mask: the amplitude map holds values from -0.25 to 1.0"),
    (np.zeros((3, 3, 2)), ValueError, "^mask: a 3 x 3 x 2 array of float64; an amplitude map is 2-D"),
    (np.zeros((0, 3), dtype=bool), ValueError, "empty"),
])
def test_bad_masks_are_refused(mask, error, message):
    with pytest.raises(error, match=message):
        tessarine.hologram(mask, tessarine.Setup.from_texts(**SMALL))


def test_bad_choices_are_refused():
    mask = np.ones((2, 2), dtype=bool)
    with pytest.raises(ValueError, match='model "pixel"'):
        tessarine.hologram(mask, model="pixel")
    with pytest.raises(ValueError, match='engine "quick"'):
        tessarine.hologram(mask, engine="quick")
    with pytest.raises(ValueError, match="threads = 0"):
        tessarine.hologram(mask, threads=0)


def cli_warnings(stderr):
    prefix = "tessarine-cli: warning: "
    return [line[len(prefix):] for line in stderr.splitlines() if line.startswith(prefix)]


def recorded(calls):
    """The TessarineWarnings the calls raise through warnings.warn, and what the calls return."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = calls()
    assert all(issubclass(w.category, tessarine.TessarineWarning) for w in caught), caught
    return [str(w.message) for w in caught], result


# The model, the texts changed from SMALL, and how many warnings the command line prints.
# SMALL's point sources alias: its stray point at u = 7.5 mm is 8 mm from the
# sample x = -0.5, beyond the alias-free 7.92 mm (F s / sqrt(1 - s^2), F = 300,
# delta 0.0125), so 7.95% of the grid's samples alias and a run says so; at
# focus 0 every sample does. At delta 0.01 the region is 9.9 mm wide: none.
@pytest.mark.parametrize("model,changed,count", [
    ("pixels", {"length_wave": "0"}, 1),
    ("rectangle", {"length_wave": "0"}, 1),
    ("pixels", {"size_pixels": "0", "length_wave": "0"}, 2),
    ("rectangle", {"size_pixels": "0"}, 0),  # a square of side 0 is defined
    ("rectangle", {"focus": "0"}, 1),
    ("pixels", {"focus": "0"}, 1),
    ("rectangle", {"focus": "-300"}, 1),
    ("rectangle", {"length_wave": "-0.00066", "beta": "0"}, 1),
    ("rectangle", {"beta": "0"}, 1),
    ("pixels", {"beta": "0"}, 1),
    ("pixels", {}, 1),
    ("pixels", {"delta": "0.01"}, 0),
])
def test_warnings_are_the_clis(tmp_path, model, changed, count):
    picture, _ = small_picture(tmp_path)
    texts = dict(SMALL, **changed)
    run = cli(cli_args(texts) + ["--input", str(picture), "--model", model, "--size", "grid", "--output", "c.bmp"],
              cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    expected = [in_python_names(w) for w in cli_warnings(run.stderr)]
    assert len(expected) == count, expected
    warned, (_, summary) = recorded(
        lambda: tessarine.hologram(picture, tessarine.Setup.from_texts(**texts), model=model, summary=True))
    assert warned == expected
    assert summary["warnings"] == expected


@pytest.mark.parametrize("model,field,value", [
    ("pixels", "length_wave", math.nan), ("rectangle", "length_wave", math.nan),
    ("pixels", "length_wave", -math.inf), ("rectangle", "length_wave", math.inf),
    ("rectangle", "focus", math.nan), ("pixels", "focus", math.inf),
    ("rectangle", "beta", math.nan), ("pixels", "size_pixels", math.nan),
])
def test_nan_and_infinite_optics_warn(tmp_path, model, field, value):
    picture, _ = small_picture(tmp_path)
    setup = tessarine.Setup.from_texts(**SMALL)
    setattr(setup, field, value)
    warned, (h, summary) = recorded(lambda: tessarine.hologram(picture, setup, model=model, summary=True))
    assert any(w.startswith(field + " = ") for w in warned)
    assert summary["warnings"] == warned
    assert not np.asarray(h).any()  # as the warning says: all black


# The built-in grid, x and y from 1 to 2 at 0.1: 10 x 10 samples.
BUILT_IN_COVER = "the grid's 10 x 10 samples cover 0.01% of the 1000 x 1000 picture: the rest stays white, as the " \
    "blank picture has it; choose {xmin}, {xmax}, {ymin}, {ymax} and {delta} so that the grid has about as many " \
    "columns and rows as the picture, or use {grid}"


def test_a_grid_that_covers_little_of_its_picture_warns_as_the_cli_does(tmp_path):
    picture, _ = small_picture(tmp_path)
    run = cli(["--input", str(picture), "--model", "pixels", "--size", "1000x1000", "--output", "c.png", "--json"],
              cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    options = {name: "--" + name for name in ("xmin", "xmax", "ymin", "ymax", "delta")}
    said = BUILT_IN_COVER.format(grid="--size grid", **options)
    # The built-in grid's pitch, 0.1 mm, is too coarse for this object's
    # fringes, which the run says first.
    aliases = "% of the samples alias: "
    warnings_said = cli_warnings(run.stderr)
    assert len(warnings_said) == 2 and aliases in warnings_said[0] and warnings_said[1] == said
    assert json.loads(run.stdout.splitlines()[-1])["warnings"] == warnings_said

    # hologram() returns the grid's own samples: nothing to cover, only the
    # aliasing to warn of.
    warned, h = recorded(lambda: tessarine.hologram(picture, tessarine.Setup()))
    assert warned == [in_python_names(warnings_said[0])]
    warned, _ = recorded(lambda: tessarine.write_hologram(tmp_path / "p.png", h, tessarine.Setup(), size="1000x1000"))
    names = {name: name for name in ("xmin", "xmax", "ymin", "ymax", "delta")}
    assert warned == [BUILT_IN_COVER.format(grid='size="grid"', **names)]
    assert tessarine.read_picture(tmp_path / "p.png").tobytes() == tessarine.read_picture(tmp_path / "c.png").tobytes()
    warned, _ = recorded(lambda: tessarine.write_hologram(tmp_path / "g.png", h, tessarine.Setup(), size="grid"))
    assert warned == []

    # Larger than its picture: the share cut off.
    warned, _ = recorded(lambda: tessarine.write_hologram(tmp_path / "s.png", h, tessarine.Setup(), size="5x10"))
    assert warned == ["the grid's 10 x 10 samples are cut to the 5 x 10 picture: 50% of them are not written"]


def png_phys(path):
    """A PNG's pHYs chunk as (x, y, unit), or None."""
    data = pathlib.Path(path).read_bytes()
    at = 8
    while at + 8 <= len(data):
        length = int.from_bytes(data[at:at + 4], "big")
        if data[at + 4:at + 8] == b"pHYs":
            body = data[at + 8:at + 8 + length]
            return int.from_bytes(body[0:4], "big"), int.from_bytes(body[4:8], "big"), body[8]
        at += 12 + length
    return None


@pytest.mark.parametrize("delta,per_metre", [("0.025", 40000), ("0.01", 100000), ("0.1", 10000),
                                             ("0.0000001", None)])
def test_a_png_records_the_grids_pitch_as_the_clis_does(tmp_path, delta, per_metre):
    picture, _ = small_picture(tmp_path)
    # One column and row whatever the delta, so that a tiny one takes no time.
    texts = dict(SMALL, delta=delta, xmin="0", xmax=delta, ymin="0", ymax=delta)
    run = cli(cli_args(texts) + ["--input", str(picture), "--size", "grid", "--output", "c.png"], cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    setup = tessarine.Setup.from_texts(**texts)
    tessarine.write_hologram(tmp_path / "p.png", tessarine.hologram(picture, setup), setup, size="grid")
    expected = None if per_metre is None else (per_metre, per_metre, 1)
    assert png_phys(tmp_path / "c.png") == png_phys(tmp_path / "p.png") == expected
    tessarine.write_hologram(tmp_path / "p.bmp", tessarine.hologram(picture, setup), setup, size="grid")
    assert (tmp_path / "p.bmp").read_bytes()[38:46] == bytes(8)  # a BMP's resolution stays 0


def test_the_reconstructions_warnings_are_the_clis(tmp_path):
    picture, _ = small_picture(tmp_path)
    setup = tessarine.Setup.from_texts(**SMALL)
    h = tessarine.hologram(picture, setup)
    tessarine.write_hologram(tmp_path / "h.bmp", h, setup, size="grid")
    run = cli(["reconstruct", "--hologram", "h.bmp", "--output", "r.png", "--threads", "4096"] + cli_args(SMALL),
              cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    expected = cli_warnings(run.stderr)
    assert expected  # no machine has 4096 cores
    warned, image = recorded(lambda: tessarine.reconstruct(h, setup, threads=4096))
    assert warned == expected == image.warnings
    assert issubclass(tessarine.TessarineWarning, UserWarning) and "TessarineWarning" in tessarine.__all__


@pytest.mark.parametrize("white", [True, False])
def test_a_hologram_of_one_colour_is_warned_of_as_the_cli_does(tmp_path, white):
    setup = tessarine.Setup.from_texts(**SMALL)
    h = np.full(np.asarray(tessarine.hologram(small_picture(tmp_path)[0], setup)).shape, white)
    tessarine.write_hologram(tmp_path / "h.bmp", h, setup, size="grid")
    run = cli(["reconstruct", "--hologram", "h.bmp", "--output", "r.png"] + cli_args(SMALL), cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    expected = cli_warnings(run.stderr)
    assert any("its samples are all " + ("white" if white else "black") in w for w in expected), expected
    warned, _ = recorded(lambda: tessarine.reconstruct(tmp_path / "h.bmp", setup))
    assert warned == [w.replace('"h.bmp"', '"' + str(tmp_path / "h.bmp") + '"') for w in expected]
    warned, _ = recorded(lambda: tessarine.reconstruct(h, setup))
    assert warned == [w.replace('the hologram "h.bmp"', "the hologram") for w in expected]


# ---------------------------------------------------------------------------
# Set-ups.

def test_texts_give_the_clis_doubles_and_floats_are_exact():
    assert tessarine.Setup.from_texts(length_wave="0.00066").length_wave == np.nextafter(0.00066, 0)
    assert tessarine.Setup(length_wave=0.00066).length_wave == 0.00066
    assert tessarine.Setup() == tessarine.Setup.from_texts()
    setup = tessarine.Setup.from_file(EXAMPLES / "letter.toml")
    # The input is read from the set-up file's folder.
    assert (setup.input, setup.model, setup.size, setup.template) == (str(EXAMPLES / "letter.bmp"), "pixels",
                                                                      "512x512", None)
    assert setup.focus == 2500.0 and setup.size_pixels == 4.0


@pytest.mark.parametrize("value", ["1e3", " inf ", "0.00066", b"2500", np.str_("2500")])
def test_setup_refuses_texts_and_points_to_from_texts(value):
    with pytest.raises(TypeError) as raised:
        tessarine.Setup(focus=2500.0, beta=value)
    assert str(raised.value).startswith("beta = ") and "Setup.from_texts(beta=" in str(raised.value)
    setup = tessarine.Setup()
    with pytest.raises(TypeError, match="^length_wave = .*Setup.from_texts"):
        setup.length_wave = value
    assert setup.length_wave == tessarine.Setup().length_wave


@pytest.mark.parametrize("value", [True, np.bool_(False), None, 1 + 0j, [1.0], decimal.Decimal("1.5")])
def test_setup_refuses_what_is_not_a_real_number(value):
    with pytest.raises(TypeError, match="^xmax = .* is not a number"):
        tessarine.Setup(xmax=value)


@pytest.mark.parametrize("value,expected", [
    (2500, 2500.0), (np.int64(-7), -7.0), (np.float32(0.1), 0.10000000149011612), (np.float64(0.00066), 0.00066),
    (fractions.Fraction(1, 3), 1 / 3), (0.00066, 0.00066), (-math.inf, -math.inf), (np.float64(math.nan), math.nan)])
def test_setup_takes_real_numbers_as_the_doubles_they_are(value, expected):
    setup = tessarine.Setup(length_wave=value)
    assert type(setup.length_wave) is float
    assert setup.length_wave == expected or (math.isnan(expected) and math.isnan(setup.length_wave))


def test_setup_refuses_an_integer_beyond_the_doubles():
    with pytest.raises(ValueError, match="^ymin = 1000.*: too large for a double"):
        tessarine.Setup(ymin=10 ** 400)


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
    assert bottom < top  # row 0, the smallest y, at the bottom: imshow(..., origin="lower")
    with pytest.raises(ValueError, match="^distance = 0"):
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

    # Stated once, in the top CMakeLists.txt: pip's metadata takes it from there through setup.py.
    project = tomllib.loads((EXAMPLES.parent / "pyproject.toml").read_text())["project"]
    assert "version" not in project and "version" in project["dynamic"]
    pip = subprocess.run([sys.executable, "setup.py", "--version"], cwd=EXAMPLES.parent, capture_output=True,
                         text=True)
    assert pip.returncode == 0, pip.stderr
    assert pip.stdout.split()[-1] == tessarine.__version__
    run = subprocess.run([CLI, "--version"], capture_output=True, text=True)
    assert run.stdout.split()[-1] == tessarine.__version__


def test_a_setup_files_names_are_read_from_its_folder(tmp_path, monkeypatch):
    (tmp_path / "work").mkdir()
    (tmp_path / "work" / "pic.bmp").write_bytes((EXAMPLES / "letter.bmp").read_bytes())
    (tmp_path / "work" / "s.toml").write_text('input = "pic.bmp"\ntemplate = "t.bmp"\n')
    (tmp_path / "work" / "abs.toml").write_text(f'input = "{EXAMPLES / "letter.bmp"}"\n')
    monkeypatch.chdir(tmp_path)
    setup = tessarine.Setup.from_file("work/s.toml")
    assert (setup.input, setup.template) == ("work/pic.bmp", "work/t.bmp")
    assert tessarine.Setup.from_file("work/abs.toml").input == str(EXAMPLES / "letter.bmp")
    # As the command line reads it, from any working folder.
    h = tessarine.hologram(setup.input, tessarine.Setup.from_texts(**SMALL))
    assert h.ndim == 2

    # A name found only in the working folder, as the old rule read it, is refused.
    (tmp_path / "old.bmp").write_bytes((EXAMPLES / "letter.bmp").read_bytes())
    (tmp_path / "work" / "old.toml").write_text('input = "old.bmp"\n')
    with pytest.raises(ValueError) as raised:
        tessarine.Setup.from_file("work/old.toml")
    assert '"work/old.bmp" does not exist' in str(raised.value)
    assert "--setup: " + str(raised.value) == cli_error(["--setup", "work/old.toml", "--output", "o.bmp"], tmp_path)


def _with_texts(png, texts):
    """The PNG's bytes with its tEXt chunks replaced by `texts` (keyword, text) pairs."""
    import zlib
    at, chunks = 8, []
    while at + 8 <= len(png):
        length = int.from_bytes(png[at:at + 4], "big")
        kind = png[at + 4:at + 8]
        if kind == b"IDAT" and not any(c[4:8] == b"tEXt" for c in chunks):
            for keyword, text in texts:
                body = b"tEXt" + keyword.encode("latin-1") + b"\0" + text.encode("latin-1")
                chunks.append(len(body[4:]).to_bytes(4, "big") + body + zlib.crc32(body).to_bytes(4, "big"))
        if kind != b"tEXt":
            chunks.append(png[at:at + 12 + length])
        at += 12 + length
    return png[:8] + b"".join(chunks)


def test_a_png_hologram_gives_back_the_setup_it_records(tmp_path):
    picture, _ = small_picture(tmp_path)
    run = cli([*cli_args(SMALL), "--input", str(picture), "--model", "rectangle", "--size", "grid", "--output",
               str(tmp_path / "h.png"), "--quiet"], tmp_path)
    assert run.returncode == 0, run.stderr
    typed = tessarine.Setup.from_texts(**SMALL)
    setup = tessarine.read_setup(tmp_path / "h.png")
    assert setup == typed and setup.model == "rectangle"
    assert setup.texts == {name.replace("_", "-"): text for name, text in SMALL.items()}

    # reconstruct(path) takes it when no set-up is given, as the command does.
    recorded = tessarine.reconstruct(tmp_path / "h.png", threads=1)
    given = tessarine.reconstruct(tmp_path / "h.png", typed, threads=1)
    assert recorded.setup_from == "hologram" and given.setup_from == "setup"
    assert np.array_equal(recorded.intensity, given.intensity)
    assert cli(["reconstruct", "--hologram", "h.png", "--output", "r.png", "--quiet"], tmp_path).returncode == 0

    # A BMP records nothing: the built-in set-up, as before.
    h = tessarine.hologram(picture, typed)
    tessarine.write_hologram(tmp_path / "h.bmp", h, typed, size="grid")
    assert tessarine.read_setup(tmp_path / "h.bmp") == tessarine.Setup()
    assert tessarine.reconstruct(tmp_path / "h.bmp", threads=1).setup_from == "built-in"


def test_a_bad_chunk_is_ignored_with_the_clis_warning(tmp_path):
    picture, _ = small_picture(tmp_path)
    run = cli([*cli_args(SMALL), "--input", str(picture), "--size", "grid", "--output", str(tmp_path / "h.png"),
               "--quiet"], tmp_path)
    assert run.returncode == 0, run.stderr
    texts = [(name.replace("_", "-"), text) for name, text in SMALL.items() if name != "focus"]
    texts += [("focus", "2,5"), ("model", "x" * 100000)]
    (tmp_path / "bad.png").write_bytes(_with_texts((tmp_path / "h.png").read_bytes(), texts))
    warned, setup = recorded(lambda: tessarine.read_setup(tmp_path / "bad.png"))
    assert setup.focus == tessarine.Setup().focus and setup.delta == tessarine.Setup.from_texts(**SMALL).delta
    assert setup.model is None
    assert warned == [
        'hologram "' + str(tmp_path / "bad.png") + '": text chunk "focus": "2,5" is not a decimal number; ignored, '
        "so the built-in focus 2500 is used",
        'hologram "' + str(tmp_path / "bad.png") + '": text chunk "model": "' + "x" * 40 + '"... (100000 bytes) is '
        'not a model ("pixels" or "rectangle"); ignored, so the model is not taken from the hologram']
    run = cli(["reconstruct", "--hologram", "bad.png", "--output", "r.png", "--quiet"], tmp_path)
    assert run.returncode == 0 and cli_warnings(run.stderr)[0] == warned[0].replace(str(tmp_path) + "/", "")


def test_the_default_threads_are_the_cpus_the_process_may_run_on(tmp_path):
    # In a child whose affinity mask holds two CPUs, as taskset or a cpuset
    # leaves it: threads=None takes two, however many the machine has.
    if len(os.sched_getaffinity(0)) < 3:
        pytest.skip("needs 3 usable CPUs to narrow the mask to 2")
    two = sorted(os.sched_getaffinity(0))[:2]
    script = ("import os, sys, numpy as np, tessarine\n"
              "os.sched_setaffinity(0, {%d, %d})\n"
              "mask = np.zeros((40, 40), dtype=bool); mask[5, 7] = mask[30, 20] = True\n"
              "h, run = tessarine.hologram(mask, summary=True)\n"
              "print(run['threads'], int(np.array_equal(h, tessarine.hologram(mask, threads=3))))\n") % tuple(two)
    child = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    assert child.stdout.split() == ["2", "1"]


# The plan of a run: the command line's plan --json as a dict.

def test_plan_is_the_command_lines_plan(tmp_path):
    setup = tessarine.Setup.from_file(EXAMPLES / "letter.toml")
    before = sorted(tmp_path.iterdir())
    made = tessarine.plan(setup)
    assert sorted(tmp_path.iterdir()) == before
    told = cli(["plan", "--setup", str(EXAMPLES / "letter.toml"), "--json"], tmp_path)
    assert told.returncode == 0, told.stderr
    line = json.loads(told.stdout)
    assert list(made) == list(line)
    for key in ("model", "grid", "object", "sampling", "window", "warnings"):
        assert made[key] == line[key], key
    assert made["picture"]["width"] == 512 and made["picture"]["height"] == 512
    assert made["grid"]["columns"] == 512 and made["grid"]["rows"] == 512
    assert made["object"]["points"] == 111
    assert made["sampling"]["aliased_share"] == 0
    assert made["window"]["contains_object"] is True
    assert list(made["cost"]) == list(line["cost"]) and list(made["memory"]) == list(line["memory"])


def test_plan_of_an_aliasing_grid_warns_as_the_run_does(tmp_path):
    setup = tessarine.Setup.from_file(EXAMPLES / "letter.toml")
    setup.xmin, setup.xmax, setup.ymin, setup.ymax = -2.0, 10.0, -2.0, 10.0
    setup.focus = 300.0
    with pytest.warns(tessarine.TessarineWarning, match=r"% of the samples alias: .* make delta smaller than") as told:
        made = tessarine.plan(setup, mask=EXAMPLES / "letter.bmp", size="64x64")
    assert made["sampling"]["aliased_share"] > 0.01
    assert made["picture"]["from"] == "size 64x64"
    # The farthest sample is 9.225 mm from the object (y = 9.975, v = 0.75): inside
    # the region at delta = lambda sqrt(F^2 + 9.225^2) / (2 * 9.225) = 0.0107 mm.
    assert str(told[0].message).endswith("make delta smaller than 0.0107 mm or the object smaller, or see tessarine-cli plan")
    with pytest.warns(tessarine.TessarineWarning) as ran:
        tessarine.hologram(EXAMPLES / "letter.bmp", setup)
    assert [str(w.message) for w in ran] == [str(w.message) for w in told]
