"""Grey objects and random phases from Python: object= and random_phase=, and
float amplitude maps, against the command line's --object and --random-phase."""

import os
import subprocess

import numpy as np
import pytest

import tessarine

from test_threshold import write_bmp

# The scene's fringes alias a little, which every run here would warn of.
pytestmark = pytest.mark.filterwarnings("ignore::tessarine.TessarineWarning")

CLI = os.environ["TESSARINE_CLI"]
SCENE = {"focus": "300", "xmin": "-0.5", "xmax": "0.37", "ymin": "-0.2", "ymax": "0.17", "delta": "0.0125",
         "size_pixels": "2"}
WHITE = (255, 255, 255)


def shaded_rows():
    """A 20 x 12 picture: black, grays, a colour, white elsewhere."""
    rows = [[WHITE] * 20 for _ in range(12)]
    for (x, y), colour in {(2, 3): (0, 0, 0), (3, 2): (128, 128, 128), (4, 5): (200, 100, 0), (5, 4): (40, 40, 40),
                           (15, 9): (0, 0, 0), (9, 7): (240, 240, 240)}.items():
        rows[y][x] = colour
    return rows


def cli_file(tmp_path, name, *more):
    """The command line's hologram of shaded.bmp with these options, as bytes."""
    args = [CLI, "--input", "shaded.bmp", "--output", name, "--size", "grid", "--model", "pixels", "--quiet"]
    for key, text in SCENE.items():
        args += ["--" + key.replace("_", "-"), text]
    cli = subprocess.run(args + list(more), cwd=tmp_path, capture_output=True, text=True)
    assert cli.returncode == 0, cli.stderr
    return (tmp_path / name).read_bytes()


def written(tmp_path, h, name="p.bmp"):
    tessarine.write_hologram(tmp_path / name, h, tessarine.Setup.from_texts(**SCENE), size="grid")
    return (tmp_path / name).read_bytes()


@pytest.fixture
def shaded(tmp_path):
    return write_bmp(tmp_path / "shaded.bmp", shaded_rows())


def test_a_grey_object_is_the_clis_from_a_file_a_picture_array_and_an_amplitude_map(tmp_path, shaded):
    setup = tessarine.Setup.from_texts(**SCENE)
    expected = cli_file(tmp_path, "c.bmp", "--object", "gray")
    assert cli_file(tmp_path, "b.bmp") != expected
    image = tessarine.read_picture(shaded)
    red, green, blue = (image[:, :, k].astype(np.int64) for k in range(3))
    amplitudes = 1.0 - ((299 * red + 587 * green + 114 * blue) / 1000.0) / 255.0
    assert amplitudes[3, 2] == 1.0 and amplitudes[0, 0] == 0.0
    for h in [tessarine.hologram(shaded, setup, model="pixels", object="gray"),
              tessarine.hologram(picture=image, setup=setup, model="pixels", object="gray"),
              tessarine.hologram(amplitudes, setup, model="pixels"),
              tessarine.hologram(np.asfortranarray(amplitudes), setup, model="pixels", engine="reference")]:
        assert written(tmp_path, h) == expected
    # A black-and-white amplitude map is the bool mask's object.
    mask = amplitudes == 1.0
    assert np.array_equal(tessarine.hologram(mask.astype(np.float64), setup, model="pixels"),
                          tessarine.hologram(mask, setup, model="pixels"))


@pytest.mark.parametrize("object_kind", ["binary", "gray"])
def test_a_seed_gives_the_clis_file_on_every_engine_and_thread_count(tmp_path, shaded, object_kind):
    setup = tessarine.Setup.from_texts(**SCENE)
    expected = cli_file(tmp_path, "c.bmp", "--object", object_kind, "--random-phase", "18446744073709551615")
    for engine, threads in [("fast", 1), ("fast", 2), ("reference", None)]:
        h, summary = tessarine.hologram(shaded, setup, model="pixels", object=object_kind,
                                        random_phase=2**64 - 1, engine=engine, threads=threads, summary=True)
        assert written(tmp_path, h) == expected, (engine, threads)
        assert summary["engine"].startswith(engine)  # the fast engine takes weights itself
    other = tessarine.hologram(shaded, setup, model="pixels", object=object_kind, random_phase=2**64 - 2)
    assert written(tmp_path, other) != expected
    assert written(tmp_path, other) == cli_file(tmp_path, "d.bmp", "--object", object_kind, "--random-phase",
                                                str(2**64 - 2))


def test_a_setup_file_and_a_png_carry_the_object_and_the_seed(tmp_path, shaded):
    lines = [f"{key.replace('_', '-')} = {text}" for key, text in SCENE.items()]
    (tmp_path / "s.toml").write_text("\n".join(lines + ['input = "shaded.bmp"', 'model = "pixels"', 'size = "grid"',
                                                        'object = "gray"', "random-phase = 77"]) + "\n")
    setup = tessarine.Setup.from_file(tmp_path / "s.toml")
    assert (setup.object, setup.random_phase) == ("gray", 77)
    expected = cli_file(tmp_path, "c.bmp", "--object", "gray", "--random-phase", "77")
    h = tessarine.hologram(setup.input, setup)
    assert written(tmp_path, h) == expected
    # The call's own win over the set-up's.
    assert written(tmp_path, tessarine.hologram(setup.input, setup, random_phase=78)) == \
        cli_file(tmp_path, "d.bmp", "--object", "gray", "--random-phase", "78")
    # A PNG records both, from the command line and from write_hologram alike.
    cli_file(tmp_path, "c.png", "--object", "gray", "--random-phase", "77")
    recorded = tessarine.read_setup(tmp_path / "c.png")
    assert (recorded.object, recorded.random_phase) == ("gray", 77)
    tessarine.write_hologram(tmp_path / "p.png", h, setup)
    again = tessarine.read_setup(tmp_path / "p.png")
    assert (again.object, again.random_phase) == ("gray", 77)
    plain = tessarine.Setup.from_texts(**SCENE)
    tessarine.write_hologram(tmp_path / "q.png", h, plain, size="grid")
    assert (tessarine.read_setup(tmp_path / "q.png").object, tessarine.read_setup(tmp_path / "q.png").random_phase) \
        == (None, None)


def test_the_plan_says_the_kind_the_amplitudes_and_the_seed(tmp_path, shaded):
    setup = tessarine.Setup.from_texts(**SCENE)
    binary = tessarine.plan(setup, shaded, model="pixels", size="grid")["object"]
    assert (binary["kind"], binary["points"], binary["amplitude_sum"], binary["random_phase_seed"]) == \
        ("binary", 2, 2, None)
    gray = tessarine.plan(setup, shaded, model="pixels", size="grid", object="gray", random_phase=5)
    assert gray["object"]["kind"] == "gray" and gray["object"]["points"] == 6
    assert gray["object"]["amplitude_sum"] == pytest.approx(2 + (127 + 136.5 + 215 + 15) / 255, abs=1e-12)
    assert gray["object"]["random_phase_seed"] == 5
    assert gray["cost"]["engine"] == "fast"  # the fast engine takes weighted points itself


@pytest.mark.parametrize("arguments,error,message", [
    ({"random_phase": -1}, ValueError, "random_phase = -1: give a seed, a whole number 0 to 18446744073709551615"),
    ({"random_phase": 2**64}, ValueError, "random_phase = 18446744073709551616: give a seed"),
    ({"random_phase": 1.5}, TypeError, "random_phase = 1.5: give a seed"),
    ({"random_phase": True}, TypeError, "random_phase = True: give a seed"),
    ({"random_phase": "7"}, TypeError, "random_phase = '7': give a seed"),
    ({"object": "grey"}, ValueError, "object = 'grey': give \"binary\" or \"gray\""),
    ({"object": "gray", "threshold": 9}, ValueError, "threshold = 9 does not go with object=\"gray\""),
])
def test_bad_objects_and_seeds_are_refused_naming_the_argument(shaded, arguments, error, message):
    with pytest.raises(error) as raised:
        tessarine.hologram(shaded, tessarine.Setup.from_texts(**SCENE), model="pixels", **arguments)
    assert str(raised.value).startswith(message)


@pytest.mark.parametrize("mask,message", [
    (np.array([[0.5, np.nan]]), "mask: the amplitude map holds NaN"),
    (np.array([[0.5, -0.0, 1.0 + 2**-52]]), "mask: the amplitude map holds values from"),
    (np.array([[np.inf]]), "mask: the amplitude map holds values from inf to inf"),
])
def test_an_amplitude_map_outside_zero_to_one_is_refused(mask, message):
    with pytest.raises(ValueError) as raised:
        tessarine.hologram(mask, tessarine.Setup.from_texts(**SCENE), model="pixels")
    assert str(raised.value).startswith(message), raised.value


def test_the_core_refuses_what_the_package_would_not_pass(shaded):
    core = tessarine._tessarine
    setup = tessarine.Setup.from_texts(**SCENE)._parameters()
    with pytest.raises(ValueError, match=r"^the mask: element \[0, 1\] is nan; an amplitude map holds amplitudes 0"):
        core.hologram(np.array([[0.5, np.nan]]), setup, "pixels", "fast", 1, None)
    with pytest.raises(ValueError, match=r"^the mask: element \[0, 0\] is 2"):
        core.hologram(np.array([[2.0]], dtype=np.float32), setup, "pixels", "fast", 1, None)
    with pytest.raises(ValueError, match='^object "grey": the objects are "binary" and "gray"'):
        core.hologram(shaded, setup, "pixels", "fast", 1, None, object="grey")
